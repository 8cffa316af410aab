// Installing the new file, end to end: whatever fails or is killed, and
// whatever another user prepared, /etc/sysctl.conf holds its old content or
// the new one, and nothing of the run is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Refused before anything was written: status 2 with output, no privileged
// command run, nothing left in /tmp.
void expectRefused(const SandboxRun& run, const std::string& output) {
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.commands, std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty());
}

// A file of about size bytes that needs kern.sysv.shmseg, and what it becomes.
std::string largeBefore(std::size_t size) {
    std::string lines = kNeedsShmseg;
    while (lines.size() < size) lines += "# " + std::string(78, 'x') + "\n";
    return lines;
}

std::string largeAfter(std::size_t size) {
    const std::string before = largeBefore(size);
    return kMinimums + "# shared memory\n" + before.substr(before.find("kern.maxfiles"));
}

TEST(SafeInstallTest, EtcWithoutRoomForTheNewFileKeepsTheOldOne) {
    const std::string before = largeBefore(40 << 10);
    SandboxSetup setup;
    setup.settings = before;
    setup.etcSize = "64k";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(startsWith(run.output, kWriteError + "Can't copy file due to errno: 28\n "))
        << run.output;
    EXPECT_TRUE(run.settings == before) << "the old file is kept byte for byte";
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty());
}

// The run killed at a step of its install: the settings file is the old
// one or the whole new one, and the next run removes the copy it left.
struct KilledStepCase {
    const char* name;
    std::string fault;
    bool creation;
    bool installed;
};

void PrintTo(const KilledStepCase& c, std::ostream* out) { *out << c.name; }

class KilledStepTest : public testing::TestWithParam<KilledStepCase> {};

TEST_P(KilledStepTest, LeavesOldOrNewFileAndTheNextRunCleansUp) {
    const KilledStepCase& c = GetParam();
    const std::size_t size = 1 << 20;
    SandboxSetup setup;
    if (!c.creation) setup.settings = largeBefore(size);
    injectFault(setup, c.fault);
    setup.runs = 2;
    setup.inspect = "ls -A /etc | grep -c sysctl-settings-check >> \"$log/notes\" || true";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.runs[0].signal, SIGKILL);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.runs[1].output, c.installed ? "0" : "1") << run.runs[1].errorOutput;
    const std::string after = c.creation ? kMinimums : largeAfter(size);
    EXPECT_TRUE(run.settings == after) << "the second run's file, or the first's";
    EXPECT_EQ(run.notes, "0\n") << "nothing of the killed run's is left";
    // A rename takes the staged name away; a link leaves it as a second name.
    const bool leftCopy =
        c.fault != "open=kill" && c.fault != "rename=kill-after" && c.fault != "fsync-dir=kill";
    EXPECT_EQ(run.runs[1].errorOutput.find("left by a run that is gone") != std::string::npos,
              leftCopy);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledStepTest,
    testing::Values(KilledStepCase{"BeforeTheCopy", "open=kill", false, false},
                    KilledStepCase{"WriteHalfWay", "write=kill-after", false, false},
                    KilledStepCase{"WhileFlushing", "fsync=kill", false, false},
                    KilledStepCase{"BeforeRenaming", "rename=kill", false, false},
                    KilledStepCase{"AfterRenaming", "rename=kill-after", false, true},
                    KilledStepCase{"BeforeTheDirectoryIsFlushed", "fsync-dir=kill", false, true},
                    KilledStepCase{"CreationBeforeLinking", "link=kill", true, false},
                    KilledStepCase{"CreationAfterLinking", "link=kill-after", true, true}),
    [](const testing::TestParamInfo<KilledStepCase>& info) { return info.param.name; });

// Signals to the whole run at moments spread over a large install, from its
// start to its end as an undisturbed run shows them.
class InterruptTest : public testing::TestWithParam<int> {};

TEST_P(InterruptTest, LeavesOldOrNewFile) {
    const int signal = GetParam();
    const std::size_t size = 16 << 20;
    const std::string before = largeBefore(size);
    const std::string after = largeAfter(size);
    SandboxSetup setup;
    setup.settings = before;
    RUN_IN_SANDBOX(undisturbed, setup);
    ASSERT_EQ(undisturbed.output, "1");
    const double length = undisturbed.runs[0].seconds;
    setup.signal = signal;
    for (int step = 1; step <= 12; ++step) {
        setup.signalAfterMicroseconds = static_cast<int>(length * 1e6 * step / 12);
        SCOPED_TRACE("signal after " + std::to_string(setup.signalAfterMicroseconds) + " us");
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        ASSERT_TRUE(run.settings.has_value());
        EXPECT_TRUE(*run.settings == before || *run.settings == after)
            << "a file of " << run.settings->size() << " bytes";
        if (run.output == "1") {
            EXPECT_TRUE(*run.settings == after) << "a run that printed 1 replaced the file";
        }
        if (signal == SIGKILL) continue;  // may leave a part copy, never a part file
        EXPECT_TRUE(run.runs[0].signal == 0 || run.runs[0].signal == signal);
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
        EXPECT_TRUE(run.tmp.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// No file of the invoking user's is part of the install: /tmp plays no part.
TEST(SafeInstallTest, TmpPlaysNoPart) {
    using TmpLimit = SandboxSetup::TmpLimit;
    struct {
        const char* name;
        TmpLimit limit;
        mode_t mode;
        uid_t owner;
    } const cases[] = {
        {"full", TmpLimit::kNoSpace, 01777, 0},
        {"no inodes", TmpLimit::kNoInodes, 01777, 0},
        {"not sticky", TmpLimit::kNone, 0777, 0},
        {"not root's", TmpLimit::kNone, 01777, 65534},
    };
    for (const auto& c : cases) {
        for (const bool create : {false, true}) {
            SandboxSetup setup;
            if (!create) setup.settings = kNeedsShmseg;
            setup.tmpLimit = c.limit;
            setup.tmpMode = c.mode;
            setup.tmpOwner = c.owner;
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(std::string(c.name) + (create ? ", creation" : ", rewrite"));
            SCOPED_TRACE(describe(run));
            EXPECT_EQ(run.output, "1");
            EXPECT_EQ(run.settings, create ? kMinimums : kNeedsShmsegRewritten);
            EXPECT_TRUE(run.tmp.empty());
        }
    }
}

// The staged copy is made with the file's own mode, never more open,
// whatever the caller's umask, and root's from the start: a protected file
// is never readable by others on its way.
TEST(SafeInstallTest, StagedCopyHasTheFinalModeFromTheStart) {
    for (const mode_t mode : {0600, 0640, 0644}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.settingsMode = mode;
        setup.umask = 0;
        injectFault(setup, "write=hook");
        setup.hook =
            "[ -e $log/seen ] && exit 0\n: > $log/seen\n"
            "/usr/bin/stat -c '%a %u %g' /etc/.sysctl.conf.sysctl-settings-check.* >> $log/notes";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        char expected[32];
        std::snprintf(expected, sizeof expected, "%o 0 0\n", static_cast<unsigned>(mode));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.notes, expected);
        EXPECT_EQ(run.settingsMode, mode);
        EXPECT_EQ(run.commands, kRootInstall);
    }
}

// nobody reads the old file through its group; the new one is root's, and
// root writes and flushes it: what the user may open plays no part.
TEST(SafeInstallTest, CopyTheUserCannotOpenIsFlushedByRoot) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.prepare = "chgrp nogroup /etc/sysctl.conf\nchmod 640 /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.settingsMode, 0640u);
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

TEST(SafeInstallTest, LinkedFileIsReplacedAndTheLinkKept) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0640;
    setup.linkTo = "/etc/sysctl.d/shm.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settingsLink, "/etc/sysctl.d/shm.conf");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.settingsMode, 0640u);
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

TEST(SafeInstallTest, RelativeLinkToNoFileYetCreatesItsTarget) {
    SandboxSetup setup;
    setup.linkTo = "sysctl.d/../sysctl.d/shm.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settingsLink, "sysctl.d/../sysctl.d/shm.conf");
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    EXPECT_EQ(run.settings, kMinimums);
    EXPECT_EQ(run.settingsMode, 0644u);
}

TEST(SafeInstallTest, LinkIntoADirectoryOthersCanWriteInstallsNothing) {
    struct {
        const char* linkTo;
        mode_t mode;
        const char* open;
    } const cases[] = {
        {"/etc/open/shm.conf", 0777, "/etc/open"},
        {"/etc/open/shm.conf", 01777, "/etc/open"},
        {"/etc/open/shm.conf", 0775, "/etc/open"},
        // The sandbox's log folder is writable by all; the one below is not.
        {"/run/sandbox/log/closed/shm.conf", 0755, "/run/sandbox/log"},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.linkTo = c.linkTo;
        setup.linkDirMode = c.mode;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        expectRefused(run, kWriteError + c.open + " can be written by others than root\n");
        EXPECT_EQ(run.settings, kNeedsShmseg);
    }
}

// Anything but a regular file is refused at once, without reading it.
struct NotAFileCase {
    const char* name;
    std::function<void(SandboxSetup&)> arrange;
};

void PrintTo(const NotAFileCase& c, std::ostream* out) { *out << c.name; }

class NotAFileTest : public testing::TestWithParam<NotAFileCase> {};

TEST_P(NotAFileTest, IsRefusedQuickly) {
    SandboxSetup setup;
    GetParam().arrange(setup);
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    expectRefused(run, kReadError);
    EXPECT_LT(run.runs[0].seconds, 1.0);
    // Reading /dev/zero would grow without end; sanitizers alone take 30 MiB.
    // The test process's copy the run was forked from counts in the peak, so
    // only what the tool adds above it is judged.
    EXPECT_GT(run.runs[0].startResidentKiB, 0);
    EXPECT_LT(run.runs[0].maxResidentKiB - run.runs[0].startResidentKiB, 64 << 10);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    testing::Values(NotAFileCase{"Fifo", [](SandboxSetup& s) { s.settingsIsFifo = true; }},
                    NotAFileCase{"DevNull", [](SandboxSetup& s) { s.linkTo = "/dev/null"; }},
                    NotAFileCase{"DevZero", [](SandboxSetup& s) { s.linkTo = "/dev/zero"; }}),
    [](const testing::TestParamInfo<NotAFileCase>& info) { return info.param.name; });

// A run that starts with standard descriptors closed must not hand them to
// the files and sockets it opens: its messages would go into root's copy,
// or dd would run without standard error.
TEST(SafeInstallTest, ClosedStandardDescriptorsInstallWhatAnOrdinaryRunInstalls) {
    for (const bool asNobody : {false, true}) {
        for (const std::vector<int>& closed : {std::vector<int>{0, 1, 2}, {2}}) {
            SandboxSetup setup;
            setup.settings = kNeedsShmseg;
            setup.asNobody = asNobody;
            setup.sudoRights = asNobody;
            setup.closedDescriptors = closed;
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(describe(run));
            SCOPED_TRACE(std::to_string(closed.size()) +
                         " closed, as nobody: " + std::to_string(asNobody));
            EXPECT_EQ(run.exitStatus, 1);
            if (closed.size() == 1) {
                EXPECT_EQ(run.output, "1");
            }
            EXPECT_TRUE(run.settings == kNeedsShmsegRewritten);
            EXPECT_EQ(run.settingsMode, 0644u);
            EXPECT_EQ(leftovers(run), std::vector<std::string>{});
        }
    }
}

// A directory put at the path just before the new file goes there: the
// rename is refused and says so; a creation finds a file there and reads
// again, finding the directory. Nothing goes inside it.
TEST(SafeInstallTest, DirectoryPutAtThePathBeforeTheStepIsNoInstall) {
    for (const bool creation : {false, true}) {
        SandboxSetup setup;
        if (!creation) setup.settings = kNeedsShmseg;
        injectFault(setup, creation ? "link=hook" : "rename=hook");
        setup.hook = "$log/../bin/real-rm -f /etc/sysctl.conf\nmkdir /etc/sysctl.conf";
        setup.inspect = "ls -A /etc/sysctl.conf >> \"$log/notes\"";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.output,
                  creation
                      ? kReadError
                      : kWriteError + "Can't move file into place, errno: 21 (Is a directory)\n");
        EXPECT_TRUE(run.settingsIsDirectory);
        EXPECT_EQ(run.notes, "") << "nothing went inside the directory";
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    }
}

// Copies that runs which are gone staged are removed by the next run that
// holds root's rights, and only those: the name says whose they are, and
// only root's regular files go. GONE stands for a pid no process has, and
// a start time of 0 for one a run could not read.
TEST(SafeInstallTest, LeftoversOfRunsThatAreGoneAreRemoved) {
    const std::string prefix = ".sysctl.conf.sysctl-settings-check.";
    const std::string plant =
        "gone=$(sh -c 'echo $$')\necho $gone > \"$log/gone\"\n"
        "echo x > /etc/" +
        prefix +
        "$gone.0.AbCdEf\n"
        "ln /etc/sysctl.conf /etc/" +
        prefix +
        "$gone.0.Zyxwvu\n"
        "echo x > /etc/" +
        prefix +
        "1.0.AbCdEf\n"
        "echo x > /etc/" +
        prefix +
        "$gone.0.Nobody\n"
        "chown nobody /etc/" +
        prefix +
        "$gone.0.Nobody\n"
        "echo x > /etc/sysctl.conf.backup\n";
    const std::string list =
        "gone=$(cat \"$log/gone\")\ncd /etc\n"
        "for f in $(ls -A | grep sysctl.conf. | LC_ALL=C sort); do echo \"$(stat -c %U $f) $f\"; done | "
        "sed \"s/\\.$gone\\./.GONE./\" >> \"$log/notes\"";
    const std::string kept = "root " + prefix + "1.0.AbCdEf\nnobody " + prefix +
                             "GONE.0.Nobody\nroot sysctl.conf.backup\n";
    const std::string all = "root " + prefix + "1.0.AbCdEf\nroot " + prefix +
                            "GONE.0.AbCdEf\nnobody " + prefix + "GONE.0.Nobody\nroot " + prefix +
                            "GONE.0.Zyxwvu\nroot sysctl.conf.backup\n";
    const std::string removed = "sysctl-settings-check: removed /etc/" + prefix +
                                "GONE.0.AbCdEf, left by a run that is gone\n"
                                "sysctl-settings-check: removed /etc/" +
                                prefix + "GONE.0.Zyxwvu, left by a run that is gone\n";
    // Root removes them itself: no tool runs.
    const std::vector<std::string> rootRemovals;
    struct {
        const char* name;
        std::string settings;
        bool asNobody;
        bool sudoRights;
        std::string left;
        std::string errorOutputStart;
        std::optional<std::vector<std::string>> commands;  // when they are known in full
    } const cases[] = {
        {"root, nothing to change", kSatisfied, false, false, kept, removed, rootRemovals},
        {"root, a rewrite", kNeedsShmseg, false, false, kept, removed, std::nullopt},
        {"a user without rights, nothing to change", kSatisfied, true, false, all, "",
         std::vector<std::string>{}},
        {"a user granted rights for a rewrite", kNeedsShmseg, true, true, kept, removed,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        setup.settings = c.settings;
        setup.asNobody = c.asNobody;
        setup.sudoRights = c.sudoRights;
        setup.prepare = plant;
        setup.inspect = list;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.notes, c.left);
        // The removals come first; a rewrite's log follows them.
        std::string errorOutput = withoutSudosOwnLines(run.errorOutput);
        const std::size_t pid = errorOutput.find(prefix);
        if (pid != std::string::npos) {
            const std::string number =
                errorOutput.substr(pid + prefix.size(), errorOutput.find('.', pid + prefix.size()) -
                                                            pid - prefix.size());
            errorOutput =
                std::regex_replace(errorOutput, std::regex("\\." + number + "\\."), ".GONE.");
        }
        EXPECT_EQ(errorOutput.substr(0, c.errorOutputStart.size()), c.errorOutputStart);
        EXPECT_EQ(errorOutput.find("removed", c.errorOutputStart.size()), std::string::npos);
        if (c.commands) {
            EXPECT_EQ(run.commands, *c.commands);
        }
    }
}

// A copy is matched to its run by pid and start time: another user who took
// the dead run's pid keeps its copy no longer, and a copy older than any run
// goes whoever has the pid now. A live run's copy stays.
TEST(SafeInstallTest, LeftoversAreMatchedByRunNotByPid) {
    const std::string prefix = ".sysctl.conf.sysctl-settings-check.";
    SandboxSetup setup;
    setup.settings = kSatisfied;
    setup.prepare =
        "setsid /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 "
        "</dev/null >/dev/null 2>&1 &\n"
        "pid=$!\nsleep 0.2\necho $pid > \"$log/pid\"\n"
        "start=$(sed 's/.*) //' /proc/$pid/stat | cut -d' ' -f20)\n"
        "cd /etc\n"
        "p=" +
        prefix +
        "$pid\n"
        "echo x > $p.1.Grabbd\n"
        "echo x > $p.$start.Livrun\n"
        "echo x > $p.0.Oldrun\n"
        "touch -d '-10 minutes' $p.0.Oldrun\n"
        "echo x > $p.0.Newrun\n";
    setup.inspect =
        "pid=$(cat \"$log/pid\")\ncd /etc\n"
        "ls -A | grep sysctl-settings-check | sed -e \"s/\\.$pid\\./.HELD./\" "
        "-e \"s/\\.[0-9]*\\.Livrun/.START.Livrun/\" | LC_ALL=C sort >> \"$log/notes\"\n"
        "kill $pid";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "0");
    EXPECT_EQ(run.notes, prefix + "HELD.0.Newrun\n" + prefix + "HELD.START.Livrun\n");
    EXPECT_EQ(std::regex_replace(run.errorOutput, std::regex("\\.[0-9]+\\."), ".HELD."),
              "sysctl-settings-check: removed /etc/" + prefix +
                  "HELD.0.Oldrun, left by a run that is gone\n"
                  "sysctl-settings-check: removed /etc/" +
                  prefix + "HELD.1.Grabbd, left by a run that is gone\n");
}

TEST(SafeInstallTest, LockOnEtcHeldByAnotherDoesNotDelayARun) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.holdEtcLock = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_LT(run.runs[0].seconds, 5.0);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

}  // namespace
