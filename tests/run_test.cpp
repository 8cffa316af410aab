// The built tool, run end to end in a sandbox of its own (see sandbox.h).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

struct RewriteCase {
    const char* name;
    std::string before;
    std::string output;
    std::string after;
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, AsRoot) {
    const RewriteCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.before;
    setup.runs = 2;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, std::stoi(c.output));
    EXPECT_EQ(run.runs[1].output, "0") << "a second run finds nothing to change";
    EXPECT_EQ(run.runs[1].exitStatus, 0);
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(run.settingsMode, 0644u);
    EXPECT_EQ(run.commands, c.output == "1" ? kRootInstall : std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty()) << "the temporary file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RewriteTest,
    testing::Values(RewriteCase{"AllMet", kSatisfied, "0", kSatisfied},
                    RewriteCase{"MissingSetting", kNeedsShmseg, "1", kNeedsShmsegRewritten},
                    RewriteCase{"Empty", "", "1", kMinimums},
                    RewriteCase{"RaisesLowKeepsHigh",
                                "kern.sysv.shmmni=128\n"
                                "kern.sysv.shmseg=128\n"
                                "  kern.sysv.shmmax = 4294967296 # 4 GiB\r\n"
                                "kern.sysv.shmall=abc\n"
                                "kern.sysv.shmmin=-1\n"
                                "KERN.SYSV.SHMMIN=5\n"
                                "net.local.stream.sendspace=1\r\n"
                                "\n"
                                "# last line, no newline",
                                "1",
                                "kern.sysv.shmall=65536\n"
                                "kern.sysv.shmmax=4294967296\n"
                                "kern.sysv.shmmin=1\n"
                                "kern.sysv.shmmni=256\n"
                                "kern.sysv.shmseg=128\n"
                                "KERN.SYSV.SHMMIN=5\n"
                                "net.local.stream.sendspace=1\r\n"
                                "\n"
                                "# last line, no newline"},
                    RewriteCase{"HugeValueSaturates", "kern.sysv.shmmax=99999999999999999999\n",
                                "1",
                                "kern.sysv.shmall=65536\n"
                                "kern.sysv.shmmax=9223372036854775807\n"
                                "kern.sysv.shmmin=1\n"
                                "kern.sysv.shmmni=256\n"
                                "kern.sysv.shmseg=64\n"},
                    RewriteCase{"OnlyWrittenFormIsKept",
                                "kern.sysv.shmseg=0128 # large\nkern.sysv.shmmni=1\n", "1",
                                "kern.sysv.shmall=65536\n"
                                "kern.sysv.shmmax=33554432\n"
                                "kern.sysv.shmmin=1\n"
                                "kern.sysv.shmmni=256\n"
                                "kern.sysv.shmseg=128\n"}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

TEST(RunTest, ArgumentsAreIgnored) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.arguments = {"--help", "-n", "/etc/passwd"};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

TEST(RunTest, MissingFileIsCreatedFromMinimums) {
    SandboxSetup setup;
    setup.runs = 2;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.runs[1].output, "0") << "a second run finds nothing to change";
    EXPECT_EQ(run.settings, kMinimums);
    EXPECT_EQ(run.settingsMode, 0644u);
    EXPECT_EQ(run.settingsOwner, 0u);
    EXPECT_EQ(run.settingsGroup, 0u);
    EXPECT_EQ(run.commands, kRootInstall);
    ASSERT_EQ(run.tmp.size(), 1u) << "the creation leaves its temporary file";
    EXPECT_EQ(run.tmp.begin()->first, "sysctl.conf.XXXXXX");
    EXPECT_EQ(run.tmp.begin()->second.content, kMinimums);
}

TEST(RunTest, RewriteKeepsModeAndSetsOwner) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0640;
    setup.settingsOwner = 1234;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.settingsMode, 0640u);
    EXPECT_EQ(run.settingsOwner, 0u);
    EXPECT_EQ(run.settingsGroup, 0u);
}

TEST(RunTest, TemporaryFileIsNeverWritableByOthers) {
    SandboxSetup setup;
    setup.umask = 0;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    ASSERT_EQ(run.tmp.size(), 1u);
    EXPECT_EQ(run.tmp.begin()->second.mode, 0644u);
    EXPECT_EQ(run.settingsMode, 0644u);
}

// As the unprivileged user nobody, rights come only from sudo.
TEST(UnprivilegedRunTest, NoChangeNeedsNoRights) {
    SandboxSetup setup;
    setup.settings = kSatisfied;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "0");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.commands.empty());
}

TEST(UnprivilegedRunTest, ProtectedFileWithoutRights) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0600;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "errno = EACCES reading file, elevating privileges\n" + kDenied +
                              "authRef failed, returning: 3\n");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.settings, kNeedsShmseg);
    EXPECT_EQ(run.settingsMode, 0600u);
    EXPECT_EQ(run.commands, std::vector<std::string>{"65534 sudo -v"});
}

TEST(UnprivilegedRunTest, ProtectedFileWithRightsAsksOnce) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0600;
    setup.asNobody = true;
    setup.sudoRights = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "errno = EACCES reading file, elevating privileges\n1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.settingsMode, 0644u);
    const std::vector<std::string> expected = {
        "65534 sudo -v",
        "65534 sudo -n -- /bin/chmod a+r /etc/sysctl.conf",
        "0 chmod a+r /etc/sysctl.conf",
        "65534 sudo -n -- /bin/cp -f /tmp/sysctl.conf.XXXXXX /etc/sysctl.conf",
        "0 cp -f /tmp/sysctl.conf.XXXXXX /etc/sysctl.conf",
        "65534 sudo -n -- /bin/chown root:root /etc/sysctl.conf",
        "0 chown root:root /etc/sysctl.conf",
    };
    EXPECT_EQ(run.commands, expected);
    EXPECT_TRUE(run.tmp.empty());
}

TEST(UnprivilegedRunTest, ProtectedFileWithRightsNeedingNoChange) {
    SandboxSetup setup;
    setup.settings = kSatisfied;
    setup.settingsMode = 0600;
    setup.asNobody = true;
    setup.sudoRights = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "errno = EACCES reading file, elevating privileges\n0");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.settings, kSatisfied);
    EXPECT_EQ(run.settingsMode, 0644u) << "made readable";
}

TEST(UnprivilegedRunTest, ChangeRefused) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, kDenied + "getAuthorization() failed, returning exit code: 3");
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.settings, kNeedsShmseg);
    EXPECT_EQ(run.commands, std::vector<std::string>{"65534 sudo -v"});
    EXPECT_TRUE(run.tmp.empty());
}

TEST(UnprivilegedRunTest, CreationRefused) {
    SandboxSetup setup;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(matches(run.output, kDenied +
                                        "Quorvane, sysctl.conf edit: Error createSysCtl: Error "
                                        "changing ownership: -?[0-9]+\n"));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_FALSE(run.settings.has_value());
    EXPECT_EQ(run.commands, std::vector<std::string>{"65534 sudo -v"});
    ASSERT_EQ(run.tmp.size(), 1u);
    EXPECT_EQ(run.tmp.begin()->second.content, kMinimums);
}

// Failures must never be reported as success, nor lose a byte of the old file.
TEST(FailureTest, FullTmpCopiesNothing) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.tmpLimit = SandboxSetup::TmpLimit::kNoSpace;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Error writing to file: 28\n"
              "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't copy file due to errno: "
              "28\n "
              "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership due to "
              "errno: 28\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.settings, kNeedsShmseg);
    EXPECT_TRUE(run.commands.empty());
    EXPECT_TRUE(run.tmp.empty());
}

TEST(FailureTest, FullTmpCreatesNothing) {
    SandboxSetup setup;
    setup.tmpLimit = SandboxSetup::TmpLimit::kNoSpace;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    std::string expected;
    for (int line = 0; line < 5; ++line) {
        expected += "Quorvane, sysctl.conf edit: Error createSysCtl: Error writing to file: 28\n";
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_FALSE(run.settings.has_value());
    EXPECT_TRUE(run.commands.empty());
}

TEST(FailureTest, FailedCopyIsNoSuccess) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.readOnlyEtc = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(matches(run.output,
                        "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change "
                        "ownership due to errno: -?[0-9]+\n"));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.settings, kNeedsShmseg);
    EXPECT_EQ(run.commands,
              std::vector<std::string>{"0 cp -f /tmp/sysctl.conf.XXXXXX /etc/sysctl.conf"});
    EXPECT_TRUE(run.tmp.empty());
}

TEST(FailureTest, FailedCreationCopyIsNoSuccess) {
    SandboxSetup setup;
    setup.readOnlyEtc = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(matches(run.output,
                        "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing "
                        "ownership: -?[0-9]+\n"));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_FALSE(run.settings.has_value());
}

TEST(FailureTest, FailedOwnerChangeIsReportedAfterInstall) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.failingTools = {"chown"};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership, "
              "status: 1\n1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

TEST(FailureTest, UnreadableFileIsNotRewritten) {
    SandboxSetup setup;
    setup.settingsIsDirectory = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading "
              "sysctl.conf file. Exiting.\n");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.settingsIsDirectory);
    EXPECT_TRUE(run.commands.empty());
    EXPECT_TRUE(run.tmp.empty());
}

}  // namespace
