/*
 * Runs real shell commands through the privileged launcher and checks the exit status, the input
 * delivered and that no child is left behind. The fixture gets the authorization before each test
 * and releases it afterwards, and skips everything unless run as root.
 */
#include "privileged_install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class RunPrivilegedTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: as any other user sudo runs the tool";
        getAuthorization();
        ASSERT_NE(authRef, nullptr);
    }
    // Also runs after a test that has released the reference itself, so a second release must be
    // harmless.
    void TearDown() override { releaseAuthorization(); }
};

TEST_F(RunPrivilegedTest, WaitsAndReportsHowTheToolEnded) {
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "exit 1"}), 1);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "kill -KILL $$"}), 128 + SIGKILL);
    // With WNOHANG, -1 means there is no child at all, neither running nor waiting to be reaped.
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
    // It ends with 0 while the tool still sleeps, so a wait for any child would return 0 instead
    // of 7.
    const pid_t inherited = fork();
    if (inherited == 0) _exit(0);
    EXPECT_EQ(runPrivileged("/bin/sh", {"-c", "sleep 0.2; exit 7"}), 7);
    int status = 0;
    EXPECT_EQ(waitpid(inherited, &status, 0), inherited) << "still there to be reaped";
}

// What only this run writes reaches the tool, whole, through its standard
// input; what it creates gets no bit beyond the mode asked for, whatever the
// caller's umask; a tool that stops reading raises no SIGPIPE here.
TEST_F(RunPrivilegedTest, ToolReadsTheInputAndCreatesPrivateFiles) {
    char directory[] = "/tmp/sysctl-input-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string copy = std::string(directory) + "/copy";
    const std::string script = "umask > " + std::string(directory) + "/umask; cat > " + copy;
    // A mebibyte is meant to exceed what the socket holds at once, so the sending has to go on
    // while the tool reads.
    const std::string large(1 << 20, 'x');
    int sendError = -1;
    EXPECT_EQ(runPrivilegedWithInput("/bin/sh", {"-c", script.c_str()}, {"first\n", large}, 0640,
                                     sendError),
              0);
    EXPECT_EQ(sendError, 0);
    std::string content;
    if (std::FILE* file = std::fopen(copy.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            content.append(buffer, count);
        }
        std::fclose(file);
    }
    // Compared as a boolean so that a mismatch prints the size and not a megabyte of text.
    EXPECT_TRUE(content == "first\n" + large) << content.size() << " bytes";
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    // The shell creates the copy with 0666 less its umask, so 0640 shows that the mode asked for
    // reached the tool as a mask.
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // This shell leaves without reading, so the two large parts cannot all be sent. The failure
    // goes to sendError, and the tool's own 3 is still returned.
    EXPECT_EQ(runPrivilegedWithInput("/bin/sh", {"-c", "exit 3"}, {large, large}, 0600, sendError),
              3);
    EXPECT_NE(sendError, 0) << "the tool read nothing";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "every tool was reaped";
    // rmdir removes just an empty directory, so both files go first.
    std::remove(copy.c_str());
    std::remove((std::string(directory) + "/umask").c_str());
    rmdir(directory);
}

}  // namespace
