/*
 * Tests that the Authorization calls refuse a null reference, a launch flag they do not take, and
 * a request that would need a dialog, and that the rights the tool requests share no credential.
 * The fixture makes a reference before each of its tests and frees it afterwards. The last test
 * needs no reference, as it only puts lists of rights to the model's rule.
 */
#include "platform/authorization.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "macos/authd_model.h"
#include "root_tools.h"

namespace {

class AuthorizationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                      kAuthorizationFlagDefaults, &ref),
                  errAuthorizationSuccess);
        ASSERT_NE(ref, nullptr);
    }
    void TearDown() override { EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDefaults), 0); }

    // TearDown runs even when an assertion in SetUp fails, so a reference still null is reported a
    // second time there.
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
    // The reference is valid here, so only the flag can be the reason for the refusal.
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(
                  ref, "/bin/true", kAuthorizationFlagInteractionAllowed, noArguments, nullptr),
              errAuthorizationInvalidFlags);
    EXPECT_EQ(AuthorizationFree(nullptr, kAuthorizationFlagDefaults), errAuthorizationInvalidRef);
    // With WNOHANG, waitpid gives 0 for a running child and its pid for a finished one; -1 means
    // there is no child at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing was started";
}

// As on a Mac with no one at the screen: the tool's right and the launch both
// need an administrator's password, root's runs included.
TEST_F(AuthorizationTest, RootIsNotAllowedToBeAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    AuthorizationItem right = {"com.quorvane.sysctl.settings.check", 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, kAuthorizationEmptyEnvironment, 19, nullptr),
              errAuthorizationInteractionNotAllowed);
    char* noArguments[] = {nullptr};
    EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/true", kAuthorizationFlagDefaults,
                                                 noArguments, nullptr),
              errAuthorizationInteractionNotAllowed);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing was started";
}

}  // namespace

namespace {

// The one dialog a run may show must leave no credential that the rest of
// the login session could use for 300 s.
TEST(AuthdModelTest, RequestedRightsShareNoCredential) {
    const AuthorizationRights requested = requestedRights();
    // Fatal on a mismatch, because items[1] is read below.
    ASSERT_EQ(requested.count, 2u);
    EXPECT_FALSE(authdSharesCredential(requested));

    // The same two rights swapped: the answer turns from false to true, so their order in
    // requestedRights matters.
    AuthorizationItem ownFirst[] = {requested.items[1], requested.items[0]};
    EXPECT_TRUE(authdSharesCredential({2, ownFirst})) << "with the tool's own right first";
    AuthorizationItem ownOnly[] = {requested.items[1]};
    EXPECT_TRUE(authdSharesCredential({1, ownOnly}));
}

}  // namespace
