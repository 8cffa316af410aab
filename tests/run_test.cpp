// The built tool, run end to end in a sandbox of its own (see sandbox.h).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

// Whether text is expected, where <errno> in it stands for any number.
bool matchesMessages(const std::string& text, const std::string& expected) {
    // Matches each character with a special meaning in a regex. The angle brackets are not among
    // them, so <errno> comes through the escaping whole and can still be found by the replacement
    // after it.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement text, $& stands for the matched character, so "(Operation" becomes
    // "\(Operation" and a full stop matches only a full stop.
    const std::string literal = std::regex_replace(expected, special, "\\$&");
    // Has to come after the escaping. Put in earlier, the brackets and plus sign of the number
    // pattern would be escaped too and match only themselves. The optional minus lets -1 count as
    // a number.
    const std::string pattern = std::regex_replace(literal, std::regex("<errno>"), "-?[0-9]+");
    // regex_match wants the whole text to fit, so an extra message before or after the expected
    // ones fails the test.
    return std::regex_match(text, std::regex(pattern));
}

// One settings file and what becomes of it. The last character of output must be a digit: the test
// takes both the exit status and the expected commands from it.
struct RewriteCase {
    const char* name;
    std::string before;
    std::string output;
    std::string after;
};

// GoogleTest finds this overload by the type of its argument and prints the case's name in a
// failure, in place of the raw bytes of the struct.
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewriteTest : public testing::TestWithParam<RewriteCase> {};

// Runs the tool twice on one file. The first run has to produce the expected text, and the second
// has to accept it: a rewrite the tool would want to change again fails here.
TEST_P(RewriteTest, AsRoot) {
    const RewriteCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.before;
    setup.runs = 2;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    // The printed digit and the exit status have to agree: for "1", the last character is taken
    // and read as 1.
    EXPECT_EQ(run.exitStatus, std::stoi(c.output.substr(c.output.size() - 1)));
    EXPECT_EQ(run.runs[1].output, "0") << "a second run finds nothing to change";
    EXPECT_EQ(run.runs[1].exitStatus, 0);
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(run.settingsMode, 0644u);
    // A file that already meets the minimums must lead to no command at all, so a "0" case expects
    // an empty list.
    EXPECT_EQ(run.commands, c.output.back() == '1' ? kRootInstall : std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty()) << "the temporary file is removed";
}

// RaisesLowKeepsHigh in numbers: shmmni goes from 128 to 256, shmseg stays at 128 because it is
// above 64, and abc and -1 give way to the minimums. The settings come first, sorted by name and
// in plain form, then the other lines byte for byte, with their \r\n and the missing last newline.
// The upper-case name is one of those other lines. HugeValueSaturates ends at 9223372036854759424,
// which is 2^63 - 16384, the largest multiple of 16384 a signed 64-bit number holds. In
// OnlyWrittenFormIsKept, 0x80 is written as 128 and its trailing comment goes.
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
                                "kern.sysv.shmmax=9223372036854759424\n"
                                "kern.sysv.shmmin=1\n"
                                "kern.sysv.shmmni=256\n"
                                "kern.sysv.shmseg=64\n"},
                    RewriteCase{"OnlyWrittenFormIsKept",
                                "kern.sysv.shmseg=0x80 # large\nkern.sysv.shmmni=1\n", "1",
                                "kern.sysv.shmall=65536\n"
                                "kern.sysv.shmmax=33554432\n"
                                "kern.sysv.shmmin=1\n"
                                "kern.sysv.shmmni=256\n"
                                "kern.sysv.shmseg=128\n"}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// Values in the forms the system reads: whether the file has to change, and
// what a rewrite writes. A quoted number counts, but sets nothing at boot.
struct ValueCase {
    // The text put after "kern.sysv.shmseg=", with its quotes and spaces.
    std::string value;
    std::string output;
    // The number a rewrite has to leave for shmseg. It is not looked at when output is "0", so
    // those cases hold 0 here.
    long long written;
};

// Puts each value through --check and then through a run, so that the two cannot come to read a
// value differently.
TEST(ValueTest, ShmsegIsReadAsTheSystemReadsIt) {
    // These four already meet their minimums, so the shmseg line alone decides whether the file
    // has to change.
    const std::string others =
        "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
        "kern.sysv.shmmni=256\n";
    // A leading 0 means octal: 070 is 56 and falls below 64, while 0100 is exactly 64 and is
    // enough. 0128 has a digit that octal lacks and must not pass as decimal 128. The quoted
    // 2147483647 is large enough, yet the file still changes, because the number has to be written
    // without its quotes.
    const ValueCase cases[] = {
        {"0x7fffffff", "0", 0},
        {"0X20", "1", 64},
        {"070", "1", 64},
        {"0128", "1", 64},
        {"\"2147483647\"", "1", 2147483647},
        {"'64'", "1", 64},
        {"\" 64 \"", "1", 64},
        {"-0x10", "1", 64},
        {"abc", "1", 64},
        {"0x", "1", 64},
        {"0x40", "0", 0},
        {"0100", "0", 0},
    };
    for (const ValueCase& c : cases) {
        SandboxSetup setup;
        setup.arguments = {"--check"};
        setup.settings = others + "kern.sysv.shmseg=" + c.value + "\n";
        RUN_IN_SANDBOX(checked, setup);
        // Only the last character is compared, since --check prints its list ahead of the digit.
        EXPECT_EQ(checked.output.back(), c.output.back()) << c.value;
        // The same setup then serves a plain run, so both commands start from identical bytes.
        setup.arguments.clear();
        RUN_IN_SANDBOX(run, setup);
        EXPECT_EQ(run.output, c.output) << c.value;
        // With "0" the file must stay as it was written, so 0x40 is not turned into 64. Otherwise
        // the shmseg line is expected last, which is its place in the sorted order.
        EXPECT_EQ(run.settings,
                  c.output == "0" ? *setup.settings
                                  : others + "kern.sysv.shmseg=" + std::to_string(c.written) + "\n")
            << c.value;
    }
}

TEST(ValueTest, LargerValuesInOtherFormsSurviveARewrite) {
    SandboxSetup setup;
    // Each value is above its minimum only if its form is understood: 0x100000000 is 4294967296,
    // the quoted 131072 is twice 65536, and octal 01000 is 512. Read as plain decimal, 01000 would
    // come out as 1000. The two settings left out here have to be added by the same rewrite.
    setup.settings =
        "kern.sysv.shmmax=0x100000000\nkern.sysv.shmall='131072'\nkern.sysv.shmmni=01000\n";
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings,
              "kern.sysv.shmall=131072\nkern.sysv.shmmax=4294967296\nkern.sysv.shmmin=1\n"
              "kern.sysv.shmmni=512\nkern.sysv.shmseg=64\n");
}

// Words without a leading dash do not stop the tool, not even "check", which is close to an
// option. They are named on standard error, so standard output still holds nothing but the digit.
TEST(RunTest, ArgumentsThatAreNoOptionsAreIgnored) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.arguments = {"/", "/Volumes/Macintosh HD", "check", "1"};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    // The notices come in the order of the arguments and before the list of changes. The
    // comparison is exact, so any further message fails.
    EXPECT_EQ(run.errorOutput,
              "ignoring argument '/'\n"
              "ignoring argument '/Volumes/Macintosh HD'\n"
              "ignoring argument 'check'\n"
              "ignoring argument '1'\n"
              "kern.sysv.shmseg: missing -> 64\n");

    // With nothing to change, the notice about the argument still appears, and it is then the only
    // message.
    setup.settings = kSatisfied;
    setup.arguments = {"check"};
    RUN_IN_SANDBOX(unchanged, setup);
    EXPECT_EQ(unchanged.output, "0");
    EXPECT_EQ(unchanged.exitStatus, 0);
    EXPECT_EQ(unchanged.errorOutput, "ignoring argument 'check'\n");
}

// A typo of --check must not rewrite every Mac a policy reaches.
TEST(RunTest, UnknownOptionChangesNothingAndExits64) {
    // Near misses of real options, such as --check=yes and -V, are refused like plain unknown
    // ones, and so are a lone "-" and "--".
    for (const char* option :
         {"-n", "--dry-run", "-c", "--check=yes", "-V", "--verbose", "-", "--"}) {
        // As nobody, the file is unreadable without help and sudo would grant the rights. A tool
        // that looked at the file before its options would therefore leave a trace in the commands
        // or the mode.
        for (const bool asNobody : {false, true}) {
            SandboxSetup setup;
            setup.settings = kNeedsShmseg;
            setup.settingsMode = asNobody ? 0600 : 0644;
            setup.asNobody = asNobody;
            setup.sudoRights = asNobody;
            setup.arguments = {option};
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(option);
            SCOPED_TRACE(describe(run));
            // Differs from the 0, 1, 2 and 3 that the other tests expect, so a caller can tell a
            // mistyped option from an outcome of the file.
            EXPECT_EQ(run.exitStatus, 64);
            EXPECT_EQ(run.output, "");
            // Takes the first line with its newline. If there is no newline, npos + 1 wraps to 0,
            // the text is empty and the comparison fails.
            EXPECT_EQ(run.errorOutput.substr(0, run.errorOutput.find('\n') + 1),
                      "unknown option: " + std::string(option) + "\n");
            EXPECT_NE(run.errorOutput.find("usage: sysctl-settings-check [--check | --now]"),
                      std::string::npos);
            EXPECT_TRUE(run.settings == kNeedsShmseg) << "byte for byte";
            // For nobody this shows that the 0600 file was not made readable on the way.
            EXPECT_EQ(run.settingsMode, setup.settingsMode);
            EXPECT_EQ(run.commands, std::vector<std::string>{});
        }
    }
}

// Values the kernel would refuse at boot, keeping its small defaults.
TEST(RunTest, KernelRulesAreAppliedAndExplained) {
    SandboxSetup setup;
    // shmmax is one above 33554432, which is 2048 * 16384, so it goes up to 2049 * 16384 =
    // 33570816 and the requested size still fits. shmall is over the limit of 2147483647 and falls
    // back to its minimum, 65536. shmmni sits exactly on that limit and is kept.
    setup.settings =
        "kern.sysv.shmmax=33554433\nkern.sysv.shmall=4294967296\nkern.sysv.shmmni=2147483647\n"
        "kern.sysv.shmseg=64\nkern.sysv.shmmin=1\n";
    setup.arguments = {"--check"};
    RUN_IN_SANDBOX(checked, setup);
    // With the same reasons as a run gives.
    EXPECT_EQ(checked.output,
              "kern.sysv.shmall: 4294967296 -> 65536\nkern.sysv.shmmax: 33554433 -> 33570816\n"
              "kern.sysv.shmall=4294967296 is above 2147483647, which the kernel refuses; written "
              "as 65536\n"
              "kern.sysv.shmmax=33554433 is not a multiple of 16384, which the kernel requires; "
              "written as 33570816\n"
              "kern.sysv.shmmni: 4096 running, 2147483647 after restart\n" +
                  kBuiltInMinimums + "1");
    // From here on the same file gets a plain run, which gives the reasons on standard error,
    // where --check put them on standard output.
    setup.arguments.clear();
    setup.runs = 2;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.errorOutput,
              "kern.sysv.shmall: 4294967296 -> 65536\nkern.sysv.shmmax: 33554433 -> 33570816\n"
              "kern.sysv.shmall=4294967296 is above 2147483647, which the kernel refuses; written "
              "as 65536\n"
              "kern.sysv.shmmax=33554433 is not a multiple of 16384, which the kernel requires; "
              "written as 33570816\n");
    EXPECT_EQ(run.runs[1].errorOutput, "") << "a run that changes nothing logs nothing";
    EXPECT_EQ(run.runs[1].output, "0");
    // shmmni, shmseg and shmmin break no rule and keep their values, although the rewrite puts all
    // five lines in sorted order.
    EXPECT_EQ(run.settings,
              "kern.sysv.shmall=65536\nkern.sysv.shmmax=33570816\nkern.sysv.shmmin=1\n"
              "kern.sysv.shmmni=2147483647\nkern.sysv.shmseg=64\n");
}

// The setup names no settings, so the tool starts without a file. It has to create one that its
// own second run accepts unchanged.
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
    // Creating the file is held to a command list of its own, not to the one for a rewrite.
    EXPECT_EQ(run.commands, kRootCreation);
    EXPECT_TRUE(run.tmp.empty()) << "a creation leaves nothing behind";
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

// The mode is the administrator's choice and survives a rewrite, but the owner does not: the file
// must end up with root, whoever had it before.
TEST(RunTest, RewriteKeepsModeAndSetsOwner) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    // Not 0644, so a rewrite that used the mode of a newly created file would show.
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

TEST(RunTest, CreatedFileIs0644WhateverTheUmask) {
    // The two masks catch opposite mistakes. Under 077, a file created with 0644 comes out as 0600
    // unless the mode is set afterwards. Under 0, a file created with wider rights would keep
    // them.
    for (const mode_t umask : {0, 077}) {
        SandboxSetup setup;
        setup.umask = umask;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.settingsMode, 0644u) << "umask " << umask;
    }
}

// As the unprivileged user nobody, rights come only from sudo.
struct UnprivilegedCase {
    const char* name;
    std::string before;
    mode_t mode;
    // Whether sudo grants the request. With false, the request is still made and shows up in
    // commands.
    bool sudoRights;
    std::string output;
    // Held apart from output, because a refusal ends in a message or a newline and not in a lone
    // digit.
    int exitStatus;
    std::string after;
    // Differs from mode where a protected file was made readable, which lasts after the run.
    mode_t modeAfter;
    std::vector<std::string> commands;
};

void PrintTo(const UnprivilegedCase& c, std::ostream* out) { *out << c.name; }

class UnprivilegedRunTest : public testing::TestWithParam<UnprivilegedCase> {};

TEST_P(UnprivilegedRunTest, AsNobody) {
    const UnprivilegedCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.before;
    setup.settingsMode = c.mode;
    setup.sudoRights = c.sudoRights;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(run.settingsMode, c.modeAfter);
    EXPECT_EQ(run.commands, c.commands);
    EXPECT_TRUE(run.tmp.empty());
}

// Expected on standard output ahead of the result, in the cases where nobody may not read the
// file.
const std::string kElevating = "errno = EACCES reading file, elevating privileges\n";

// Rights are asked for only when needed: not at all for a readable file that is already right, and
// otherwise once. A protected file is asked for with --make-readable and ends up as 0644 even if
// its text needs no change. The same authorization also covers the rewrite. After a refusal, both
// the text and the 0600 mode are as before.
INSTANTIATE_TEST_SUITE_P(
    Rights, UnprivilegedRunTest,
    testing::Values(
        UnprivilegedCase{
            "NoChangeNeedsNoRights", kSatisfied, 0644, false, "0", 0, kSatisfied, 0644, {}},
        UnprivilegedCase{"ChangeRefused",
                         kNeedsShmseg,
                         0644,
                         false,
                         kDenied + "getAuthorization() failed, returning exit code: 3",
                         3,
                         kNeedsShmseg,
                         0644,
                         {kAskedForRights}},
        UnprivilegedCase{"ProtectedFileRefused",
                         kNeedsShmseg,
                         0600,
                         false,
                         kElevating + kDenied + "authRef failed, returning: 3\n",
                         3,
                         kNeedsShmseg,
                         0600,
                         {kAskedForRights + " --make-readable"}},
        UnprivilegedCase{"ProtectedFileNeedingNoChange",
                         kSatisfied,
                         0600,
                         true,
                         kElevating + "0",
                         0,
                         kSatisfied,
                         0644,
                         {kAskedForRights + " --make-readable"}},
        UnprivilegedCase{"ProtectedFileRewrittenAfterOneAuthorization",
                         kNeedsShmseg,
                         0600,
                         true,
                         kElevating + "1",
                         1,
                         kNeedsShmsegRewritten,
                         0644,
                         {kAskedForRights + " --make-readable"}}),
    [](const testing::TestParamInfo<UnprivilegedCase>& info) { return info.param.name; });

TEST(UnprivilegedCreationTest, RefusedCreatesNothingAnywhere) {
    SandboxSetup setup;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    // The number at the end of the message is left open, so the test holds whichever errno the
    // refused creation reports.
    EXPECT_TRUE(matchesMessages(
        run.output,
        kDenied +
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: <errno>\n"));
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_FALSE(run.settings.has_value());
    // One request and no second try. It has no --make-readable, since there is no file to open up.
    EXPECT_EQ(run.commands, std::vector<std::string>{kAskedForRights});
    EXPECT_TRUE(run.tmp.empty());
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

// Failures must never be reported as success, nor lose a byte of the old file.
struct FailureCase {
    const char* name;
    // Changes the default setup into the failing one. It runs before the sandbox starts.
    std::function<void(SandboxSetup&)> arrange;
    std::string output;  // <errno> stands for any number
    int exitStatus;
    // Empty when no settings text may exist afterwards, either because creation failed or because
    // a directory stands in the file's place.
    std::optional<std::string> after;
    std::vector<std::string> commands;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

// Checks the message and status, and also that the old text is intact and no copy stays behind in
// the temporary directory or in /etc.
TEST_P(FailureTest, IsReportedAndLosesNothing) {
    const FailureCase& c = GetParam();
    SandboxSetup setup;
    c.arrange(setup);
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_TRUE(matchesMessages(maskTempName(run.output), c.output)) << "expected: " << c.output;
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.settings, c.after);
    // A directory in the file's place must still be there, not removed or replaced by a new file.
    EXPECT_EQ(run.settingsIsDirectory, setup.settingsIsDirectory);
    EXPECT_EQ(run.commands, c.commands);
    EXPECT_TRUE(run.tmp.empty());
    for (const std::string& path : run.etcChanges) {
        // The dot at the end of "sysctl.conf." matters: it matches a copy with a suffix next to
        // the file, but not sysctl.conf itself.
        EXPECT_EQ(path.find("sysctl.conf."), std::string::npos) << "left behind: " << path;
    }
}

// One step of root's install fails: the copy is removed and the file left
// alone. The owner is set only where the new file does not get it from the
// start (a directory that hands its group down), the mode only where
// creation cannot give it (a sticky bit).
FailureCase stepFails(const char* name, const std::string& fault, const std::string& output,
                      bool creation = false) {
    // The function stored in the case runs long after this call has returned, so fault and
    // creation are captured by value. Captured by reference, they would dangle.
    return {name,
            [fault, creation](SandboxSetup& s) {
                // Without settings the tool takes the path that creates the file, which is why the
                // expected text further down is then nullopt.
                if (!creation) s.settings = kNeedsShmseg;
                injectFault(s, fault);
                // On a directory with the set-group-ID bit, a new file gets the directory's group,
                // here nogroup. The tool then has to call fchown, and the fault has something to
                // hit.
                if (fault.starts_with("fchown")) s.prepare = "chgrp nogroup /etc\nchmod g+s /etc";
                if (fault.starts_with("fchmod")) s.settingsMode = 01644;
            },
            output,
            2,
            creation ? std::nullopt : std::optional<std::string>(kNeedsShmseg),
            {}};
}

// The number in a fault is the errno that the message has to show: write=28 ends in "errno: 28".
// FailedCopy reports one cause in three messages, each with the same 30. The rewrite fails at
// rename but the creation at link, which refuses a name that already exists where rename would
// replace it. Each of these failures exits with 2, apart from the 3 of a refused authorization.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureTest,
    testing::Values(
        FailureCase{"FailedCopy",
                    [](SandboxSetup& s) {
                        s.settings = kNeedsShmseg;
                        s.readOnlyEtc = true;
                    },
                    kWriteError + "opening temp sysctl file errno 30\n" + kWriteError +
                        "Can't copy file due to errno: 30\n " + kWriteError +
                        "Can't change ownership due to errno: 30\n",
                    2,
                    kNeedsShmseg,
                    {}},
        FailureCase{"FailedCreationCopy",
                    [](SandboxSetup& s) { s.readOnlyEtc = true; },
                    kCreateError + "Error writing to file: 30\n",
                    2,
                    std::nullopt,
                    {}},
        stepFails("FailedWrite", "write=28",
                  kWriteError + "Can't copy file due to errno: 28\n " + kWriteError +
                      "Can't change ownership due to errno: 28\n"),
        stepFails("FailedCreationWrite", "write=28", kCreateError + "Error writing to file: 28\n",
                  true),
        stepFails("FailedOwnerChange", "fchown=1",
                  kWriteError + "Can't change ownership due to errno: 1\n"),
        stepFails("FailedModeChange", "fchmod=1",
                  kWriteError + "Can't set permissions, errno: 1 (Operation not permitted)\n"),
        stepFails("FailedFlush", "fsync=5",
                  kWriteError +
                      "Can't flush the new file to disk, errno: 5 (Input/output error)\n"),
        stepFails("FailedMove", "rename=5",
                  kWriteError + "Can't move file into place, errno: 5 (Input/output error)\n"),
        // An errno from the rename never reads as a concurrent edit.
        stepFails("MoveFailingWithStaleHandle", "rename=116",
                  kWriteError + "Can't move file into place, errno: 116 (Stale file handle)\n"),
        stepFails("FailedCreationLink", "link=5", kCreateError + "Error changing ownership: 5\n",
                  true),
        FailureCase{"UnreadableFile",
                    [](SandboxSetup& s) { s.settingsIsDirectory = true; },
                    kReadError,
                    2,
                    std::nullopt,
                    {}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace

namespace {

// --check reads as a run reads and changes nothing, whatever it finds.
struct CheckCase {
    const char* name;
    // Runs after --check has been set and fills in the file, its mode and the user.
    std::function<void(SandboxSetup&)> arrange;
    std::string output;
    int exitStatus;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CheckOptionTest : public testing::TestWithParam<CheckCase> {};

// Holds --check to its promise for a good file, a poor one, a missing one and ones it cannot read:
// no command, no temporary file and the same text as before.
TEST_P(CheckOptionTest, ListsWhatARunWouldChangeAndChangesNothing) {
    const CheckCase& c = GetParam();
    SandboxSetup setup;
    setup.arguments = {"--check"};
    c.arrange(setup);
    // Copied after arrange has filled in the setup, so it holds the text the tool starts from.
    const std::optional<std::string> before = setup.settings;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    // A FIFO holds no stored text that could be compared before and after.
    if (!setup.settingsIsFifo) {
        EXPECT_EQ(run.settings, before);
    }
    EXPECT_EQ(run.commands, std::vector<std::string>{});
    EXPECT_TRUE(run.tmp.empty());
}

// In NeedsChanges, shmseg=0x80 is 128 and above 64, so it is not listed, and the check works as
// nobody. A missing file counts as a needed change and gives 1, not the 2 of a read error. In
// ProtectedFile sudo would grant the rights, but a check must not ask for them. Opening a FIFO to
// read normally waits for a writer, so that case also shows that the check does not hang.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckOptionTest,
    testing::Values(CheckCase{"Compliant", [](SandboxSetup& s) { s.settings = kSatisfied; },
                              kBuiltInMinimums + "0", 0},
                    CheckCase{"NeedsChanges",
                              [](SandboxSetup& s) {
                                  s.settings =
                                      "kern.sysv.shmmni=128\nkern.sysv.shmseg=0x80\n# kept\n";
                                  s.asNobody = true;
                              },
                              "kern.sysv.shmall: missing -> 65536\n"
                              "kern.sysv.shmmax: missing -> 33554432\n"
                              "kern.sysv.shmmin: missing -> 1\n"
                              "kern.sysv.shmmni: 128 -> 256\n" +
                                  kBuiltInMinimums + "1",
                              1},
                    CheckCase{"MissingFile", [](SandboxSetup&) {},
                              "/etc/sysctl.conf: missing\n"
                              "kern.sysv.shmall: missing -> 65536\n"
                              "kern.sysv.shmmax: missing -> 33554432\n"
                              "kern.sysv.shmmin: missing -> 1\n"
                              "kern.sysv.shmmni: missing -> 256\n"
                              "kern.sysv.shmseg: missing -> 64\n" +
                                  kBuiltInMinimums + "1",
                              1},
                    CheckCase{"ProtectedFile",
                              [](SandboxSetup& s) {
                                  s.settings = kNeedsShmseg;
                                  s.settingsMode = 0600;
                                  s.asNobody = true;
                                  s.sudoRights = true;
                              },
                              kReadError, 2},
                    CheckCase{"Fifo", [](SandboxSetup& s) { s.settingsIsFifo = true; }, kReadError,
                              2}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// After the reader's message, standard error says why the file could not be
// read, and what to run when rights are missing.
TEST(CheckOptionTest, SaysWhyTheFileCannotBeRead) {
    // Standard output is the same in all four cases; what tells them apart is standard error. The
    // advice to use sudo belongs to the permission error alone, as more rights would not turn a
    // directory or a FIFO into a file.
    const struct {
        const char* name;
        std::function<void(SandboxSetup&)> setUp;
        std::vector<std::string> arguments;
        std::string errorOutput;
    } cases[] = {
        {"protected, a user's check",
         [](SandboxSetup& s) {
             s.settings = kNeedsShmseg;
             s.settingsMode = 0600;
             s.asNobody = true;
         },
         {"--check"},
         "/etc/sysctl.conf: Permission denied; run it with sudo\n"},
        {"a directory, checked",
         [](SandboxSetup& s) { s.settingsIsDirectory = true; },
         {"--check"},
         "/etc/sysctl.conf: Is a directory\n"},
        {"a directory, run",
         [](SandboxSetup& s) { s.settingsIsDirectory = true; },
         {},
         "/etc/sysctl.conf: Is a directory\n"},
        {"a FIFO",
         [](SandboxSetup& s) { s.settingsIsFifo = true; },
         {"--check"},
         "/etc/sysctl.conf: not a regular file\n"},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        c.setUp(setup);
        setup.arguments = c.arguments;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.output, kReadError);
        EXPECT_EQ(run.errorOutput, c.errorOutput);
        EXPECT_EQ(run.exitStatus, 2);
    }
}

// The running kernel's values, in an IPC namespace of the sandbox's own:
// lower ones are shown, with what the file gives after a restart; the digit
// and status still speak of the file alone.
TEST(CheckOptionTest, ShowsRunningValuesLowerThanTheFile) {
    struct {
        const char* name;
        std::string settings;
        // Keyed by the name without "kern.sysv.". A name left out keeps the value the sandbox's
        // kernel starts with.
        std::map<std::string, std::string> running;
        std::string output;
    } const cases[] = {
        {"low, file compliant",
         kSatisfied,
         {{"shmmax", "4194304"}, {"shmall", "1024"}, {"shmmni", "32"}},
         "kern.sysv.shmall: 1024 running, 65536 after restart\n"
         "kern.sysv.shmmax: 4194304 running, 33554432 after restart\n"
         "kern.sysv.shmmni: 32 running, 256 after restart\n" +
             kBuiltInMinimums + "0"},
        {"low, file needs a change",
         "kern.sysv.shmmax=67108864\n",
         {{"shmmax", "33554432"}, {"shmall", "65536"}},
         "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmin: missing -> 1\n"
         "kern.sysv.shmmni: missing -> 256\nkern.sysv.shmseg: missing -> 64\n"
         "kern.sysv.shmmax: 33554432 running, 67108864 after restart\n" +
             kBuiltInMinimums + "1"},
        {"equal",
         kSatisfied,
         {{"shmmax", "33554432"}, {"shmall", "65536"}, {"shmmni", "256"}},
         kBuiltInMinimums + "0"},
        {"Linux's defaults, above 2^63", kSatisfied, {}, kBuiltInMinimums + "0"},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        setup.settings = c.settings;
        setup.kernelValues = c.running;
        setup.arguments = {"--check"};
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.output, c.output);
        // Turns the last digit into a number, '1' - '0' = 1. In the first case the kernel's values
        // are low but the status stays 0, because the file is in order.
        EXPECT_EQ(run.exitStatus, c.output.back() - '0');
    }
}

TEST(OptionTest, HelpAndVersionAnswerAndChangeNothing) {
    struct {
        std::vector<std::string> arguments;
        std::string outputStart;
    } const cases[] = {
        {{"-h"}, "usage: sysctl-settings-check [--check | --now]\n"},
        {{"--check", "--help"}, "usage: sysctl-settings-check [--check | --now]\n"},
        {{"--version"}, std::string(SYSCTL_VERSION) + "\n"},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        // This file needs a change, so a tool that went on after its answer would show up in the
        // text or the commands, or by a status of 1.
        setup.settings = kNeedsShmseg;
        setup.arguments = c.arguments;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        // Only the start is compared, so the help may go on after its usage line. The newline at
        // the end of outputStart still makes sure that the first line is complete.
        EXPECT_EQ(run.output.substr(0, c.outputStart.size()), c.outputStart);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.settings, kNeedsShmseg);
        EXPECT_EQ(run.commands, std::vector<std::string>{});
    }
}

}  // namespace
