#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Runs /bin/sh -c script as a tool; returns the spawn status and, once it
// ran, the shell's exit status.
int runShell(const char* script, int& exitStatus) {
    const char* const argv[] = {"/bin/sh", "-c", script, nullptr};
    pid_t pid = -1;
    const int error = spawnTool(argv, pid);
    exitStatus = pid > 0 ? waitForChild(pid) : -1;
    return error;
}

TEST(SpawnTest, ToolGetsNoStandardInputOrOutputAndAFixedEnvironment) {
    setenv("SYSCTL_TEST_SECRET", "leaked", 1);
    testing::internal::CaptureStdout();
    int exitStatus = -1;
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
        EXPECT_EQ(waitForChild(pid), 127) << tool;
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnTest, WaitsForItsOwnChildOnly) {
    const pid_t other = fork();
    if (other == 0) _exit(9);
    int exitStatus = -1;
    EXPECT_EQ(runShell("sleep 0.2; exit 7", exitStatus), 0);
    EXPECT_EQ(exitStatus, 7) << "the other child ended first, with 9";
    EXPECT_EQ(waitForChild(other), 9);
}

TEST(SpawnTest, ListsChildrenThatHaveEnded) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    usleep(100 * 1000);
    pid_t children[16];
    int count = 0;
    ASSERT_EQ(listChildren(children, 16, count), 0);
    EXPECT_NE(std::find(children, children + count, child), children + count);
    EXPECT_EQ(waitForChild(child), 0);
    ASSERT_EQ(listChildren(children, 16, count), 0);
    EXPECT_EQ(std::find(children, children + count, child), children + count);
}

TEST(SpawnTest, ReportsTheSignalThatEndedTheTool) {
    int exitStatus = -1;
    EXPECT_EQ(runShell("kill -KILL $$", exitStatus), 0);
    EXPECT_EQ(exitStatus, 128 + SIGKILL);
}

}  // namespace
