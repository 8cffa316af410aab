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

const std::string kWhy = "' is not applied at boot (";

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
                     "'kern.sysv.shmseg = 128" + kWhy +
                         "a blank before the \"=\"), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"CommentAfterTheNumber",
                     "kern.sysv.shmall=131072 # for the database\n"
                     "kern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\nkern.sysv.shmmni=256\n"
                     "kern.sysv.shmseg=64\n",
                     "1",
                     "kern.sysv.shmall=131072\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "'kern.sysv.shmall=131072 # for the database" + kWhy +
                         "text after the number), written as kern.sysv.shmall=131072\n"},
        BootFormCase{"WordAfterTheNumber", kFourOthers + "kern.sysv.shmseg=128 segments\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "'kern.sysv.shmseg=128 segments" + kWhy +
                         "text after the number), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"Quoted", kFourOthers + "kern.sysv.shmseg=\"128\"\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "'kern.sysv.shmseg=\"128\"" + kWhy +
                         "quotes around the number), written as kern.sysv.shmseg=128\n"},
        BootFormCase{"TrailingBlank", kFourOthers + "kern.sysv.shmseg=64 \n", "1", kMinimums,
                     "'kern.sysv.shmseg=64 " + kWhy +
                         "a blank after the number), written as kern.sysv.shmseg=64\n"},

        BootFormCase{"CarriageReturns",
                     "# crlf\r\nkern.sysv.shmall=65536\r\nkern.sysv.shmmax=33554432\r\n"
                     "kern.sysv.shmmin=1\r\nkern.sysv.shmmni=256\r\nkern.sysv.shmseg=64\r\n",
                     "1", kMinimums + "# crlf\r\n",
                     [] {
                         std::string lines;
                         for (const char* line : {"kern.sysv.shmall=65536",
                                                  "kern.sysv.shmmax=33554432", "kern.sysv.shmmin=1",
                                                  "kern.sysv.shmmni=256", "kern.sysv.shmseg=64"}) {
                             lines += "'" + (line + ("\\x0d" + kWhy)) +
                                      "a carriage return after the number), written as " + line +
                                      "\n";
                         }
                         return lines;
                     }()},
        BootFormCase{"ByteOrderMark", "\xEF\xBB\xBFkern.sysv.shmseg=128\n" + kFourOthers, "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "'\\xef\\xbb\\xbfkern.sysv.shmseg=128" + kWhy +
                         "bytes before the name that are not blanks), written as "
                         "kern.sysv.shmseg=128\n"},
        BootFormCase{"NoBreakSpace", kFourOthers + "\xC2\xA0kern.sysv.shmseg=128\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "'\\xc2\\xa0kern.sysv.shmseg=128" + kWhy +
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
                     "'kern.sysv.shmmin=99999999999999999999" + kWhy +
                         "a number beyond 64 bits), written as "
                         "kern.sysv.shmmin=9223372036854775807\n"
                         "kern.sysv.shmmin=9223372036854775807: the kernel refuses shared-memory "
                         "segments smaller than 9223372036854775807 bytes\n"},
        // macOS 14.4 and later read a ":" line, which sets shmmax to 1 MiB there.
        BootFormCase{"ColonAfterTheFive", kMinimums + "kern.sysv.shmmax:1048576\n", "1", kMinimums,
                     "kern.sysv.shmmax: 1048576 -> 33554432\n"
                     "'kern.sysv.shmmax:1048576" +
                         kWhy +
                         "\":\" in place of \"=\", which only macOS 14.4 and later read), "
                         "written as kern.sysv.shmmax=33554432\n"},
        // The kernel drops one "." after a name, so these lines win at boot.
        BootFormCase{"TrailingDot", kMinimums + "kern.sysv.shmmax.=16384\nkern.sysv.shmseg.=8\n",
                     "1", kMinimums,
                     "kern.sysv.shmmax: 16384 -> 33554432\nkern.sysv.shmseg: 8 -> 64\n"
                     "'kern.sysv.shmmax.=16384' sets kern.sysv.shmmax at boot (the kernel drops "
                     "a \".\" after a name), written as kern.sysv.shmmax=33554432\n"
                     "'kern.sysv.shmseg.=8' sets kern.sysv.shmseg at boot (the kernel drops a "
                     "\".\" after a name), written as kern.sysv.shmseg=64\n"},
        // A Mac ends with the last line it applies and the kernel accepts.
        BootFormCase{"DuplicateThatIsNotApplied",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=134217728\n"
                     "kern.sysv.shmmax=33554432 # default\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "1",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=134217728\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "kern.sysv.shmmax: 33554432 -> 134217728\n"
                     "kern.sysv.shmmax=134217728 is what a Mac sets at boot from this file, more "
                     "than its last line gives; written as 134217728\n"
                     "'kern.sysv.shmmax=33554432 # default" +
                         kWhy + "text after the number), written as kern.sysv.shmmax=134217728\n"},
        BootFormCase{"DuplicateThatTheKernelRefuses",
                     kFourOthers + "kern.sysv.shmseg=128\nkern.sysv.shmseg=4294967296\n", "1",
                     kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
                     "kern.sysv.shmseg: 4294967296 -> 128\n"
                     "kern.sysv.shmseg=128 is what a Mac sets at boot from this file, more than "
                     "its last line gives; written as 128\n"},
        BootFormCase{"DuplicatesThatHold",
                     kFourOthers + "kern.sysv.shmseg=128\nkern.sysv.shmseg=100\n", "0",
                     kFourOthers + "kern.sysv.shmseg=128\nkern.sysv.shmseg=100\n", ""},
        // sysctl up to macOS 14.3 refuses an argument of 1024 bytes or more.
        BootFormCase{
            "LongLine", kFourOthers + "kern.sysv.shmseg=" + std::string(1004, ' ') + "128\n", "1",
            kMinimums.substr(0, kMinimums.size() - 3) + "128\n",
            "'kern.sysv.shmseg=" + std::string(83, ' ') + "'... (1024 bytes)" + kWhy.substr(1) +
                "1024 bytes or more, which sysctl refuses up to macOS 14.3), written as "
                "kern.sysv.shmseg=128\n"},
        BootFormCase{"LongestLineThatHolds",
                     kFourOthers + "kern.sysv.shmseg=" + std::string(1003, ' ') + "128\n", "0",
                     kFourOthers + "kern.sysv.shmseg=" + std::string(1003, ' ') + "128\n", ""},
        // Applied at boot, and rewritten only to be plain.
        BootFormCase{"ZeroByteAfterTheNumber", kFourOthers + "kern.sysv.shmseg=64\0\n"s, "1",
                     kMinimums,
                     "'kern.sysv.shmseg=64\\x00' is applied at boot only up to its zero byte, "
                     "written as kern.sysv.shmseg=64\n"},
        BootFormCase{"FinalCarriageReturn", kFourOthers + "kern.sysv.shmseg=64\r", "1", kMinimums,
                     "'kern.sysv.shmseg=64\\x0d' is applied at boot without its final carriage "
                     "return, written as kern.sysv.shmseg=64\n"},
        // Kept, as any larger value is, but it makes shared memory stricter.
        BootFormCase{"ShmminAboveOne",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=4096\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "0",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=4096\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "kern.sysv.shmmin=4096: the kernel refuses shared-memory segments smaller "
                     "than 4096 bytes\n"},
        // Kept as written, but the segments together stay within shmall pages.
        BootFormCase{"ShmmaxBeyondShmall",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=1073741824\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "0",
                     "kern.sysv.shmall=65536\nkern.sysv.shmmax=1073741824\nkern.sysv.shmmin=1\n"
                     "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n",
                     "kern.sysv.shmmax=1073741824: all segments together may use only "
                     "kern.sysv.shmall=65536 pages, 268435456 bytes with this machine's "
                     "4096-byte pages (4 KiB on Intel, 16 KiB on Apple silicon); raise "
                     "kern.sysv.shmall to use it\n"}),
    [](const testing::TestParamInfo<BootFormCase>& info) { return info.param.name; });

}  // namespace
