// --now: the file is made right as a run makes it, then each running value
// lower than the file's is raised, in an IPC namespace of the sandbox's own,
// whose values the sandbox sets before the run and reads after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

const std::string kReadRunning =
    "for v in shmall shmmax shmmni; do echo \"$v=$(cat /proc/sys/kernel/$v)\" >> \"$log/notes\"; "
    "done";

// Linux's own values in a new IPC namespace.
const std::string kLinuxShmall = "18446744073692774399";
const std::string kLinuxShmmax = "18446744073692774399";

struct NowCase {
    const char* name;
    std::optional<std::string> settings;
    std::map<std::string, std::string> running;
    std::string output;
    std::string errorOutput;
    std::string after;  // the running values the run leaves
    std::optional<std::string> settingsAfter;
};

void PrintTo(const NowCase& c, std::ostream* out) { *out << c.name; }

class NowTest : public testing::TestWithParam<NowCase> {};

TEST_P(NowTest, RaisesOnlyLowerRunningValues) {
    const NowCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.settings;
    setup.kernelValues = c.running;
    setup.arguments = {"--now"};
    setup.runs = 2;
    setup.inspect = kReadRunning;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, c.output == "1" ? 1 : 0);
    EXPECT_EQ(run.errorOutput, c.errorOutput);
    EXPECT_EQ(run.notes, c.after);
    EXPECT_EQ(run.settings, c.settingsAfter);
    EXPECT_EQ(run.runs[1].output, "0") << "a second --now finds nothing to raise";
    EXPECT_EQ(run.runs[1].errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(
    Running, NowTest,
    testing::Values(
        NowCase{"LowValuesRaised",
                kSatisfied,
                {{"shmmax", "4194304"}, {"shmall", "1024"}, {"shmmni", "32"}},
                "1",
                "kern.sysv.shmall: 1024 -> 65536 running\n"
                "kern.sysv.shmmax: 4194304 -> 33554432 running\n"
                "kern.sysv.shmmni: 32 -> 256 running\n",
                "shmall=65536\nshmmax=33554432\nshmmni=256\n",
                kSatisfied},
        NowCase{"HighValuesKept",
                kSatisfied,
                {{"shmmni", "8192"}},
                "0",
                "",
                "shmall=" + kLinuxShmall + "\nshmmax=" + kLinuxShmmax + "\nshmmni=8192\n",
                kSatisfied},
        NowCase{"MixRaisesOnlyTheLowOne",
                kSatisfied,
                {{"shmmax", "4194304"}, {"shmmni", "8192"}},
                "1",
                "kern.sysv.shmmax: 4194304 -> 33554432 running\n",
                "shmall=" + kLinuxShmall + "\nshmmax=33554432\nshmmni=8192\n",
                kSatisfied},
        NowCase{"FileAndRunningValuesTogether",
                kNeedsShmseg,
                {{"shmmax", "4194304"}},
                "1",
                "kern.sysv.shmseg: missing -> 64\nkern.sysv.shmmax: 4194304 -> 33554432 running\n",
                "shmall=" + kLinuxShmall + "\nshmmax=33554432\nshmmni=4096\n",
                kNeedsShmsegRewritten},
        NowCase{"CreatedFileThenRunningValues",
                std::nullopt,
                {{"shmmax", "4194304"}},
                "1",
                "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
                "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
                "kern.sysv.shmseg: missing -> 64\n"
                "kern.sysv.shmmax: 4194304 -> 33554432 running\n",
                "shmall=" + kLinuxShmall + "\nshmmax=33554432\nshmmni=4096\n",
                kMinimums}),
    [](const testing::TestParamInfo<NowCase>& info) { return info.param.name; });

// An administrator who is not root is asked once, for the file and the
// running values together: the root run sets both.
TEST(NowTest, AsAUserWithRightsGoesThroughTheRootTool) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.kernelValues = {{"shmmax", "4194304"}, {"shmmni", "32"}};
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.arguments = {"--now"};
    setup.inspect = kReadRunning;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(withoutSudosOwnLines(run.errorOutput),
              "kern.sysv.shmseg: missing -> 64\n"
              "kern.sysv.shmmax: 4194304 -> 33554432 running\n"
              "kern.sysv.shmmni: 32 -> 256 running\n");
    EXPECT_EQ(run.notes, "shmall=" + kLinuxShmall + "\nshmmax=33554432\nshmmni=256\n");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.commands, std::vector<std::string>{kAskedForRights + " --now"});
}

TEST(NowTest, RefusedWriteNamesTheSettingAndFails) {
    SandboxSetup setup;
    setup.settings = kSatisfied;
    setup.kernelValues = {{"shmmax", "4194304"}};
    // The namespace's own shmmax, made read-only in the sandbox's mounts.
    setup.prepare =
        "mount --bind /proc/sys/kernel/shmmax /proc/sys/kernel/shmmax\n"
        "mount -o remount,bind,ro /proc/sys/kernel/shmmax";
    setup.arguments = {"--now"};
    setup.inspect = kReadRunning;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf edit: Error setting the running value of kern.sysv.shmmax to "
              "33554432, errno: 30\n");
    EXPECT_EQ(run.notes, "shmall=" + kLinuxShmall + "\nshmmax=4194304\nshmmni=4096\n");
    EXPECT_EQ(run.settings, kSatisfied);
}

// The same namespace throughout: --check shows what waits for a restart,
// --now applies it, and --check then shows nothing waiting.
TEST(NowTest, CheckShowsNothingPendingAfterwards) {
    SandboxSetup setup;
    setup.settings = kSatisfied;
    setup.kernelValues = {{"shmmax", "4194304"}, {"shmall", "1024"}};
    const std::string check =
        "/run/sandbox/bin/sysctl-settings-check --check >> \"$log/notes\"; echo \" $?\" >> "
        "\"$log/notes\"";
    setup.prepare = check;
    setup.inspect = check;
    setup.arguments = {"--now"};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.notes,
              "kern.sysv.shmall: 1024 running, 65536 after restart\n"
              "kern.sysv.shmmax: 4194304 running, 33554432 after restart\n" +
                  kBuiltInMinimums + "0 0\n" + kBuiltInMinimums + "0 0\n");
}

TEST(NowTest, WithCheckIsAUsageError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--now", "--check"}, {"--check", "x", "--now"}}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.kernelValues = {{"shmmax", "4194304"}};
        setup.arguments = arguments;
        setup.inspect = kReadRunning;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 64);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errorOutput.find("--check and --now exclude each other\n"), std::string::npos)
            << run.errorOutput;
        EXPECT_TRUE(run.settings == kNeedsShmseg);
        EXPECT_EQ(run.notes, "shmall=" + kLinuxShmall + "\nshmmax=4194304\nshmmni=4096\n");
        EXPECT_EQ(run.commands, std::vector<std::string>{});
    }
}

}  // namespace

// A running value the kernel refuses after the file was rewritten: the run
// fails, but says that the file changed, and the remediation script passes
// that on rather than claim the file was left as it was. A root tool's own
// complaint stays off the caller's standard error.
TEST(NowTest, RefusedValueAfterARewriteSaysTheFileChanged) {
    const std::string settings = kNeedsShmseg + "kern.sysv.shmmni=40000\n";
    const std::string rewritten =
        "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
        "kern.sysv.shmmni=40000\nkern.sysv.shmseg=64\n# shared memory\nkern.maxfiles=12288\n";
    const std::string changed =
        "Quorvane, sysctl.conf edit: /etc/sysctl.conf was changed all the same, and applies at "
        "the next restart\n";
    SandboxSetup setup;
    setup.settings = settings;
    setup.kernelValues = {{"shmmni", "4096"}};
    setup.arguments = {"--now"};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output,
              "Quorvane, sysctl.conf edit: Error setting the running value of kern.sysv.shmmni to "
              "40000, errno: 22\n" +
                  changed);
    EXPECT_EQ(run.settings, rewritten);
    EXPECT_EQ(run.errorOutput, "kern.sysv.shmseg: missing -> 64\n");

    // A user's run has the root run set it, which tells the same.
    setup.asNobody = true;
    setup.sudoRights = true;
    RUN_IN_SANDBOX(user, setup);
    SCOPED_TRACE(describe(user));
    EXPECT_EQ(user.exitStatus, 2);
    EXPECT_EQ(user.output, run.output);
    EXPECT_EQ(user.settings, rewritten);
    EXPECT_EQ(withoutSudosOwnLines(user.errorOutput), "kern.sysv.shmseg: missing -> 64\n");

    SandboxSetup script;
    script.settings = settings;
    script.kernelValues = {{"shmmni", "4096"}};
    script.script = std::string(SYSCTL_EXAMPLES_DIR) + "/remediate.sh";
    RUN_IN_SANDBOX(remediated, script);
    EXPECT_EQ(remediated.exitStatus, 1);
    EXPECT_TRUE(remediated.errorOutput.ends_with(
        "sysctl-settings-check failed with status 2: /etc/sysctl.conf was changed and applies at "
        "the next restart, but a running value could not be raised.\n"))
        << remediated.errorOutput;
}

// Every change also reaches the system log, one entry a change, under the
// tool's name: the file's settings, why one was written in another form,
// and each running value raised.
TEST(NowTest, ChangesReachTheSystemLog) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg + "kern.sysv.shmmax=33554433\n";
    setup.kernelValues = {{"shmmax", "4194304"}};
    setup.arguments = {"--now"};
    setup.preload = SYSCTL_SYSLOG_CAPTURE;
    setup.dynamicTool = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.notes,
              "sysctl-settings-check[pid]: kern.sysv.shmmax: 33554433 -> 33570816\n"
              "sysctl-settings-check[pid]: kern.sysv.shmseg: missing -> 64\n"
              "sysctl-settings-check[pid]: kern.sysv.shmmax=33554433 is not a multiple of 16384, "
              "which the kernel requires; written as 33570816\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmax=33554432'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmall=65536'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmin=1'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmni=256'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmax=33554433'\n"
              "sysctl-settings-check[pid]: kern.sysv.shmmax: 4194304 -> 33570816 running\n");
}

// The way back: every managed line a rewrite replaced or dropped reaches the
// system log whole, in the file's order, beside the changes: a duplicate, a
// comment after a value, a carriage return and a line too long to show in a
// message.
TEST(NowTest, ReplacedLinesReachTheSystemLogWhole) {
    const std::string longLine = "kern.sysv.shmmni=512 #" + std::string(200, 'x');
    SandboxSetup setup;
    setup.settings = "# ours\nkern.sysv.shmseg=8\nkern.sysv.shmmax=16777216 # 16 MiB\n" + longLine +
                     "\nkern.sysv.shmseg=128\r\nkern.maxfiles=1\n";
    setup.preload = SYSCTL_SYSLOG_CAPTURE;
    setup.dynamicTool = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 1);
    const std::string replaced = "sysctl-settings-check[pid]: replaced: ";
    const std::string notes = run.notes;
    const std::size_t first = notes.find(replaced);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(notes.substr(first), replaced + "'kern.sysv.shmseg=8'\n" + replaced +
                                       "'kern.sysv.shmmax=16777216 # 16 MiB'\n" + replaced + "'" +
                                       longLine + "'\n" + replaced +
                                       "'kern.sysv.shmseg=128\\x0d'\n");
    EXPECT_NE(notes.substr(0, first).find("kern.sysv.shmmax: 16777216 -> 33554432\n"),
              std::string::npos);
}

// The README's way back, played in the sandbox: its sed takes the replaced
// lines from the system log, and put back in place of the five managed
// lines they give the file its old settings again.
TEST(NowTest, TheReadmesUndoPutsTheOldLinesBack) {
    const std::optional<std::string> readme = readFile(SYSCTL_README);
    ASSERT_TRUE(readme.has_value());
    const std::size_t undo = readme->find("\n## Undo\n");
    ASSERT_NE(undo, std::string::npos);
    const std::size_t sed = readme->find("sed -n \"", undo);
    ASSERT_NE(sed, std::string::npos);
    const std::string listOldLines = readme->substr(sed, readme->find('\n', sed) - sed);
    SandboxSetup setup;
    setup.settings =
        "# ours\nkern.sysv.shmseg=8\nkern.sysv.shmmax=16777216 # 16 MiB\nkern.maxfiles=1\n";
    setup.preload = SYSCTL_SYSLOG_CAPTURE;
    setup.dynamicTool = true;
    setup.inspect = listOldLines +
                    " \"$log/notes\" > \"$log/old\"\n"
                    "tail -n +6 /etc/sysctl.conf >> \"$log/old\"\n"
                    "cat \"$log/old\" > /etc/sysctl.conf\n";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings,
              "kern.sysv.shmseg=8\nkern.sysv.shmmax=16777216 # 16 MiB\n# ours\nkern.maxfiles=1\n");
}

// A change in place is a change logged, though the run then cannot flush
// the directory and ends with 2.
TEST(NowTest, ChangeInPlaceButNotFlushedReachesTheSystemLog) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    injectFault(setup, "fsync-dir=5");
    setup.preload = SYSCTL_SYSLOG_CAPTURE;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.notes,
              "sysctl-settings-check[pid]: kern.sysv.shmseg: missing -> 64\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmax=33554432'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmall=65536'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmin=1'\n"
              "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmmni=256'\n");
}
