#include "platform/authorization.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

class AuthorizationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                      kAuthorizationFlagDefaults, &ref),
                  errAuthorizationSuccess);
        ASSERT_NE(ref, nullptr);
    }
    // Runs even when SetUp failed; a null ref then adds a second failure here.
    void TearDown() override { EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), 0); }

    // Runs /bin/sh -c script the way the tool runs its system tools; returns
    // the launch status and, once launched, the shell's exit status.
    OSStatus execute(const char* script, int* exitStatus) {
        char shellFlag[] = "-c";
        char* arguments[] = {shellFlag, const_cast<char*>(script), nullptr};
        const OSStatus status = AuthorizationExecuteWithPrivileges(
            ref, "/bin/sh", kAuthorizationFlagDefaults, arguments, nullptr);
        if (status == errAuthorizationSuccess) {
            int waitStatus = 0;
            EXPECT_GT(wait(&waitStatus), 0);
            *exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
        }
        return status;
    }

    AuthorizationRef ref = nullptr;
};

TEST_F(AuthorizationTest, RefusesWhatIsNotAReferenceOrAFlag) {
    char* noArguments[] = {nullptr};
    AuthorizationItem right = {"com.quorvane.sysctl.settings.check", 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    EXPECT_EQ(AuthorizationCopyRights(nullptr, &rights, kAuthorizationEmptyEnvironment,
                                      kAuthorizationFlagDefaults, nullptr),
              errAuthorizationInvalidRef);
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(nullptr, "/bin/true", kAuthorizationFlagDefaults,
                                                 noArguments, nullptr),
              errAuthorizationInvalidRef);
    // The reference holds no rights yet, but options are checked before rights, so the answer is
    // invalid flags and not denied.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(
                  ref, "/bin/true", kAuthorizationFlagInteractionAllowed, noArguments, nullptr),
              errAuthorizationInvalidFlags);
    EXPECT_EQ(AuthorizationFree(nullptr, kAuthorizationFlagDefaults), errAuthorizationInvalidRef);
    // With WNOHANG, waitpid gives 0 for a child still running and a pid for one that has ended; -1
    // means there is no child.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing was started";
}

TEST_F(AuthorizationTest, RootIsGrantedWithoutAsking) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    AuthorizationItem right = {"com.quorvane.sysctl.settings.check", 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, kAuthorizationEmptyEnvironment, 19, nullptr),
              errAuthorizationSuccess);
}

TEST_F(AuthorizationTest, ToolGetsNoStandardOutputAndAFixedEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    setenv("SYSCTL_TEST_SECRET", "leaked", 1);
    testing::internal::CaptureStdout();
    int exitStatus = -1;
    const OSStatus status = execute(
        "echo to-stdout; read line && exit 5; "
        "[ -z \"$SYSCTL_TEST_SECRET\" ] && [ \"$PATH\" = /usr/bin:/bin:/usr/sbin:/sbin ] || exit 4; "
        "exit 3",
        &exitStatus);
    unsetenv("SYSCTL_TEST_SECRET");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, errAuthorizationSuccess);
    EXPECT_EQ(exitStatus, 3) << "4: environment leaked; 5: standard input was readable";
}

// As the framework's helper does, the one that could not become the tool is
// left for the caller to reap.
TEST_F(AuthorizationTest, ToolThatCannotStartIsAnExecuteFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    char* noArguments[] = {nullptr};
    for (const char* tool : {"/nonexistent/tool", "/etc/hostname"}) {
        EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, tool, kAuthorizationFlagDefaults,
                                                     noArguments, nullptr),
                  errAuthorizationToolExecuteFailure)
            << tool;
        int waitStatus = 0;
        EXPECT_GT(wait(&waitStatus), 0) << tool;
        EXPECT_EQ(WEXITSTATUS(waitStatus), 127) << tool;
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
