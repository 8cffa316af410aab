// Installing the new file, end to end: whatever fails or is killed, and
// whatever another user prepared, /etc/sysctl.conf holds its old content or
// the new one, and nothing of the run is left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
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
    EXPECT_TRUE(startsWith(run.output, kWriteError + "Can't copy file, status: 1\n"));
    EXPECT_TRUE(run.settings == before) << "the old file is kept byte for byte";
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty());
}

// A tool killed half-way through, by itself: whatever it did stays outside
// the settings file, or is the whole new file.
struct KilledToolCase {
    const char* name;
    const char* tool;
    std::string body;
    std::string message;
    bool installed;
};

void PrintTo(const KilledToolCase& c, std::ostream* out) { *out << c.name; }

class KilledToolTest : public testing::TestWithParam<KilledToolCase> {};

TEST_P(KilledToolTest, LeavesOldOrNewFileAndSaysWhich) {
    const KilledToolCase& c = GetParam();
    const std::size_t size = 1 << 20;
    SandboxSetup setup;
    setup.settings = largeBefore(size);
    setup.toolBodies = {{c.tool, c.body}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, c.installed ? 1 : 2);
    EXPECT_TRUE(startsWith(run.output, c.message)) << run.output;
    if (c.installed) {
        EXPECT_EQ(run.output, "1");
    }
    EXPECT_TRUE(run.settings == (c.installed ? largeAfter(size) : largeBefore(size)));
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, KilledToolTest,
    testing::Values(
        KilledToolCase{"WriteHalfWay", "dd",
                       "/usr/bin/head -c $((1 << 19)) > \"${1#of=}\"\nkill -KILL $$",
                       kWriteError + "Can't copy file, status: 137\n", false},
        KilledToolCase{"MoveBeforeRenaming", "mv", "kill -KILL $$",
                       kWriteError + "Can't move file into place, status: 137\n", false},
        KilledToolCase{"MoveAfterRenaming", "mv", "\"$real\" \"$@\"\nkill -KILL $$", "1", true}),
    [](const testing::TestParamInfo<KilledToolCase>& info) { return info.param.name; });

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

// Root's dd creates the staged copy with the file's own mode, never more
// open, whatever the caller's umask: two programs install it, and a
// protected file is never readable by others on its way.
TEST(SafeInstallTest, StagedCopyHasTheFinalModeFromTheStart) {
    for (const mode_t mode : {0600, 0640, 0644}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.settingsMode = mode;
        setup.umask = 0;
        setup.toolBodies = {{"dd",
                             "\"$real\" \"$@\"; s=$?\n"
                             "/usr/bin/stat -c '%a %u %g' \"${1#of=}\" >> \"$log/notes\"\nexit $s"}};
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
// nobody may not open it to flush it. The run says so rather than claim it.
TEST(SafeInstallTest, CopyTheUserCannotOpenIsNotCalledFlushed) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.prepare = "chgrp nogroup /etc/sysctl.conf\nchmod 640 /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, kWriteError +
                              "Can't flush the new file to disk as this user, errno: 13; the new "
                              "file is in place but may not survive a power cut\n");
    EXPECT_EQ(run.exitStatus, 2);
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
    EXPECT_EQ(run.commands,
              (std::vector<std::string>{
                  "0 dd of=/etc/sysctl.d/.sysctl.conf.sysctl-settings-check.PID.XXXXXX bs=65536",
                  "0 mv -f /etc/sysctl.d/.sysctl.conf.sysctl-settings-check.PID.XXXXXX /etc/sysctl.d/shm.conf"}));
}

TEST(SafeInstallTest, RelativeLinkToNoFileYetCreatesItsTarget) {
    SandboxSetup setup;
    setup.linkTo = "sysctl.d/../sysctl.d/shm.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settingsLink, "sysctl.d/../sysctl.d/shm.conf");
    EXPECT_EQ(run.commands, (std::vector<std::string>{
                                "0 dd of=/etc/sysctl.d/.sysctl.conf.sysctl-settings-check.PID.XXXXXX bs=65536",
                                "0 ln /etc/sysctl.d/.sysctl.conf.sysctl-settings-check.PID.XXXXXX /etc/sysctl.d/shm.conf",
                                "0 rm -f /etc/sysctl.d/.sysctl.conf.sysctl-settings-check.PID.XXXXXX"}));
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
    EXPECT_LT(run.runs[0].maxResidentKiB, 64 << 10);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    testing::Values(NotAFileCase{"Fifo", [](SandboxSetup& s) { s.settingsIsFifo = true; }},
                    NotAFileCase{"DevNull", [](SandboxSetup& s) { s.linkTo = "/dev/null"; }},
                    NotAFileCase{"DevZero", [](SandboxSetup& s) { s.linkTo = "/dev/zero"; }}),
    [](const testing::TestParamInfo<NotAFileCase>& info) { return info.param.name; });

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
