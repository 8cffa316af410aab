#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

char kToolPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

// A successful exec closes report; a failed one writes its errno there.
[[noreturn]] void becomeTool(const char* const* argv, int io, int report) {
    // Between fork and exec this keeps to async-signal-safe calls, since another thread may have
    // held a lock at the fork. dup2 leaves descriptors 0 and 1 without the close-on-exec flag, so
    // they outlive the exec while their sources close.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int in = io >= 0 ? io : null;
    if (null >= 0 && dup2(in, STDIN_FILENO) >= 0 && dup2(in, STDOUT_FILENO) >= 0) {
        execve(argv[0], const_cast<char* const*>(argv), kToolEnvironment);
    }
    const int error = errno;
    static_cast<void>(write(report, &error, sizeof error));
    // _exit runs no atexit handlers and flushes none of the stdio buffers copied from the parent.
    _exit(127);
}

int closeOnExec(int fds[2]) {
    if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0) {
        return 0;
    }
    // Saved first, because close may change errno. On failure both descriptors are closed here, so
    // the caller has nothing to clean up.
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return error;
}

// Milliseconds left until deadline, for poll: -1 for none.
int millisecondsLeft(const Deadline* deadline) {
    if (deadline == nullptr) return -1;
    // Rounded up, so that 0.4 ms left gives 1 and not 0, which waitUntilReady takes for a passed
    // deadline. The clamp turns a deadline 5 ms ago into 0, as poll would read a negative number
    // as no limit.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Waits until fd is ready for events, or the deadline passes.
int waitUntilReady(int fd, short events, const Deadline* deadline) {
    for (;;) {
        // Worked out anew on each round, so that signals cannot stretch the wait. A poll that
        // times out returns 0 and goes round once more to be reported as ETIMEDOUT.
        const int timeout = millisecondsLeft(deadline);
        if (timeout == 0) return ETIMEDOUT;
        pollfd ready = {fd, events, 0};
        const int count = poll(&ready, 1, timeout);
        // A hangup or an error on fd counts as ready too: the caller's next read or send finds out
        // which it was.
        if (count > 0) return 0;
        if (count < 0 && errno != EINTR) return errno;
    }
}

}  // namespace

// The null pointer ends the list for execve. The string is a writable array because execve takes
// pointers to non-const char.
char* const kToolEnvironment[] = {kToolPath, nullptr};

int closeOnExecSocketPair(int ends[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return errno;
    return closeOnExec(ends);
}

int spawnTool(const char* const* argv, pid_t& pid, int io, const Deadline* deadline) {
    pid = -1;
    int report[2];
    // The child keeps the write end until its exec closes it. End of file without a byte therefore
    // means the tool runs, and an int read from the pipe is the errno that stopped it.
    if (pipe(report) != 0) return errno;
    if (const int error = closeOnExec(report); error != 0) return error;
    // Our messages first, then whatever the tool shows.
    static_cast<void>(std::fflush(stdout));
    pid = fork();
    if (pid == 0) becomeTool(argv, io, report[1]);
    const int forkError = errno;
    // With this copy of the write end still open, a successful exec would never show as end of
    // file and the read below would hang.
    close(report[1]);
    int error = pid < 0 ? forkError : waitUntilReady(report[0], POLLIN, deadline);
    ssize_t count = 0;
    // The read puts the child's errno straight into error. End of file leaves error at 0, and a
    // wait that failed skips the read altogether.
    while (error == 0 && (count = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (error == ETIMEDOUT) return ETIMEDOUT;
    if (pid < 0) return forkError;
    return count > 0 ? error : 0;
}

namespace {

int exitStatus(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A pidfd, readable once the child has ended; none where the kernel has
// none (before 5.3: ENOSYS).
int watchChild(pid_t pid, int& fd) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return fd >= 0 ? 0 : errno;
#else
    static_cast<void>(pid);
    fd = -1;
    return ENOSYS;
#endif
}

int sleepOnWatch(int fd, const Deadline& deadline) {
    pollfd ready = {fd, POLLIN, 0};
    const int count = poll(&ready, 1, millisecondsLeft(&deadline));
    return count < 0 ? -1 : count > 0 ? 1 : 0;
}

int killChild(pid_t pid) { return kill(pid, SIGKILL); }

void napFor(long nanoseconds) {
    // The pause must stay under one second, as the seconds are fixed at 0. A signal may cut it
    // short, which costs waitForChildWith just one more look.
    const timespec pause = {0, nanoseconds};
    nanosleep(&pause, nullptr);
}

void closeWatch(int fd) { close(fd); }

}  // namespace

// The order is that of the fields of ChildEvents. waitpid has the signature of reap and needs no
// wrapper.
const ChildEvents kSystemChildEvents = {watchChild, sleepOnWatch, waitpid,
                                        killChild,  napFor,       closeWatch};

int waitForChild(pid_t pid, const Deadline* deadline) {
    if (deadline != nullptr) return waitForChildWith(pid, *deadline, kSystemChildEvents);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return exitStatus(status);
}

int waitForChildWith(pid_t pid, const Deadline& deadline, const ChildEvents& system) {
    int status = 0;
    int watch = -1;
    // A watch that cannot be added (ESRCH: the child's exit has begun) is
    // given up: nothing will fire on it.
    if (system.watch(pid, watch) != 0 && watch >= 0) {
        system.unwatch(watch);
        watch = -1;
    }
    long nap = 20000L;
    for (;;) {
        const pid_t ended = system.reap(pid, &status, WNOHANG);
        const int error = errno;
        // The clock judges, not the child: one that was held past the
        // deadline and then let go has still taken too long.
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (ended == pid || (ended < 0 && error != EINTR)) {
            if (watch >= 0) system.unwatch(watch);
            if (ended < 0) return error;
            return late ? kToolTimedOut : exitStatus(status);
        }
        if (late) break;
        if (ended < 0) continue;
        // The exit note comes before the child can be reaped, and fires only
        // once: after it (or an error), short naps until it can be.
        if (watch >= 0) {
            const int fired = system.sleep(watch, deadline);
            if (fired == 0 || (fired < 0 && errno == EINTR)) continue;
            system.unwatch(watch);
            watch = -1;
            continue;
        }
        system.nap(nap);
        nap = std::min(nap * 2, 250000L);
    }
    if (watch >= 0) system.unwatch(watch);
    // One that cannot be signalled is left unreaped rather than waited for.
    if (system.end(pid) != 0) return kToolTimedOut;
    while (system.reap(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return kToolTimedOut;
}

int openStandardDescriptors() {
    // Going upwards matters: with 0 and 2 closed, 0 is filled first, so the open for 2 cannot land
    // on 0.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0) return errno;
        // Another thread took or freed a descriptor in between, so the slot is not known to be
        // filled.
        if (null != fd) {
            close(null);
            return EBADF;
        }
    }
    return 0;
}
