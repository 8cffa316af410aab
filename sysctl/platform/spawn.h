// Starting a program as a child process (sudo, for the Linux stand-in of
// Authorization Services): standard input and output on /dev/null, or both
// on one end of a socket pair; a fixed environment; the caller's signal
// mask and umask; and waiting for that very child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <climits>

// The moment by which a tool must have finished; none when null.
using Deadline = std::chrono::steady_clock::time_point;

// What waitForChild returns for a tool it had to end at its deadline. No
// exit status, errno or platform status has this value.
inline constexpr int kToolTimedOut = INT_MIN + 1;

// The environment every tool gets, never the caller's.
extern char* const kToolEnvironment[];

// A socket pair, both ends closed on exec, for a tool's standard input and
// output. Returns 0 or the errno that stopped it.
int closeOnExecSocketPair(int ends[2]);

// Starts argv[0] (an absolute path) with argv, its standard input and output
// on io when io is not -1. Returns 0 once it runs, or the errno that stopped
// it (ETIMEDOUT when it had not started by the deadline). pid is the child's
// whenever one was forked, even when it could not become the tool: it is
// then left for the caller to reap.
int spawnTool(const char* const* argv, pid_t& pid, int io = -1, const Deadline* deadline = nullptr);

// Waits for the child pid, and no other. Returns its exit status, 128 plus
// the signal that ended it, or the errno of a failed wait. A child still
// running at the deadline is killed and reaped, and one found ended only
// after it is reaped: kToolTimedOut.
int waitForChild(pid_t pid, const Deadline* deadline = nullptr);

// What a wait with a deadline asks of the system, so that a test can play a
// kernel's order of events: a child's exit may be noted, and watching it
// fail with ESRCH, before waitpid can reap it (as on macOS).
struct ChildEvents {
    // Makes fd a descriptor that fires once pid ends, or -1; returns 0, or
    // the errno with which watching pid failed (fd may still need closing).
    int (*watch)(pid_t pid, int& fd);
    // 1 once the watch fired, 0 at the deadline, -1 with errno.
    int (*sleep)(int fd, const Deadline& deadline);
    pid_t (*reap)(pid_t pid, int* status, int options);  // as waitpid
    int (*end)(pid_t pid);                               // as kill(pid, SIGKILL)
    void (*nap)(long nanoseconds);
    void (*unwatch)(int fd);
};
extern const ChildEvents kSystemChildEvents;

int waitForChildWith(pid_t pid, const Deadline& deadline, const ChildEvents& system);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or socket the run opens later takes their place. Returns 0 or the
// errno that stopped it.
int openStandardDescriptors();
