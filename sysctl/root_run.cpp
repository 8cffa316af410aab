#include "root_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "root_tools.h"
#include "settings_file.h"
#include "settings_path.h"

#ifdef __APPLE__
extern char** environ;  // no header of macOS declares it
#endif

namespace {

constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kChunkBytes = 65536;
constexpr int kExitFailed = 2;
constexpr int kExitNotPermitted = 77;

// The channel, once the root run holds it, and the moment by which it must
// have said all.
int channel = -1;
long long deadlineMilliseconds = 0;  // on the steady clock

long long nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int millisecondsLeft() {
    return static_cast<int>(
        std::clamp<long long>(deadlineMilliseconds - nowMilliseconds(), 0, INT_MAX));
}

// Writes bytes to the channel without ever blocking past the deadline: an
// invoker that does not read cannot hold the root run.
int sendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(channel, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const int left = millisecondsLeft();
        if (left == 0) return ETIMEDOUT;
        pollfd ready = {channel, POLLOUT, 0};
        if (poll(&ready, 1, left) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

// Sends what fd holds, from its start, as records of kind.
int sendHeld(int fd, char kind) {
    if (lseek(fd, 0, SEEK_SET) != 0) return errno;
    char bytes[kChunkBytes];
    for (;;) {
        const ssize_t count = read(fd, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return 0;
        const int error = sendBytes(channelRecord(kind, {bytes, static_cast<std::size_t>(count)}));
        if (error != 0) return error;
    }
}

// A file of this process's alone, with no name, for what it prints.
int privateBuffer() {
#ifdef __linux__
    const int memory = memfd_create("sysctl-settings-check", MFD_CLOEXEC);
    if (memory >= 0 || errno != ENOSYS) return memory;
#endif
    // tmpfile makes its file with O_EXCL and mode 0600, and removes its name.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 3);
    static_cast<void>(std::fclose(file));
    return fd;
}

// SIGALRM is sudo's command timeout, the rest what it and the framework's
// helper pass on from the invoker's processes.
void ignoreInvokersSignals() {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                             SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF}) {
        static_cast<void>(std::signal(signal, SIG_IGN));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A small file size or descriptor limit set by the invoker would end the
// root run half-way.
void liftLimits() {
    for (const int resource : {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_NOFILE}) {
        struct rlimit limit {};
        if (getrlimit(resource, &limit) != 0) continue;
        limit.rlim_cur = limit.rlim_max = resource == RLIMIT_NOFILE ? 1024 : RLIM_INFINITY;
        static_cast<void>(setrlimit(resource, &limit));
    }
}

int becomeRootAlone() {
    static char* noEnvironment[] = {nullptr};
    environ = noEnvironment;
    umask(077);
    if (setgroups(0, nullptr) != 0 && errno != EINVAL) return errno;
    if (setgid(0) != 0 || setuid(0) != 0) return errno;
    if (chdir("/") != 0) return errno;
    liftLimits();
    return 0;
}

void closeInherited() {
#ifdef __linux__
    if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return;
#endif
    const long most = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = STDERR_FILENO + 1; fd < most; ++fd) static_cast<void>(close(fd));
}

// The channel moves off standard output, whose place a buffer takes, as
// standard error's does; standard input is /dev/null.
int holdOutput() {
    closeInherited();
    channel = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = privateBuffer();
    const int error = privateBuffer();
    if (channel < 0 || null < 0 || out < 0 || error < 0 || dup2(null, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(error, STDERR_FILENO) < 0) {
        return errno != 0 ? errno : EIO;
    }
    for (const int fd : {null, out, error}) close(fd);
    const int flags = fcntl(channel, F_GETFL);
    if (flags < 0 || fcntl(channel, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

// Copies the root run's records to this process's standard output and
// error. Returns its status, or 2 after a message when it ended without
// one. sudo's I/O logging may leave the channel non-blocking.
int relay(int from, const char* writer) {
    ChannelReader reader;
    char bytes[kChunkBytes];
    int error = 0;
    for (;;) {
        const ssize_t count = read(from, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready = {from, POLLIN, 0};
            static_cast<void>(poll(&ready, 1, -1));
            continue;
        }
        if (count <= 0) break;
        error = takeChannelBytes(reader, {bytes, static_cast<std::size_t>(count)}, STDOUT_FILENO,
                                 STDERR_FILENO);
        if (error != 0) break;
    }
    if (error == 0 && reader.status >= 0 && reader.pending.empty()) return reader.status;
    std::printf(
        "Quorvane, sysctl.conf edit: Error %s: the run as root ended before it said how it went; "
        "%s holds its old content or the new one\n",
        writer, kSysCtlConfPath);
    static_cast<void>(std::fflush(stdout));
    return kExitFailed;
}

// Neither the framework nor sudo's stand-in reaps the root run's process
// (on a Mac it is the launch's child): it has ended, or ends at once, once
// its channel has closed. Children the run inherited are not waited for
// past a moment.
void reapEnded() {
    for (int nap = 0; nap < 20;) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended > 0 || (ended < 0 && errno == EINTR)) continue;
        if (ended < 0) return;
        usleep(5 * 1000);
        ++nap;
    }
}

std::vector<char*> argumentPointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> rootRunArguments(const RootRunRequest& request) {
    std::vector<std::string> arguments{kRootRunOption};
    if (request.now) arguments.emplace_back("--now");
    if (request.makeReadable) arguments.emplace_back(kMakeReadableOption);
    return arguments;
}

bool parseRootRunArguments(int argc, char** argv, RootRunRequest& request) {
    request = {};
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        bool& chosen = argument == "--now" ? request.now : request.makeReadable;
        if ((argument != "--now" && argument != kMakeReadableOption) || chosen) return false;
        chosen = true;
    }
    return true;
}

int runAsRoot(const RootRunRequest& request, const char* writer) {
    const std::string self = ownPath();
    std::vector<std::string> arguments = rootRunArguments(request);
    std::vector<char*> pointers = argumentPointers(arguments);
#ifndef __APPLE__
    announceExecution(self.c_str(), pointers.data());
#endif
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) return kRootRunRefused;
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fflush(stderr));
    std::FILE* pipe = nullptr;
    const OSStatus status = AuthorizationExecuteWithPrivileges(
        authRef, self.c_str(), kAuthorizationFlagDefaults, pointers.data(), &pipe);
    // The reference has done its one job.
    releaseAuthorization();
    if (refusedRights(status)) return kRootRunRefused;
    if (status != errAuthorizationSuccess) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: the tool could not be run as root, status: "
            "%ld\n",
            writer, static_cast<long>(status));
        return kExitFailed;
    }
    // The framework reports success with no pipe when it cannot make one:
    // the root run goes on, and nothing of it can be told.
    if (pipe == nullptr) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: the run as root has no way to answer; %s "
            "holds its old content or the new one\n",
            writer, kSysCtlConfPath);
        return kExitFailed;
    }
    const int exitStatus = relay(fileno(pipe), writer);
    static_cast<void>(std::fclose(pipe));
    reapEnded();
    return exitStatus;
}

int beginRootRun() {
    if (geteuid() != 0) {
        static_cast<void>(std::fprintf(stderr, "%s runs as root only\n", kRootRunOption));
        return kExitNotPermitted;
    }
    ignoreInvokersSignals();
    deadlineMilliseconds = nowMilliseconds() + 1000LL * kRootRunSeconds;
    const int rootAlone = becomeRootAlone();
    const int held = holdOutput();
    if (channel >= 0) static_cast<void>(sendBytes(channelRecord(kChannelReady, "")));
    if (rootAlone != 0 || held != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error: the run as root could not begin, errno: %d\n",
            rootAlone != 0 ? rootAlone : held);
        return kExitFailed;
    }
    return 0;
}

int endRootRun(int status) {
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fflush(stderr));
    if (channel < 0) return status;
    const char code = static_cast<char>(status);
    if (sendHeld(STDERR_FILENO, kChannelError) == 0 &&
        sendHeld(STDOUT_FILENO, kChannelOutput) == 0) {
        static_cast<void>(sendBytes(channelRecord(kChannelStatus, {&code, 1})));
    }
    close(channel);
    channel = -1;
    return status;
}

std::string channelRecord(char kind, std::string_view bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::string record{kind, static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    record += bytes;
    return record;
}

int takeChannelBytes(ChannelReader& reader, std::string_view bytes, int out, int error) {
    reader.pending += bytes;
    while (reader.pending.size() >= kHeaderBytes) {
        std::uint32_t size = 0;
        for (std::size_t i = 1; i < kHeaderBytes; ++i) {
            size = size << 8 | static_cast<unsigned char>(reader.pending[i]);
        }
        const char kind = reader.pending[0];
        // Ready comes first, when it comes at all (sudo's stand-in of the
        // framework takes it itself); nothing follows the status.
        const bool known = kind == kChannelOutput || kind == kChannelError ||
                           (kind == kChannelReady && size == 0 && !reader.started) ||
                           (kind == kChannelStatus && size == 1);
        if (!known || reader.status >= 0) return EPROTO;
        if (reader.pending.size() < kHeaderBytes + size) return 0;
        const std::string_view body = std::string_view(reader.pending).substr(kHeaderBytes, size);
        reader.started = true;
        // Output this process cannot write is lost as its own would be; the
        // status still counts.
        if (kind == kChannelStatus) reader.status = static_cast<unsigned char>(body[0]);
        if (kind == kChannelOutput) static_cast<void>(writeBytes(out, body.data(), body.size()));
        if (kind == kChannelError) static_cast<void>(writeBytes(error, body.data(), body.size()));
        reader.pending.erase(0, kHeaderBytes + size);
    }
    return 0;
}
