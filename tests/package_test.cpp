// What a Mac administrator installs: the package, built here from the
// universal binary and read back by our own reader, which must also catch a
// damaged one; the Homebrew formula, the CI workflow, and a release that two
// builds of one commit make byte for byte the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "program.h"
#include "sandbox.h"
#include "scoped_temp_dir.h"

namespace {

const std::string kSource = SYSCTL_SOURCE_DIR;
const std::string kUniversal = kSource + "/build-macos/sysctl-settings-check";
// The arm64 build alone, packaged by one test so that the reader has something to refuse. SetUp
// looks for kUniversal and not for this one.
const std::string kThin = kSource + "/build-macos/aarch64/sysctl-settings-check";

// The size test must come first: with a text shorter than end the unsigned subtraction would wrap
// round to a huge position, and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class PackageTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use dir without
    // checking it again.
    void SetUp() override {
        if (access(kUniversal.c_str(), R_OK) != 0) {
            SKIP_OR_FAIL_IN_CI("no universal binary: run scripts/macos-check first");
        }
        ASSERT_TRUE(dir.ok());
    }

    // Builds the package from binary; returns its path, or "" on failure.
    std::string package(const std::string& binary, const std::string& name) {
        const std::string path = dir.file(name);
        std::string output;
        // The failure is an EXPECT because an ASSERT cannot return from a function that returns a
        // string. A caller must therefore test the path for "" before it goes on, and the script's
        // own output explains the failure.
        const int status =
            runProgram({"bash", kSource + "/scripts/package", binary, path}, &output);
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? path : "";
    }

    // Passes on the reader's exit status without judging it, since some tests want 0 and others
    // want 1. The report comes back through output.
    static int check(const std::string& path, std::string& output) {
        return runProgram({"python3", kSource + "/scripts/pkg-check", path}, &output);
    }

    // gtest makes a new fixture for each test, so packages of different tests never share a
    // directory.
    ScopedTempDir dir{SYSCTL_TEST_WORK_DIR};
};

TEST_F(PackageTest, IsReadBackSound) {
    const std::string path = package(kUniversal, "sysctl-settings-check.pkg");
    ASSERT_FALSE(path.empty());
    std::string output;
    EXPECT_EQ(check(path, output), 0) << output;
    EXPECT_TRUE(endsWith(output, "is a sound package\n")) << output;
    // Each line is searched for anywhere in the report, so the order of the checks and further
    // lines between them do not matter. The newline in each string pins the end of the line: a
    // longer value would not match.
    for (const char* line :
         {"ok: nothing trails the heap (0 bytes past its end)\n",
          "ok: ./usr/local/quorvane/bin: mode 40755, root:wheel\n",
          "ok: ./usr/local/quorvane/bin/sysctl-settings-check: mode 100755, root:wheel\n",
          "ok: ./Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist: mode 100644, "
          "root:wheel\n",
          "ok: daemon: runs /usr/local/quorvane/bin/sysctl-settings-check --daemon itself, "
          "with no shell\n",
          "ok: daemon: launchd opens no log for it; the tool opens its own\n",
          "ok: daemon: runs again when /Library/Managed "
          "Preferences/com.quorvane.sysctl-settings-check.plist changes\n",
          "ok: nothing in a directory Homebrew gives its user\n",
          "ok: Scripts holds the postinstall, root:wheel 0755, and the check it reads\n",
          "ok: ./usr/local/quorvane/share/man/man8/sysctl-settings-check.8: Bom checksum\n",
          "ok: hostArchitectures x86_64,arm64\n", "ok: arm64 slice: code signature\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
}

// Bytes changed after the build, each where one check must see it.
void flipByteAt(std::string& bytes, std::size_t at) { bytes[at] = static_cast<char>(~bytes[at]); }

// Reads bytes 8 to 15 as a big-endian length, and adds the 28 bytes before the packed table of
// contents. With 0x10 and 0x20 as the last two bytes and zeros before them, packed is 4128 and the
// heap starts at 4156. The cast keeps a byte above 127 from being sign-extended over the higher
// bits. The string must hold at least 16 bytes.
std::size_t heapStart(const std::string& bytes) {
    std::size_t packed = 0;
    for (int i = 8; i < 16; ++i) packed = packed << 8 | static_cast<unsigned char>(bytes[i]);
    return 28 + packed;
}

TEST_F(PackageTest, ReaderCatchesDamage) {
    const std::string path = package(kUniversal, "sound.pkg");
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct {
        const char* name;
        std::function<void(std::string&)> damage;
        // The line the report must end with, so the reader has to stop at the failed check.
        std::string failure;
    } const cases[] = {
        {"a trailing byte", [](std::string& b) { b += '\0'; },
         "FAILED: nothing trails the heap (1 bytes past its end)\n"},
        {"the table's checksum", [](std::string& b) { flipByteAt(b, heapStart(b)); },
         "FAILED: table of contents checksum\n"},
        {"the last byte of the heap, the scripts'",
         [](std::string& b) { flipByteAt(b, b.size() - 1); },
         "FAILED: sysctl-settings-check.pkg/Scripts: archived checksum\n"},
        {"the magic", [](std::string& b) { b[0] = 'X'; }, "FAILED: xar magic\n"},
    };
    for (const auto& c : cases) {
        // Each case starts from the sound bytes again, so a failure comes from that case's damage
        // and not from an earlier one.
        std::string damaged = sound;
        c.damage(damaged);
        const std::string copy = dir.file("damaged.pkg");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it. A named stream would still be open then, perhaps
        // with bytes unwritten.
        std::ofstream(copy, std::ios::binary) << damaged;
        std::string output;
        EXPECT_EQ(check(copy, output), 1) << c.name;
        // An uncaught Python exception also exits with 1, so the last line is what proves that the
        // intended check caught the damage.
        EXPECT_TRUE(endsWith(output, c.failure)) << c.name << ":\n" << output;
    }
}

TEST_F(PackageTest, ReaderRefusesAThinBinary) {
    // Packaging a thin binary has to succeed: it is the reader that must refuse it, not the build
    // script.
    const std::string path = package(kThin, "thin.pkg");
    ASSERT_FALSE(path.empty());
    std::string output;
    EXPECT_EQ(check(path, output), 1);
    EXPECT_TRUE(endsWith(output, "FAILED: binary is a universal (fat) Mach-O\n")) << output;
}

TEST(FormulaTest, IsValidRuby) {
    if (access("/usr/bin/ruby", X_OK) != 0) SKIP_OR_FAIL_IN_CI("ruby is missing");
    std::string output;
    // With -c, ruby parses the formula and does not run it, so this proves its syntax and nothing
    // about an installation.
    EXPECT_EQ(runProgram({"ruby", "-c", kSource + "/packaging/homebrew/sysctl-settings-check.rb"},
                         &output),
              0)
        << output;
    EXPECT_EQ(output, "Syntax OK\n");
}

// A release's notes are its own section of the changelog, and a version the
// changelog does not describe has none, so its release stops.
TEST(ReleaseNotesTest, AreTheVersionsSectionOfTheChangelog) {
    const std::string script = kSource + "/scripts/release-notes";
    std::string output;
    ASSERT_EQ(runProgram({"bash", script, SYSCTL_VERSION}, &output), 0) << output;
    // rfind with position 0 can match only at the very start, so this asks whether the notes begin
    // with a subsection heading, the version's own heading left out.
    EXPECT_EQ(output.rfind("### ", 0), 0u) << output;
    EXPECT_EQ(output.find("## ["), std::string::npos) << "only this version's section";
    EXPECT_NE(output.find("- "), std::string::npos) << output;

    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    // Two sections, so that the end of the first is tested as well: the notes for 2.0.0 must stop
    // before the 1.0.0 heading and lose the blank lines round them.
    std::ofstream(dir.file("CHANGELOG.md")) << "# Changelog\n\n## [2.0.0] - 2027-01-01\n\n"
                                               "### Fixed\n- a\n\n## [1.0.0]\n\n- b\n";
    output.clear();
    ASSERT_EQ(runProgram({"bash", script, "2.0.0", dir.file("CHANGELOG.md")}, &output), 0);
    EXPECT_EQ(output, "### Fixed\n- a\n");
    output.clear();
    // 1.0 is the beginning of 1.0.0, which the file does have, so a script that matched versions
    // by prefix would print "- b" here.
    EXPECT_EQ(runProgram({"bash", script, "1.0", dir.file("CHANGELOG.md")}, &output), 1);
    EXPECT_EQ(output, "release-notes: " + dir.file("CHANGELOG.md") + " has no notes for 1.0\n");
}

// The workflows pass with today's runner labels; a fault, a retired or
// deprecated label, and a label no list knows are each caught.
TEST(WorkflowTest, PassesActionlintWhichCatchesAFault) {
    std::string output;
    EXPECT_EQ(runProgram({"bash", kSource + "/scripts/lint-workflow"}, &output), 0) << output;
    // The count is exact: adding or removing a workflow means changing the 2.
    EXPECT_TRUE(endsWith(output, "actionlint: 2 workflow(s), 0 finding(s)\n")) << output;

    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    // The macos-15 row keeps a good label and gets a faulty step. The other rows get a good step,
    // so their label is what must be found.
    const struct {
        const char* runner;
        const char* finding;
    } cases[] = {
        {"macos-15", "property \"missing\" is not defined"},
        {"macos-14", "runner label \"macos-14\" is retired since 2026-11-02"},
        {"macos-13", "runner label \"macos-13\" is retired since 2025-12-04"},
        {"ubuntu-22.04", "runner label \"ubuntu-22.04\" is deprecated since 2026-09-17"},
        {"macos-99", "label \"macos-99\" is unknown"},
    };
    for (const auto& c : cases) {
        const std::string bad = dir.file("bad.yml");
        // Opening the stream truncates the previous case's file. The runner is made a std::string
        // for the comparison because == on two char pointers would compare addresses.
        std::ofstream(bad) << "on: push\njobs:\n  a:\n    runs-on: " << c.runner << "\n    steps:\n"
                           << (std::string(c.runner) == "macos-15"
                                   ? "      - run: echo ${{ matrix.missing }}\n"
                                   : "      - run: echo ok\n");
        output.clear();
        EXPECT_EQ(runProgram({"bash", kSource + "/scripts/lint-workflow", bad}, &output), 1)
            << c.runner;
        EXPECT_NE(output.find(c.finding), std::string::npos) << c.runner << ": " << output;
    }
}

// Builds the release of HEAD twice; takes a minute.
TEST(ReleaseTest, TwoBuildsOfOneCommitAreTheSame) {
    // F_OK asks only for existence, so a worktree, where .git is a file, counts as a checkout too.
    if (access((kSource + "/.git").c_str(), F_OK) != 0) GTEST_SKIP() << "not a git checkout";
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::string sums[2];
    for (int build = 0; build < 2; ++build) {
        // Each build gets its own directory, release0 and release1, so the second cannot pick up
        // what the first left.
        const std::string out = dir.file("release" + std::to_string(build));
        std::string output;
        ASSERT_EQ(runProgram({"bash", kSource + "/scripts/release", out}, &output), 0) << output;
        std::ifstream in(out + "/SHA256SUMS");
        sums[build].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Two missing or empty lists would also be equal, so the number of entries is checked before
    // the comparison. A release that gains or loses a file has to change the 4.
    EXPECT_EQ(std::count(sums[0].begin(), sums[0].end(), '\n'), 4) << sums[0];
    EXPECT_NE(sums[0].find("-unsigned.pkg\n"), std::string::npos) << sums[0];
    // Each line pairs a checksum with a file name, so equal lists mean the same names with the
    // same contents, without comparing the files themselves.
    EXPECT_EQ(sums[0], sums[1]);
}

}  // namespace
