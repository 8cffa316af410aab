/*
 * Tests starting and waiting for tools in two ways: first with real child processes, then with a
 * played child whose exit is just a pair of clock times. The played half hands waitForChildWith
 * the play functions gathered in kPlayed instead of the system's calls. They share one global,
 * played, which the last test resets before each case, so cases cannot overlap. Its clock is the
 * real one, so each case takes real time and is judged by how long the wait took as well as by its
 * result.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Runs /bin/sh -c script as a tool; returns the spawn status and, once it
// ran, the shell's exit status.
int runShell(const char* script, int& exitStatus) {
    const char* const argv[] = {"/bin/sh", "-c", script, nullptr};
    pid_t pid = -1;
    const int error = spawnTool(argv, pid);
    // A child that was forked but could not become the tool still has a pid, so it is reaped here
    // too; -1 means there was no child to wait for.
    exitStatus = pid > 0 ? waitForChild(pid) : -1;
    return error;
}

TEST(SpawnTest, ToolGetsNoStandardInputOrOutputAndAFixedEnvironment) {
    setenv("SYSCTL_TEST_SECRET", "leaked", 1);
    // The capture redirects descriptor 1 itself, so output from a child that inherited it would
    // show up below.
    testing::internal::CaptureStdout();
    int exitStatus = -1;
    // Each outcome has its own exit code: read meets end of file on /dev/null and fails, which
    // skips exit 5, and 3 is reached only when both environment checks hold.
    const int error = runShell(
        "echo to-stdout; read line && exit 5; "
        "[ -z \"$SYSCTL_TEST_SECRET\" ] && [ \"$PATH\" = /usr/bin:/bin:/usr/sbin:/sbin ] || exit 4; "
        "exit 3",
        exitStatus);
    unsetenv("SYSCTL_TEST_SECRET");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(exitStatus, 3) << "4: environment leaked; 5: standard input was readable";
}

TEST(SpawnTest, ToolThatCannotStartIsReportedAndLeftToReap) {
    for (const char* tool : {"/nonexistent/tool", "/etc/hostname"}) {
        const char* const argv[] = {tool, nullptr};
        pid_t pid = -1;
        EXPECT_NE(spawnTool(argv, pid), 0) << tool;
        ASSERT_GT(pid, 0) << tool;
        // 127 is what becomeTool exits with after sending its errno through the report pipe.
        EXPECT_EQ(waitForChild(pid), 127) << tool;
    }
    // ECHILD means no child is left at all; a forgotten one would give 0 or its pid.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnTest, WaitsForItsOwnChildOnly) {
    const pid_t other = fork();
    // _exit keeps the forked copy from flushing buffers and running exit handlers that belong to
    // the test process.
    if (other == 0) _exit(9);
    int exitStatus = -1;
    EXPECT_EQ(runShell("sleep 0.2; exit 7", exitStatus), 0);
    EXPECT_EQ(exitStatus, 7) << "the other child ended first, with 9";
    // This succeeds only if the wait for the shell did not reap the other child as well.
    EXPECT_EQ(waitForChild(other), 9);
}

TEST(SpawnTest, ReportsTheSignalThatEndedTheTool) {
    int exitStatus = -1;
    EXPECT_EQ(runShell("kill -KILL $$", exitStatus), 0);
    EXPECT_EQ(exitStatus, 128 + SIGKILL);
}

// A child's exit as a kernel orders it, played through the wait's seam.
// xnu posts the exit note, and refuses a watch added from then on with
// ESRCH, before the child is a zombie that waitpid can reap; its note fires
// once. A pidfd on Linux becomes readable only once the child can be reaped,
// and stays so.
enum class Kernel { kXnu, kXnuWatchedLate, kLinux, kLinuxInterrupted };

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr pid_t kPlayedChild = 424242;
constexpr int kPlayedExit = 5;

struct PlayedChild {
    Kernel kernel = Kernel::kLinux;
    Clock::time_point exits;     // its descriptors close and the note is posted
    Clock::time_point reapable;  // waitpid can reap it
    // Set when playSleep has reported the note; later sleeps then run to the deadline.
    bool noteSpent = false;
    bool interrupted = false;
    // Makes the child reapable at once, with SIGKILL as its status.
    bool killed = false;
};
PlayedChild played;

bool reapable() { return played.killed || Clock::now() >= played.reapable; }

int playWatch(pid_t, int& fd) {
    // The descriptor is set even when ESRCH follows, so the wait must drop a watch that failed but
    // still left something to close.
    fd = 1000;
    return played.kernel == Kernel::kXnuWatchedLate ? ESRCH : 0;
}

int playSleep(int, const Deadline& deadline) {
    if (played.kernel == Kernel::kLinuxInterrupted && !played.interrupted) {
        played.interrupted = true;
        errno = EINTR;
        return -1;
    }
    if (played.kernel == Kernel::kXnu || played.kernel == Kernel::kXnuWatchedLate) {
        // Nothing was registered, or the one note was spent: nothing comes.
        if (played.kernel == Kernel::kXnuWatchedLate || played.noteSpent) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        // In the first case this fires at 50 ms while the child is reapable only at 53, so the
        // wait must go on by napping.
        std::this_thread::sleep_until(std::min(played.exits, deadline));
        played.noteSpent = Clock::now() >= played.exits;
        return played.noteSpent ? 1 : 0;
    }
    std::this_thread::sleep_until(std::min(played.reapable, deadline));
    return reapable() ? 1 : 0;
}

// The status is laid out as waitpid does it: a signal in the low bits, an exit code one byte
// higher, so 5 << 8 reads back as exit status 5.
pid_t playReap(pid_t pid, int* status, int options) {
    if (pid != kPlayedChild) {
        errno = ECHILD;
        return -1;
    }
    if (!reapable() && (options & WNOHANG) != 0) return 0;
    if (!reapable()) std::this_thread::sleep_until(played.reapable);
    *status = played.killed ? SIGKILL : kPlayedExit << 8;
    return pid;
}

int playEnd(pid_t) {
    played.killed = true;
    return 0;
}

void playNap(long nanoseconds) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

void playUnwatch(int) {}

const ChildEvents kPlayed = {playWatch, playSleep, playReap, playEnd, playNap, playUnwatch};

TEST(SpawnTest, WaitEndsWhenTheChildCanBeReapedWhateverTheKernelsOrder) {
    struct Case {
        const char* name;
        Kernel kernel;
        int exitsAfter;     // ms from the start of the wait
        int reapableAfter;  // ms
        int deadlineAfter;  // ms
        int expected;
    };
    const Case cases[] = {
        {"xnu: the note, then the zombie", Kernel::kXnu, 50, 53, 3000, kPlayedExit},
        {"xnu: watched after the exit began", Kernel::kXnuWatchedLate, 0, 40, 3000, kPlayedExit},
        {"linux: pidfd readable with the zombie", Kernel::kLinux, 50, 50, 3000, kPlayedExit},
        {"linux: the sleep interrupted", Kernel::kLinuxInterrupted, 50, 50, 3000, kPlayedExit},
        {"xnu: ended after the deadline", Kernel::kXnu, 400, 403, 200, kToolTimedOut},
        {"xnu late watch: ended after the deadline", Kernel::kXnuWatchedLate, 0, 400, 200,
         kToolTimedOut},
        {"linux: ended after the deadline", Kernel::kLinux, 400, 400, 200, kToolTimedOut},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        // The three flags are left out and so fall back to false, clearing what the previous case
        // did.
        played = PlayedChild{c.kernel, start + milliseconds(c.exitsAfter),
                             start + milliseconds(c.reapableAfter)};
        const Deadline deadline = start + milliseconds(c.deadlineAfter);
        const int result = waitForChildWith(kPlayedChild, deadline, kPlayed);
        const auto took = Clock::now() - start;
        EXPECT_EQ(result, c.expected) << c.name;
        // Whichever comes first is when the wait should end: reapable at 403 with a deadline at
        // 200 must take at least 200 ms and less than 350.
        const auto due = milliseconds(std::min(c.reapableAfter, c.deadlineAfter));
        EXPECT_GE(took, due) << c.name;
        EXPECT_LT(took, due + milliseconds(150)) << c.name << ": the wait outlasted the child";
        EXPECT_EQ(played.killed, c.expected == kToolTimedOut) << c.name;
    }
}

}  // namespace
