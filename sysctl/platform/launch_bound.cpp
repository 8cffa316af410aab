/*
 * Kills children started during a blocking call once a deadline has passed, from a SIGALRM handler
 * driven by a repeating timer. Arming records the children to spare and saves the caller's signal
 * action, timer and mask; disarming puts these back and tells whether the handler ran. The handler
 * shares this state through file-scope variables, so only one bound can be armed at a time, and
 * disarming must follow a successful arming.
 */
#include "platform/launch_bound.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef __APPLE__
#include <libproc.h>
#endif

namespace {

constexpr int kMaxChildren = 4096;

pid_t known[kMaxChildren];
int knownCount = 0;
volatile sig_atomic_t reached = 0;
struct sigaction previousAction {};
sigset_t previousMask;
itimerval previousTimer{};
std::chrono::steady_clock::time_point armedAt;

bool isKnown(pid_t pid) {
    for (int i = 0; i < knownCount; ++i) {
        if (known[i] == pid) return true;
    }
    return false;
}

#ifdef __APPLE__
pid_t listed[kMaxChildren];

void killNewChildren() {
    const int count = proc_listchildpids(getpid(), listed, static_cast<int>(sizeof listed));
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
        if (listed[i] > 0 && !isKnown(listed[i])) static_cast<void>(kill(listed[i], SIGKILL));
    }
}
#else
// The run has one thread, whose children /proc lists; read with calls that
// a signal handler may make.
char childrenPath[64];
char listedText[65536];

// A pid is acted on at the separator after it: "12 345 " kills 12, then 345. Digits cut off by the
// end of the buffer are dropped, so a partial number is never taken for a pid. A failed read gives
// -1 and skips the loop.
void killNewChildren() {
    const int fd = open(childrenPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t size = read(fd, listedText, sizeof listedText - 1);
    close(fd);
    pid_t pid = 0;
    for (ssize_t i = 0; i < size; ++i) {
        if (listedText[i] >= '0' && listedText[i] <= '9') {
            pid = pid * 10 + (listedText[i] - '0');
            continue;
        }
        if (pid > 0 && !isKnown(pid)) static_cast<void>(kill(pid, SIGKILL));
        pid = 0;
    }
}
#endif

extern "C" void onBound(int) {
    // The handler can interrupt code that has yet to look at its own errno.
    const int savedErrno = errno;
    reached = 1;
    killNewChildren();
    errno = savedErrno;
}

timeval asTimeval(std::chrono::microseconds left) {
    // A zero timer value would mean no timer, so a deadline already past becomes 1 microsecond.
    // 2500000 microseconds become 2 s and 500000.
    const long long micros = std::max<long long>(left.count(), 1);
    return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

}  // namespace

int armLaunchBound(const pid_t* before, int count, const Deadline& deadline) {
    // The list must be complete before the handler can run, or older children would be killed.
    knownCount = std::min(count, kMaxChildren);
    std::copy(before, before + knownCount, known);
    reached = 0;
#ifndef __APPLE__
    static_cast<void>(std::snprintf(childrenPath, sizeof childrenPath,
                                    "/proc/self/task/%d/children", static_cast<int>(getpid())));
#endif
    struct sigaction action {};
    action.sa_handler = onBound;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, &previousAction) != 0) return errno;
    armedAt = std::chrono::steady_clock::now();
    // Once reached, it goes on killing whatever the call starts next.
    itimerval timer{};
    timer.it_value =
        asTimeval(std::chrono::duration_cast<std::chrono::microseconds>(deadline - armedAt));
    // 100000 microseconds: another sweep every tenth of a second.
    timer.it_interval = {0, 100000};
    if (setitimer(ITIMER_REAL, &timer, &previousTimer) != 0) {
        const int error = errno;
        sigaction(SIGALRM, &previousAction, nullptr);
        return error;
    }
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // A caller that blocks SIGALRM would otherwise keep the handler from running.
    sigprocmask(SIG_UNBLOCK, &alarm, &previousMask);
    return 0;
}

bool disarmLaunchBound() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Held back until the end, so that no alarm is delivered while action and timer are being
    // exchanged.
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    // A timer set before, such as a caller's alarm, runs on for what is left.
    itimerval timer = previousTimer;
    if (timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - armedAt);
        const auto before = std::chrono::seconds(timer.it_value.tv_sec) +
                            std::chrono::microseconds(timer.it_value.tv_usec);
        // With 10 s left at arming and 3 s spent, 7 s remain; after 12 s the value is negative and
        // becomes 1 microsecond, so the caller's alarm still comes.
        timer.it_value = asTimeval(before - spent);
    }
    // An alarm of ours still pending must not reach the caller's action:
    // ignoring a signal discards it.
    itimerval stopped{};
    // Stopped before the discard, or another tick could become pending after it.
    setitimer(ITIMER_REAL, &stopped, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGALRM, &ignore, nullptr);
    sigaction(SIGALRM, &previousAction, nullptr);
    setitimer(ITIMER_REAL, &timer, nullptr);
    // Last, so that an alarm of the caller's finds the caller's own action in place.
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    return reached != 0;
}
