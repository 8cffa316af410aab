// Faults and abuse, end to end: whatever happens, no byte of the old file is
// lost, and the output and exit status say what happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

// Other lines of every kind, repeated to about size bytes.
std::string otherLines(std::size_t size) {
    const std::string block =
        "# comment\n"
        "kern.maxfiles=12288\r\n"
        "\n"
        "KERN.SYSV.SHMMAX=1\n"
        "kern. sysv.shmseg=2\n"
        "a\0b=c\x80\xff\n"
        "=5\n" +
        std::string(200, 'z') + "\n";
    std::string lines;
    lines.reserve(size + block.size());
    while (lines.size() < size) lines += block;
    return lines;
}

TEST(LargeFileTest, HundredMegabytesAreRewrittenExactly) {
    const std::string first = otherLines(50 << 20);
    const std::string second = otherLines(50 << 20);
    SandboxSetup setup;
    setup.settings =
        "kern.sysv.shmseg=8\n" + first + "kern.sysv.shmmax=4294967296\n" + second + "# no newline";
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.output, "1") << run.errorOutput;
    const std::string expected =
        "kern.sysv.shmall=65536\nkern.sysv.shmmax=4294967296\nkern.sysv.shmmin=1\n"
        "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n" +
        first + second + "# no newline";
    ASSERT_TRUE(run.settings.has_value());
    EXPECT_EQ(run.settings->size(), expected.size());
    EXPECT_TRUE(*run.settings == expected) << "the other lines differ";
}

TEST(LargeFileTest, TenMegabyteLineIsKeptWhole) {
    const std::string line = "# " + std::string(10 << 20, 'x');
    SandboxSetup setup;
    setup.settings = "kern.sysv.shmmni=1\n" + line;
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.output, "1") << run.errorOutput;
    EXPECT_TRUE(run.settings == kMinimums + line);
}

TEST(AbuseTest, EntriesPlantedInTmpAreLeftAlone) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.plantedFiles = {{"sysctl.conf.AAAAA", "planted\n"}, {"sysctl.conf", "planted too\n"}};
    setup.plantedLinks = {{"sysctl.conf.BBBBBBB", "/etc/passwd"}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    ASSERT_EQ(run.tmp.size(), 3u) << "only what was planted is left";
    EXPECT_EQ(run.tmp.at("sysctl.conf.AAAAA").content, "planted\n");
    EXPECT_EQ(run.tmp.at("sysctl.conf").content, "planted too\n");
    EXPECT_EQ(run.tmp.at("sysctl.conf.BBBBBBB").linkTarget, "/etc/passwd");
}

TEST(AbuseTest, TwentyRunsAtOnceLeaveOneCorrectFile) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.runs = 20;
    setup.concurrent = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    for (const ToolRun& each : run.runs) {
        EXPECT_TRUE(each.output == "0" || each.output == "1") << each.output;
        EXPECT_EQ(std::to_string(each.exitStatus), each.output);
    }
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.etcChanges, std::vector<std::string>{"sysctl.conf"});
    EXPECT_TRUE(run.tmp.empty());
}

// Memory errors, leaks (the authorization reference included) and descriptors
// left open, on the main paths.
struct MemcheckCase {
    const char* name;
    std::optional<std::string> settings;
    bool asNobody;
    int exitStatus;
};

void PrintTo(const MemcheckCase& c, std::ostream* out) { *out << c.name; }

class MemcheckTest : public testing::TestWithParam<MemcheckCase> {};

TEST_P(MemcheckTest, NoErrorsLeaksOrOpenDescriptors) {
    if (access("/usr/bin/valgrind", X_OK) != 0) SKIP_OR_FAIL_IN_CI("valgrind is missing");
    const MemcheckCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.settings;
    setup.asNobody = c.asNobody;
    setup.underValgrind = true;
    // memcheck replaces malloc only in a dynamically linked program, and
    // static glibc's own exit path would be flagged.
    setup.dynamicTool = true;
    // valgrind reads the program; a user's run of a copy others can read
    // refuses to ask for rights.
    setup.toolMode = 0755;
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errorOutput;
    EXPECT_EQ(run.errorOutput.find("Open file descriptor"), std::string::npos) << run.errorOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MemcheckTest,
    testing::Values(MemcheckCase{"Unchanged", kSatisfied, false, 0},
                    MemcheckCase{"Rewrite", kNeedsShmseg, false, 1},
                    MemcheckCase{"Creation", std::nullopt, false, 1},
                    MemcheckCase{"UsersRunOfAReadableCopy", kNeedsShmseg, true, 2}),
    [](const testing::TestParamInfo<MemcheckCase>& info) { return info.param.name; });

}  // namespace
