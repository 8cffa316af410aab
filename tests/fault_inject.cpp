// Preloaded into the tool's dynamically linked twin: one step of the
// install of the staged copy fails as a file system or the kernel could
// make it fail, the run is killed there, or another process acts there.
// SYSCTL_FAULT=STEP=WHAT names it (or, where sudo has dropped the
// environment, the file /run/sandbox/fault): STEP is open, write, fchown,
// fchmod, fsync, rename or link, of the staged copy (a name holding
// ".sysctl.conf.sysctl-settings-check."), or fsync-dir for the flush of a
// directory; WHAT is an errno number, "kill" (the process is killed at the
// call, having done nothing of it), "kill-after" (killed once the call is
// done; a write writes half of its bytes first), or "hook" / "hook-after"
// (/run/sandbox/bin/hook is run with sh, and waited for, before or after
// the call, each time; $log is the sandbox's log directory). A kill comes
// once: it leaves /run/sandbox/log/killed, and later runs have no fault.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kStaged = ".sysctl.conf.sysctl-settings-check.";

// Plain arrays: the constructor below may run before any object's.
char step[32];
char what[32];
int stagedFd = -1;

bool is(const char* text, const char* name) { return std::strcmp(text, name) == 0; }

constexpr const char* kKilled = "/run/sandbox/log/killed";

[[noreturn]] void killed() {
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, kKilled, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd >= 0) syscall(SYS_close, fd);
    raise(SIGKILL);
    _exit(137);
}

__attribute__((constructor)) void readFault() {
    if (syscall(SYS_faccessat, AT_FDCWD, kKilled, F_OK) == 0) return;
    char text[64] = {};
    if (const char* fault = std::getenv("SYSCTL_FAULT")) {
        std::strncpy(text, fault, sizeof text - 1);
    } else if (const int fd = static_cast<int>(
                   syscall(SYS_openat, AT_FDCWD, "/run/sandbox/fault", O_RDONLY | O_CLOEXEC));
               fd >= 0) {
        static_cast<void>(syscall(SYS_read, fd, text, sizeof text - 1));
        syscall(SYS_close, fd);
    }
    text[std::strcspn(text, "\n")] = '\0';
    char* equals = std::strchr(text, '=');
    if (equals == nullptr) return;
    *equals = '\0';
    const std::size_t stepLength = std::strlen(text);
    const std::size_t whatLength = std::strlen(equals + 1);
    if (stepLength >= sizeof step || whatLength >= sizeof what) return;
    std::memcpy(step, text, stepLength + 1);
    std::memcpy(what, equals + 1, whatLength + 1);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isStaged(const char* path) { return path != nullptr && std::strstr(path, kStaged) != nullptr; }

bool isDirectory(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

void runHook() {
    const pid_t pid = fork();
    if (pid == 0) {
        char log[] = "log=/run/sandbox/log";
        char path[] = "PATH=/usr/bin:/bin";
        char* environment[] = {log, path, nullptr};
        execle("/bin/sh", "sh", "/run/sandbox/bin/hook", static_cast<char*>(nullptr), environment);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Before the call: kill, run the hook, or fail with the errno. True when the
// call is not to be made.
bool before(const char* name, int& result) {
    if (step[0] == '\0' || !is(step, name)) return false;
    if (is(what, "kill")) killed();
    if (is(what, "hook")) {
        const int saved = errno;
        runHook();
        errno = saved;
        return false;
    }
    if (is(what, "kill-after") || is(what, "hook-after")) return false;
    errno = std::atoi(what);
    result = -1;
    return true;
}

void after(const char* name) {
    if (step[0] == '\0' || !is(step, name)) return;
    if (is(what, "kill-after")) killed();
    if (is(what, "hook-after")) {
        const int saved = errno;
        runHook();
        errno = saved;
    }
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    int result = 0;
    if (isStaged(path) && before("open", result)) return result;
    const int fd = real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    if (isStaged(path) && fd >= 0) stagedFd = fd;
    if (isStaged(path)) after("open");
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open(path, flags, mode);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
    const auto system = real<ssize_t (*)(int, const void*, size_t)>("write");
    int result = 0;
    if (fd != stagedFd || stagedFd < 0) return system(fd, bytes, size);
    if (before("write", result)) return result;
    if (is(step, "write") && is(what, "kill-after")) {
        static_cast<void>(system(fd, bytes, size / 2));
        killed();
    }
    return system(fd, bytes, size);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
    int result = 0;
    if (fd == stagedFd && before("fchown", result)) return result;
    result = real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
    if (fd == stagedFd) after("fchown");
    return result;
}

extern "C" int fchmod(int fd, mode_t mode) {
    int result = 0;
    if (fd == stagedFd && before("fchmod", result)) return result;
    result = real<int (*)(int, mode_t)>("fchmod")(fd, mode);
    if (fd == stagedFd) after("fchmod");
    return result;
}

extern "C" int fsync(int fd) {
    const char* name = fd == stagedFd ? "fsync" : isDirectory(fd) ? "fsync-dir" : "";
    int result = 0;
    if (before(name, result)) return result;
    result = real<int (*)(int)>("fsync")(fd);
    after(name);
    return result;
}

extern "C" int close(int fd) {
    if (fd == stagedFd) stagedFd = -1;
    return real<int (*)(int)>("close")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    int result = 0;
    if (isStaged(from) && before("rename", result)) return result;
    result = real<int (*)(const char*, const char*)>("rename")(from, to);
    if (isStaged(from)) after("rename");
    return result;
}

extern "C" int link(const char* from, const char* to) {
    int result = 0;
    if (isStaged(from) && before("link", result)) return result;
    result = real<int (*)(const char*, const char*)>("link")(from, to);
    if (isStaged(from)) after("link");
    return result;
}
