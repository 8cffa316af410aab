// A user's run through the launch a Mac makes: the framework's stand-in
// starts the tool's own root run through a setuid-root helper, with the
// caller's real uid, environment and standard error, as
// AuthorizationExecuteWithPrivileges does (tests/macos/framework_standin.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "root_run.h"
#include "sandbox.h"
#include "settings_samples.h"

namespace {

SandboxSetup macUser(const std::string& prepare = "") {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.macLaunch = true;
    setup.prepare = prepare;
    return setup;
}

struct MacLaunchCase {
    const char* name;
    std::string prepare;
    std::string output;
    int exitStatus;
    std::string errorOutput;
    bool rewritten;
};

void PrintTo(const MacLaunchCase& c, std::ostream* out) { *out << c.name; }

class MacLaunchTest : public testing::TestWithParam<MacLaunchCase> {};

TEST_P(MacLaunchTest, SaysWhatHappenedAndTouchesTheFileOnlyWhenRootRan) {
    const MacLaunchCase& c = GetParam();
    RUN_IN_SANDBOX(run, macUser(c.prepare));
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.errorOutput, c.errorOutput);
    EXPECT_TRUE(run.settings == (c.rewritten ? kNeedsShmsegRewritten : kNeedsShmseg));
    EXPECT_EQ(run.commands, std::vector<std::string>{}) << "no sudo, no system tool";
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Launches, MacLaunchTest,
    testing::Values(
        MacLaunchCase{"Granted", "", "1", 1, "kern.sysv.shmseg: missing -> 64\n", true},
        MacLaunchCase{"CancelledAtThePrompt", "echo deny > /run/sandbox/rights",
                      "AuthorizationCopyRights error: -60006getAuthorization() failed, returning "
                      "exit code: 3",
                      3, "", false},
        // The helper refuses though the prompt granted: a refusal all the same.
        MacLaunchCase{"RefusedByTheHelper", "echo deny > /run/sandbox/helper-rights",
                      "getAuthorization() failed, returning exit code: 3", 3, "", false}),
    [](const testing::TestParamInfo<MacLaunchCase>& info) { return info.param.name; });

// The root run is out of the invoker's reach once it runs: all its ids are
// root's, so the invoking user can no longer signal it, and it holds no
// descriptor the helper handed it but its channel.
TEST(MacLaunchRootRunTest, IsOutOfTheInvokersReach) {
    SandboxSetup setup = macUser();
    INJECT_FAULT_EVERYWHERE(setup, "rename=hook");
    setup.hook =
        "grep -E '^(Uid|Gid):' /proc/$PPID/status | tr -s '\\t ' ' ' >> $log/notes\n"
        "ls /proc/$PPID/fd | wc -l >> $log/notes\n"
        "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups kill -STOP $PPID 2>&1 | "
        "sed 's/[0-9][0-9]*/PID/' >> $log/notes || true";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    // Its three standard descriptors (two of them its own buffers) and the
    // channel.
    EXPECT_EQ(run.notes, "Uid: 0 0 0 0\nGid: 0 0 0 0\n4\nkill: (PID): Operation not permitted\n");
}

// A root run killed half-way (here as it renames) says nothing; the user's
// run says so, exits 2, and the next root run leaves nothing in /etc.
TEST(MacLaunchRootRunTest, KilledRootRunIsAFailure) {
    SandboxSetup setup = macUser();
    INJECT_FAULT_EVERYWHERE(setup, "rename=kill");
    setup.inspect =
        "/run/sandbox/bin/sysctl-settings-check >/dev/null 2>&1 || true\n"
        "ls -A /etc | grep -c sysctl-settings-check >> \"$log/notes\" || true";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf edit: Error writeSysCtlConf: the run as root ended before it "
              "said how it went; /etc/sysctl.conf holds its old content or the new one\n");
    EXPECT_EQ(run.notes, "0\n");
}

// Before it reads anything, the root run checks that it is root and that
// its binary is root's alone, and says so over its channel.
TEST(RootRunTest, ChecksItsRootAndItsBinaryFirst) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.arguments = {"--root-run"};
    RUN_IN_SANDBOX(user, setup);
    SCOPED_TRACE(describe(user));
    EXPECT_EQ(user.exitStatus, 77);
    EXPECT_EQ(user.output, "");
    EXPECT_EQ(user.errorOutput, "--root-run runs as root only\n");

    setup.asNobody = false;
    setup.toolDirMode = 0777;
    RUN_IN_SANDBOX(unsafe, setup);
    SCOPED_TRACE(describe(unsafe));
    EXPECT_EQ(unsafe.exitStatus, 2);
    ChannelReader reader;
    std::FILE* out = std::tmpfile();
    std::FILE* error = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(takeChannelBytes(reader, unsafe.output, fileno(out), fileno(error)), 0);
    EXPECT_EQ(reader.status, 2);
    std::string said(4096, '\0');
    std::rewind(out);
    said.resize(std::fread(said.data(), 1, said.size(), out));
    std::fclose(out);
    std::fclose(error);
    EXPECT_EQ(said,
              "Quorvane, sysctl.conf edit: Error: /run/sandbox/bin can be written by others than "
              "root, so other processes of the user could change what it has root run; nothing "
              "was read or changed. Install it with cmake --install, or run it with sudo\n");
    EXPECT_TRUE(unsafe.settings == kNeedsShmseg);

    setup.toolDirMode = 0755;
    setup.arguments = {"--root-run", "--now", "/bin/sh"};
    RUN_IN_SANDBOX(extra, setup);
    EXPECT_EQ(extra.exitStatus, 64) << "no word of the invoker's beyond the fixed choice";
    EXPECT_TRUE(extra.settings == kNeedsShmseg);
}

}  // namespace
