// What a caller, another user or a signal can do to a run: root installs only
// the content the tool wrote, into the file the tool checked, and the run
// reports what really happened.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file of some kilobytes that needs kern.sysv.shmseg.
std::string mediumFile() {
    std::string lines = kNeedsShmseg;
    while (lines.size() < 4800) lines += "# " + std::string(78, 'x') + "\n";
    return lines;
}

// A copy that writes half, is slow, and fails.
const std::string kSlowHalfCopy =
    "eval \"src=\\${$(($# - 1))} dst=\\${$#}\"\n"
    "size=$(/usr/bin/stat -c %s \"$src\")\n"
    "/usr/bin/head -c $((size / 2)) \"$src\" > \"$dst\"\n"
    "sleep 0.6\n"
    "exit 1";

TEST(InheritedChildTest, IsNotTakenForACopyThatFailed) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.settings = mediumFile();
        setup.asNobody = asNobody;
        setup.sudoRights = asNobody;
        setup.scriptText = "sleep 0.3 & exec \"$SYSCTL_SETTINGS_CHECK\"";
        setup.toolBodies = {{"cp", kSlowHalfCopy}};
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2) << "as nobody: " << asNobody;
        EXPECT_TRUE(contains(run.output, kWriteError + "Can't copy file, status: 1\n"));
        EXPECT_TRUE(run.settings == mediumFile()) << "the old file is kept whole";
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    }
}

TEST(InheritedChildTest, RefusedCreationLaunchesNothingAndWaitsForNoOne) {
    SandboxSetup setup;
    setup.asNobody = true;
    setup.scriptText = "sleep 30 & exec \"$SYSCTL_SETTINGS_CHECK\"";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_LT(run.runs[0].seconds, 10.0);
    EXPECT_EQ(run.commands, std::vector<std::string>{"65534 sudo -v"});
    EXPECT_FALSE(run.settings.has_value());
}

TEST(IgnoredChildSignalTest, ToolsStatusesAreStillRead) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = asNobody;
        setup.sudoRights = asNobody;
        setup.scriptText =
            "exec /usr/bin/perl -e '$SIG{CHLD} = \"IGNORE\"; exec @ARGV' \"$SYSCTL_SETTINGS_CHECK\"";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1") << "as nobody: " << asNobody;
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    }
}

// The invoker's own process turns the temporary file into a link to a file
// only root may read, just before root copies it, and back afterwards.
struct SwapCase {
    const char* name;
    std::optional<std::string> settings;
    std::string sudoBody;
};

void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.name; }

class SwappedTempFileTest : public testing::TestWithParam<SwapCase> {};

const std::string kSwap =
    "t=$(ls /tmp/sysctl.conf.*)\n"
    "$log/../bin/real-mv \"$t\" /tmp/mine\n"
    "ln -s /etc/secret \"$t\"\n";
const std::string kSwapBack =
    "$log/../bin/real-rm \"$t\"\n"
    "$log/../bin/real-mv /tmp/mine \"$t\"\n";

TEST_P(SwappedTempFileTest, InstallsNothing) {
    const SwapCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.settings;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.prepare = "printf 'secret=1\\n' > /etc/secret\nchmod 600 /etc/secret";
    setup.inspect = "stat -c %a /etc/secret > $log/notes\ncat /etc/secret >> $log/notes";
    setup.toolBodies = {{"sudo", c.sudoBody}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(contains(run.output, "/tmp/sysctl.conf.") &&
                contains(run.output, " was changed before it was copied\n"))
        << run.output;
    EXPECT_EQ(run.settings, c.settings);
    EXPECT_EQ(run.notes, "600\nsecret=1\n");
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedTempFileTest,
    testing::Values(SwapCase{"KeptSwapped", kNeedsShmseg,
                             "[ \"$3\" = /bin/cp ] && {\n" + kSwap + "}\nexec \"$real\" \"$@\""},
                    SwapCase{"SwappedBackAfterTheCopy", kNeedsShmseg,
                             "[ \"$3\" = /bin/cp ] || exec \"$real\" \"$@\"\n" + kSwap +
                                 "\"$real\" \"$@\"; s=$?\n" + kSwapBack + "exit $s"},
                    SwapCase{"DuringTheCreationsPasswordPrompt", std::nullopt,
                             "[ \"$1\" = -v ] && {\n" + kSwap + "}\nexec \"$real\" \"$@\""}),
    [](const testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

// /etc/sysctl.conf -> /tmp/hop -> /etc/victim.conf: whoever owns the hop
// chooses the file root would open up and rewrite.
TEST(LinkChainTest, ThroughADirectoryOthersCanWriteTouchesNothing) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.asNobody = asNobody;
        setup.sudoRights = asNobody;
        setup.prepare =
            "printf 'victim=1\\n' > /etc/victim.conf\nchmod 600 /etc/victim.conf\n"
            "ln -s /etc/victim.conf /tmp/hop\nrm -f /etc/sysctl.conf\n"
            "ln -s /tmp/hop /etc/sysctl.conf";
        setup.inspect =
            "stat -c %a /etc/victim.conf > $log/notes\ncat /etc/victim.conf >> $log/notes";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2) << "as nobody: " << asNobody;
        EXPECT_EQ(run.output, asNobody ? kReadError
                                       : kWriteError + "/tmp can be written by others than root\n");
        EXPECT_EQ(run.notes, "600\nvictim=1\n");
        EXPECT_EQ(run.commands, std::vector<std::string>{});
    }
}

// A signal that arrives after the rename waits for the digit.
TEST(HeldSignalTest, ReplacedFileIsReportedBeforeTheSignalActs) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.toolBodies = {{"mv", "\"$real\" \"$@\"; s=$?\nkill -TERM $PPID\nexit $s"}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.runs[0].signal, SIGTERM);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

TEST(HugeFileTest, SparseTerabyteIsRefusedWithoutAnAbort) {
    SandboxSetup setup;
    setup.settings = "";
    setup.prepare = "truncate -s 1T /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, kReadError);
    EXPECT_EQ(run.commands, std::vector<std::string>{});
}

// What the replacement keeps of the old file and what it sets or drops, as
// the manual page says: a new file, root's, with the old permission bits.
TEST(MetadataTest, NewFileKeepsTheModeAndNothingElse) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.prepare =
        "chgrp adm /etc/sysctl.conf\nchmod 640 /etc/sysctl.conf\n"
        "setfattr -n user.note -v kept /etc/sysctl.conf\n"
        "ln /etc/sysctl.conf /etc/sysctl.hard";
    setup.inspect =
        "stat -c '%a %U:%G %h' /etc/sysctl.conf > $log/notes\n"
        "getfattr --absolute-names -d /etc/sysctl.conf >> $log/notes\n"
        "cmp -s /etc/sysctl.hard /etc/sysctl.conf || echo hard link kept the old content >> "
        "$log/notes";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.notes, "640 root:root 1\nhard link kept the old content\n");
}

}  // namespace
