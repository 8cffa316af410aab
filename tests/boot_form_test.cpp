// Managed lines in the forms a Mac does and does not apply at boot: a line
// that sets nothing there is no setting that holds, whatever its number.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

using namespace std::string_literals;

// The four settings besides shmseg, in the written form.
const std::string kFourOthers =
    "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\n";

const std::string kWhy = " is not applied at boot (";

struct BootFormCase {
    const char* name;
    std::string before;
    std::string digit;
    std::string after;        // the file's bytes after the run
    std::string errorOutput;  // the run's standard error
};

void PrintTo(const BootFormCase& c, std::ostream* out) { *out << c.name; }

class BootFormTest : public testing::TestWithParam<BootFormCase> {};

TEST_P(BootFormTest, RunAndCheckAgree) {
    const BootFormCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.before;
    setup.arguments = {"--check"};
    RUN_IN_SANDBOX(checked, setup);
    EXPECT_EQ(checked.output.back(), c.digit.back());
    EXPECT_EQ(checked.settings, c.before) << "--check changes nothing";
    // --check lists on standard output what a run says on standard error.
    EXPECT_NE(checked.output.find(c.errorOutput), std::string::npos) << checked.output;

    setup.arguments.clear();
    setup.runs = 2;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.digit);
    EXPECT_EQ(run.exitStatus, std::stoi(c.digit));
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(run.errorOutput, c.errorOutput);
    EXPECT_EQ(run.commands, c.digit == "1" ? kRootInstall : std::vector<std::string>{});
    EXPECT_EQ(run.runs[1].output, "0") << "the rewritten file holds on every macOS";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BootFormTest,
    testing::Values(
        // Forms every macOS from 11 applies alike.
        BootFormCase{"LeadingBlanks", kFourOthers + " \t\v\f\rkern.sysv.shmseg=128\n", "0",
                     kFourOthers + " \t\v\f\rkern.sysv.shmseg=128\n", ""},
        BootFormCase{"BlanksAfterEquals", kFourOthers + "kern.sysv.shmseg= \t128\n", "0",
                     kFourOthers + "kern.sysv.shmseg= \t128\n", ""},
        BootFormCase{"Hexadecimal", kFourOthers + "kern.sysv.shmseg=0x80\n", "0",
                     kFourOthers + "kern.sysv.shmseg=0x80\n", ""},
        BootFormCase{"Octal", kFourOthers + "kern.sysv.shmseg=0200\n", "0",
                     kFourOthers + "kern.sysv.shmseg=0200\n", ""},
        BootFormCase{"LastLineWithoutNewline", kFourOthers + "kern.sysv.shmseg=64", "0",
                     kFourOthers + "kern.sysv.shmseg=64", ""},
        // Forms that set nothing on some or every macOS.
        BootFormCase{"BlankBeforeEquals", kFourOthers + "kern.sysv.shmseg = 128\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "kern.sysv.shmseg = 128" + kWhy +
                         "a blank before the \"=\"), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"CommentAfterTheNumber",
                     "kern.sysv.shmall=131072 # for the database\n"
                     "kern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\nkern.sysv.shmmni=256\n"
                     "kern.sysv.shmseg=64\n",
                     "1",
                     "kern.sysv.shmall=131072\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "kern.sysv.shmall=131072 # for the database" + kWhy +
                         "text after the number), written as kern.sysv.shmall=131072\n"},
        BootFormCase{"WordAfterTheNumber", kFourOthers + "kern.sysv.shmseg=128 segments\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "kern.sysv.shmseg=128 segments" + kWhy +
                         "text after the number), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"Quoted", kFourOthers + "kern.sysv.shmseg=\"128\"\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "kern.sysv.shmseg=\"128\"" + kWhy +
                         "quotes around the number), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"TrailingBlank", kFourOthers + "kern.sysv.shmseg=64 \n", "1", kMinimums,
                     "kern.sysv.shmseg=64 " + kWhy +
                         "a blank after the number), written as kern.sysv.shmseg=64\n"},
        BootFormCase{"ZeroByteAfterTheNumber", kFourOthers + "kern.sysv.shmseg=64\0\n"s, "1",
                     kMinimums,
                     "kern.sysv.shmseg=64\\x00" + kWhy +
                         "text after the number), written as kern.sysv.shmseg=64\n"},
        BootFormCase{"CarriageReturns",
                     "# crlf\r\nkern.sysv.shmall=65536\r\nkern.sysv.shmmax=33554432\r\n"
                     "kern.sysv.shmmin=1\r\nkern.sysv.shmmni=256\r\nkern.sysv.shmseg=64\r\n",
                     "1", kMinimums + "# crlf\r\n",
                     [] {
                         std::string lines;
                         for (const char* line : {"kern.sysv.shmall=65536",
                                                  "kern.sysv.shmmax=33554432", "kern.sysv.shmmin=1",
                                                  "kern.sysv.shmmni=256", "kern.sysv.shmseg=64"}) {
                             lines += line + ("\\x0d" + kWhy) +
                                      "a carriage return after the number), written as " + line +
                                      "\n";
                         }
                         return lines;
                     }()},
        BootFormCase{"ByteOrderMark", "\xEF\xBB\xBFkern.sysv.shmseg=128\n" + kFourOthers, "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "\\xef\\xbb\\xbfkern.sysv.shmseg=128" + kWhy +
                         "bytes before the name that are not blanks), written as "
                         "kern.sysv.shmseg=128\n"},
        BootFormCase{"NoBreakSpace", kFourOthers + "\xC2\xA0kern.sysv.shmseg=128\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "\\xc2\\xa0kern.sysv.shmseg=128" + kWhy +
                         "bytes before the name that are not blanks), written as "
                         "kern.sysv.shmseg=128\n"},
        BootFormCase{"BeyondSixtyFourBits",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\n"
                     "kern.sysv.shmmin=99999999999999999999\nkern.sysv.shmmni=256\n"
                     "kern.sysv.shmseg=64\n",
                     "1",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\n"
                     "kern.sysv.shmmin=9223372036854775807\nkern.sysv.shmmni=256\n"
                     "kern.sysv.shmseg=64\n",
                     "kern.sysv.shmmin=99999999999999999999" + kWhy +
                         "a number beyond 64 bits), written as "
                         "kern.sysv.shmmin=9223372036854775807\n"},
        // macOS 14.4 and later read a ":" line, which sets shmmax to 1 MiB there.
        BootFormCase{"ColonAfterTheFive", kMinimums + "kern.sysv.shmmax:1048576\n", "1", kMinimums,
                     "kern.sysv.shmmax: 1048576 -> 33554432\n"
                     "kern.sysv.shmmax:1048576" +
                         kWhy +
                         "\":\" in place of \"=\", which only macOS 14.4 and later read), "
                         "written as kern.sysv.shmmax=33554432\n"}),
    [](const testing::TestParamInfo<BootFormCase>& info) { return info.param.name; });

}  // namespace
