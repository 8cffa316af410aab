#include "privileged_install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

class RunPrivilegedTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: as any other user sudo runs the tool";
        getAuthorization();
        ASSERT_NE(authRef, nullptr);
    }
    void TearDown() override { releaseAuthorization(); }
};

TEST_F(RunPrivilegedTest, WaitsAndReportsHowTheToolEnded) {
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "exit 1"}), 1);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "kill -KILL $$"}), 128 + SIGKILL);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "every tool was reaped";
}

TEST_F(RunPrivilegedTest, FailedLaunchLeavesNoChildAndNoReferenceLaunchesNothing) {
    EXPECT_EQ(runPrivileged("/nonexistent/tool", {"a+r", "/nonexistent"}),
              errAuthorizationToolExecuteFailure);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the failed child was reaped";
    releaseAuthorization();
    EXPECT_EQ(authRef, nullptr);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "exit 0"}), errAuthorizationInvalidRef);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing was started";
}

// A caller that execs the tool may leave it children of its own.
TEST_F(RunPrivilegedTest, InheritedChildIsNotTakenForTheTool) {
    const pid_t inherited = fork();
    if (inherited == 0) _exit(0);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "sleep 0.2; exit 7"}), 7);
    int status = 0;
    EXPECT_EQ(waitpid(inherited, &status, 0), inherited) << "still there to be reaped";
}

}  // namespace
