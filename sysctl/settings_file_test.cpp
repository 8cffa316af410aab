/*
 * Checks how the settings file is trimmed, parsed, raised to its minimums and written back, mostly
 * through tables of cases. The raising and reading tests share the global defaults, so they fill
 * it before their calls and clear it afterwards, by hand or in the fixture's SetUp and TearDown.
 * Reader tests go through real paths, most of them in a temporary directory, and look at the
 * returned status, the managed values, the other lines and what reached standard output.
 * Written-form tests send settings through a descriptor and compare the bytes read back. The last
 * tests cover the shmall note and the errno of a failed write.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "scoped_temp_dir.h"
#include "settings_written.h"

namespace {

using namespace std::string_literals;

struct TrimCase {
    std::string text;
    std::string trimmed;
};

TEST(TrimWhitespaceTest, CutsBytesUpTo32AndFrom128AtBothEnds) {
    // The cut depends on signed char values: 0x7F is 127 and stays, while 0x80 and 0xFF are
    // negative and go, as do the three bytes of a byte-order mark. Blanks inside the text are
    // kept. The literal that starts with \0 needs the s suffix, since as a plain C string it would
    // end at once and test an empty text.
    const TrimCase cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  kern.sysv.shmseg ", "kern.sysv.shmseg"},
        {"kern. sysv.shmmax", "kern. sysv.shmmax"},
        {"\xEF\xBB\xBFkern.sysv.shmmax", "kern.sysv.shmmax"},
        {"128\r\n", "128"},
        {"\0\x01value\x1F\x20"s, "value"},
        {"\x7F!\x80\xFF", "\x7F!"},
        {"!", "!"},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << "text: [" << c.text << "]";
    }
}

// Written out here rather than taken from defaults, so that a changed built-in minimum fails the
// comparison in the first raising test.
const SettingsMap kMinimums = {{"kern.sysv.shmall", 65536},
                               {"kern.sysv.shmmax", 33554432},
                               {"kern.sysv.shmmin", 1},
                               {"kern.sysv.shmmni", 256},
                               {"kern.sysv.shmseg", 64}};

// before goes through raiseToMinimums with the built-in minimums and must come out as after;
// changed is the return value expected of that first pass.
struct MergeCase {
    const char* what;
    SettingsMap before;
    SettingsMap after;
    bool changed;
};

TEST(RaiseToMinimumsTest, RaisesMissingAndLowValuesOnly) {
    fillDefaults();
    EXPECT_EQ(defaults, kMinimums);
    SettingsMap high = kMinimums;
    // Doubling keeps shmmax a multiple of 16384 and the other values far below 2147483647, so none
    // of the kernel's rules applies and nothing may change.
    for (auto& [name, value] : high) value = value * 2;
    SettingsMap mixed = kMinimums;
    mixed["kern.sysv.shmmni"] = 256;
    mixed["kern.sysv.shmseg"] = 128;
    // The largest multiple of 16384 that fits a long long, so this huge value needs no rounding
    // and must stay.
    mixed["kern.sysv.shmmax"] = LLONG_MAX - LLONG_MAX % 16384;
    // The copy is taken at this point because mixed still holds the expected result. The
    // assignments that follow lower three values in the input alone; -1 and LLONG_MIN show that
    // negative values count as below the minimum.
    SettingsMap raised = mixed;
    mixed["kern.sysv.shmmni"] = 128;
    mixed["kern.sysv.shmall"] = -1;
    mixed["kern.sysv.shmmin"] = LLONG_MIN;
    // In the last row only shmall is present: the other four settings are added at their minimums,
    // and 70000 stays because it is above 65536.
    const MergeCase cases[] = {
        {"nothing set", {}, kMinimums, true},
        {"all at their minimums", kMinimums, kMinimums, false},
        {"all above", high, high, false},
        {"low, negative and huge values", mixed, raised, true},
        {"one missing",
         {{"kern.sysv.shmall", 70000}},
         [] {
             SettingsMap expected = kMinimums;
             expected["kern.sysv.shmall"] = 70000;
             return expected;
         }(),
         true},
    };
    for (const MergeCase& c : cases) {
        SettingsMap values = c.before;
        EXPECT_EQ(raiseToMinimums(values, defaults), c.changed) << c.what;
        EXPECT_EQ(values, c.after) << c.what;
        // What the first pass produced must itself meet the minimums and the kernel's rules, so
        // running it again has to report false.
        EXPECT_FALSE(raiseToMinimums(values, defaults))
            << c.what << ": a second pass changes nothing";
    }
    defaults.clear();
}

// The minimums passed are the ones met, as a profile raises them: a value
// between the built-in minimum and the raised one is raised, one above both
// stays, and the built-in minimums are left as they were.
TEST(RaiseToMinimumsTest, MeetsTheMinimumsItIsGiven) {
    fillDefaults();
    SettingsMap raisedMinimums = kMinimums;
    raisedMinimums["kern.sysv.shmmax"] = 134217728;
    raisedMinimums["kern.sysv.shmseg"] = 128;
    SettingsMap values = kMinimums;
    // 67108864 is above the built-in 33554432 but below the 134217728 passed in, so it is raised.
    // The shmseg of 256 is above both 64 and 128, so expected keeps it from the copy.
    values["kern.sysv.shmmax"] = 67108864;
    values["kern.sysv.shmseg"] = 256;
    SettingsMap expected = values;
    expected["kern.sysv.shmmax"] = 134217728;
    EXPECT_TRUE(raiseToMinimums(values, raisedMinimums));
    EXPECT_EQ(values, expected);
    EXPECT_EQ(defaults, kMinimums);
    EXPECT_FALSE(raiseToMinimums(values, raisedMinimums));
    defaults.clear();
}

// The kernel's own rules at their edges: what is written, and why.
TEST(RaiseToMinimumsTest, AppliesTheKernelsRules) {
    fillDefaults();
    const std::string why16k =
        " is not a multiple of 16384, which the kernel requires; written as ";
    const std::string whyInt = " is above 2147483647, which the kernel refuses; written as ";
    // 33554432 is 2048 times 16384 and 33570816 is the next multiple, so 33554433 and 33570815
    // both become 33570816. Past 9223372036854759424 no larger multiple fits a long long, so those
    // values go down to it instead. A shmall, shmseg or shmmni above 2147483647 falls back to its
    // minimum, not to that limit. Neither rule covers shmmin, so its 4294967296 stays.
    struct {
        const char* name;
        long long value;
        long long written;
        std::string reason;
    } const cases[] = {
        {"kern.sysv.shmmax", 33554432, 33554432, ""},
        {"kern.sysv.shmmax", 33570816, 33570816, ""},
        {"kern.sysv.shmmax", 33554433, 33570816,
         "kern.sysv.shmmax=33554433" + why16k + "33570816\n"},
        {"kern.sysv.shmmax", 33570815, 33570816,
         "kern.sysv.shmmax=33570815" + why16k + "33570816\n"},
        {"kern.sysv.shmmax", LLONG_MAX - LLONG_MAX % 16384, LLONG_MAX - LLONG_MAX % 16384, ""},
        {"kern.sysv.shmmax", LLONG_MAX - LLONG_MAX % 16384 + 1, 9223372036854759424,
         "kern.sysv.shmmax=9223372036854759425" + why16k + "9223372036854759424\n"},
        {"kern.sysv.shmmax", LLONG_MAX, 9223372036854759424,
         "kern.sysv.shmmax=9223372036854775807" + why16k + "9223372036854759424\n"},
        {"kern.sysv.shmall", 2147483647, 2147483647, ""},
        {"kern.sysv.shmall", 2147483648, 65536, "kern.sysv.shmall=2147483648" + whyInt + "65536\n"},
        {"kern.sysv.shmseg", 4294967296, 64, "kern.sysv.shmseg=4294967296" + whyInt + "64\n"},
        {"kern.sysv.shmmni", LLONG_MAX, 256,
         "kern.sysv.shmmni=9223372036854775807" + whyInt + "256\n"},
        {"kern.sysv.shmmin", 4294967296, 4294967296, ""},
    };
    for (const auto& c : cases) {
        SettingsMap values = kMinimums;
        values[c.name] = c.value;
        std::string reasons;
        // The other four settings stand at their minimums, so only the row's own value can cause a
        // change: an empty reason must go with a return of false.
        EXPECT_EQ(raiseToMinimums(values, defaults, &reasons), !c.reason.empty())
            << c.name << c.value;
        EXPECT_EQ(values.at(c.name), c.written) << c.name << "=" << c.value;
        EXPECT_EQ(reasons, c.reason);
        EXPECT_FALSE(raiseToMinimums(values, defaults)) << "a second pass changes nothing";
    }
    defaults.clear();
}

// Gives each test its own directory and filled defaults; without the managed names in defaults,
// the reader would take every line for an other line.
class ReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a directory; GoogleTest
        // still calls TearDown.
        ASSERT_TRUE(dir.ok());
        fillDefaults();
    }
    void TearDown() override { defaults.clear(); }

    // Reads content as the settings file; the message the reader printed, if
    // any, goes to printed.
    int read(const std::string& content, std::string* printed = nullptr) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before readPath opens it. Opening it also truncates what an earlier call wrote.
        std::ofstream(dir.file("sysctl.conf"), std::ios::binary) << content;
        return readPath(dir.file("sysctl.conf"), printed);
    }
    int readPath(const std::string& path, std::string* printed = nullptr) {
        // Capturing surrounds only the reader's call, and the captured text has to be fetched
        // before the next capture may start, so it is taken even when printed is null.
        testing::internal::CaptureStdout();
        const int status = readSysCtlConf(values, other, path.c_str());
        const std::string output = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = output;
        return status;
    }

    ScopedTempDir dir;
    // readSysCtlConf fills both members by reference. A test that reads several contents clears
    // them before each one, so that leftovers cannot hide a wrong result.
    SettingsMap values;
    std::string other;
};

struct ReadCase {
    const char* what;
    std::string content;
    SettingsMap values;
    std::string other;
};

TEST_F(ReaderTest, SeparatesManagedFromOtherLines) {
    const std::string bom = "\xEF\xBB\xBF";
    // Whichever separator comes first ends the name: "x:kern.sysv.shmseg=5" is a line named x, and
    // "kern.sysv.shmseg=6:7" gives 6. In the row with zero bytes, \0002 is an octal NUL followed
    // by the digit 2; the number stops at the NUL, so the value is 1. That literal needs the s
    // suffix to reach past its first NUL.
    const ReadCase cases[] = {
        {"empty file", "", {}, ""},
        {"blanks around key and value",
         "  kern.sysv.shmseg =  128  \n",
         {{"kern.sysv.shmseg", 128}},
         ""},
        {"no equals sign", "kern.sysv.shmmax\n", {}, "kern.sysv.shmmax\n"},
        {"names are case-sensitive", "KERN.SYSV.SHMMAX=1\n", {}, "KERN.SYSV.SHMMAX=1\n"},
        {"empty key", "=5\n", {}, "=5\n"},
        {"only the first equals sign counts",
         "kern.sysv.shmmax=8=9\n",
         {{"kern.sysv.shmmax", 8}},
         ""},
        {"last of duplicates wins",
         "kern.sysv.shmseg=32\nx=1\nkern.sysv.shmseg=128\n",
         {{"kern.sysv.shmseg", 128}},
         "x=1\n"},
        {"byte-order mark before a key",
         bom + "kern.sysv.shmmni=512\n# c\n",
         {{"kern.sysv.shmmni", 512}},
         "# c\n"},
        {"carriage returns", "kern.sysv.shmmin=2\r\n# c\r\n", {{"kern.sysv.shmmin", 2}}, "# c\r\n"},
        {"last line without newline",
         "a=b\nkern.sysv.shmall=7",
         {{"kern.sysv.shmall", 7}},
         "a=b\n"},
        {"other last line without newline",
         "kern.sysv.shmall=7\n# end",
         {{"kern.sysv.shmall", 7}},
         "# end"},
        {"comment and inner blank",
         "# kern.sysv.shmmax=1\nkern. sysv.shmmax=1\n",
         {},
         "# kern.sysv.shmmax=1\nkern. sysv.shmmax=1\n"},
        {"unmanaged setting and blank lines",
         "\n\nkern.maxproc=2048\n\n",
         {},
         "\n\nkern.maxproc=2048\n\n"},
        {"zero bytes are ordinary",
         "a\0b\nkern.sysv.shmseg=1\0002\n"s,
         {{"kern.sysv.shmseg", 1}},
         "a\0b\n"s},
        {"a colon ends a name as an equals sign does",
         "kern.sysv.shmmax:1048576\nkern.maxfiles:5\nx:kern.sysv.shmseg=5\nkern.sysv.shmseg=6:7\n",
         {{"kern.sysv.shmmax", 1048576}, {"kern.sysv.shmseg", 6}},
         "kern.maxfiles:5\nx:kern.sysv.shmseg=5\n"},
        {"carriage return alone ends no line",
         "x\ry=1\rkern.sysv.shmseg=3\n",
         {},
         "x\ry=1\rkern.sysv.shmseg=3\n"},
    };
    for (const ReadCase& c : cases) {
        values.clear();
        other.clear();
        std::string printed;
        EXPECT_EQ(read(c.content, &printed), 0) << c.what;
        EXPECT_EQ(values, c.values) << c.what;
        EXPECT_EQ(other, c.other) << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }
}

// As the system reads them: one pair of matching quotes off, then strtol's
// base 0 (hexadecimal, octal), up to the first byte that is no digit.
TEST_F(ReaderTest, ValuesAreReadAsTheSystemReadsThem) {
    // A leading 0 means octal, so "070" is 7 times 8, or 56, and "0128" stops at the 8 and gives
    // octal 12, which is 10. "0x" without a digit yields just its 0. Quotes that do not match stay
    // on, and since a quote is no digit the result is 0. Numbers that do not fit end at LLONG_MAX
    // or LLONG_MIN.
    const std::pair<std::string, long long> cases[] = {
        {"0x100000000", 4294967296},
        {"0X20", 32},
        {"070", 56},
        {"0128 # large", 10},
        {"\"4294967296\"", 4294967296},
        {"'64'", 64},
        {"\" 64 \"", 64},
        {"-0x10", -16},
        {"abc", 0},
        {"0x", 0},
        {"\"64'", 0},
        {"\"", 0},
        {"64 segments", 64},
        {"-1", -1},
        {"+7", 7},
        {"", 0},
        {"9223372036854775807", LLONG_MAX},
        {"99999999999999999999", LLONG_MAX},
        {"0xFFFFFFFFFFFFFFFFFF", LLONG_MAX},
        {"-99999999999999999999", LLONG_MIN},
    };
    for (const auto& [text, number] : cases) {
        values.clear();
        other.clear();
        ASSERT_EQ(read("kern.sysv.shmmax=" + text + "\n"), 0);
        EXPECT_EQ(values, (SettingsMap{{"kern.sysv.shmmax", number}})) << text;
    }
}

TEST_F(ReaderTest, LinesSpanningReadChunksStayWhole) {
    // Each long line is 200003 bytes, so a reader working in smaller pieces has to join them
    // again.
    const std::string longLine = "# " + std::string(200000, 'x') + "\n";
    std::string content = longLine;
    while (content.size() < 65536 - 10) content += "#\n";
    content += "kern.sysv.shmseg=4096\n" + longLine + "kern.sysv.shmmni=1024";
    ASSERT_EQ(read(content), 0);
    EXPECT_EQ(values, (SettingsMap{{"kern.sysv.shmseg", 4096}, {"kern.sysv.shmmni", 1024}}));
    // The other lines are everything before the first managed line plus the second long line. The
    // last managed line has no newline; it must still count and leave nothing behind here.
    EXPECT_EQ(other, content.substr(0, content.find("kern")) + longLine);
}

// Absence is the one failure that prints nothing; the tests that follow expect the message for
// other errors.
TEST_F(ReaderTest, MissingFileIsReportedOnlyByStatus) {
    std::string printed;
    EXPECT_EQ(readPath(dir.file("absent"), &printed), ENOENT);
    EXPECT_EQ(printed, "");
}

TEST_F(ReaderTest, ReadErrorIsAFailureNotAnEnd) {
    std::string printed;
    // A directory can be opened for reading, and only reading it fails. A reader that took that
    // failure for the end of the file would report success with no settings.
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0755), 0);
    EXPECT_EQ(readPath(dir.file("directory"), &printed), EISDIR);
    EXPECT_EQ(printed,
              "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading "
              "sysctl.conf file. Exiting.\n");
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(other.empty());
}

TEST_F(ReaderTest, OnlyARegularFileIsRead) {
    // A fifo without a writer blocks an ordinary open for reading, so a reader that opened it that
    // way would hang this test. /dev/null would otherwise pass for an empty file.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("fifo"), std::string("/dev/null")}) {
        std::string printed;
        EXPECT_EQ(readPath(path, &printed), EINVAL) << path;
        EXPECT_EQ(printed,
                  "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading "
                  "sysctl.conf file. Exiting.\n");
    }
}

TEST_F(ReaderTest, OpenFailureOtherThanAbsenceIsReported) {
    std::string printed;
    std::ofstream(dir.file("plain")) << "x";
    // A path below a plain file fails with ENOTDIR, not ENOENT, so it must not be taken for a
    // missing file.
    EXPECT_EQ(readPath(dir.file("plain") + "/child", &printed), ENOTDIR);
    EXPECT_EQ(printed,
              "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading "
              "sysctl.conf file. Exiting.\n");
}

class WrittenFormTest : public testing::Test {
protected:
    std::string written(const SettingsMap& values, const std::string& otherLines) {
        const std::string path = dir.file("out");
        // O_EXCL makes the open fail if the file is already there, so the unlink at the end is
        // what lets a test call written more than once.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(writeSettings(fd, values, otherLines), 0);
        close(fd);
        std::ostringstream content;
        content << std::ifstream(path, std::ios::binary).rdbuf();
        unlink(path.c_str());
        return content.str();
    }
    ScopedTempDir dir;
};

TEST_F(WrittenFormTest, ManagedLinesInNameOrderThenOtherLinesVerbatim) {
    const SettingsMap five = {{"kern.sysv.shmseg", 64},
                              {"kern.sysv.shmmax", 33554432},
                              {"kern.sysv.shmmni", 256},
                              {"kern.sysv.shmall", 65536},
                              {"kern.sysv.shmmin", 1}};
    const std::string lines =
        "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
        "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n";
    EXPECT_EQ(written(five, ""), lines);
    // The carriage return, the empty line, the zero byte and the missing final newline must all
    // come through unchanged.
    EXPECT_EQ(written(five, "# a\r\n\nb=\0c"s), lines + "# a\r\n\nb=\0c"s);
    // The order is by bytes, not alphabetical: "B" is 0x42 and comes before "a", 0x61, and "a"
    // comes before the longer "ab".
    EXPECT_EQ(written({{"a", -5}, {"ab", LLONG_MAX}, {"B", LLONG_MIN}}, ""),
              "B=-9223372036854775808\na=-5\nab=9223372036854775807\n");
}

// xnu refuses a segment once all of them together would pass shmall pages:
// a larger shmmax alone cannot be used.
TEST(ShmallNoteTest, NamesAShmmaxThatShmallKeepsFromUse) {
    const std::string intel =
        "kern.sysv.shmmax=1073741824: all segments together may use only kern.sysv.shmall=65536 "
        "pages, 268435456 bytes with this machine's 4096-byte pages (4 KiB on Intel, 16 KiB on "
        "Apple silicon); raise kern.sysv.shmall to use it\n";
    // 65536 pages of 4096 bytes are 268435456 bytes: a shmmax of exactly that gives no note, and
    // one byte more does. With 16384-byte pages the same count holds 1073741824 bytes, just
    // enough. LLONG_MAX / 4096 + 1 pages come to 2 to the power 63 bytes, one more than a long
    // long holds, so a plain product would overflow. Without a shmall there is nothing to compare,
    // hence no note.
    const struct {
        SettingsMap values;
        long long pageSize;
        std::string note;
    } cases[] = {
        {{{"kern.sysv.shmmax", 1073741824}, {"kern.sysv.shmall", 65536}}, 4096, intel},
        {{{"kern.sysv.shmmax", 1073741824}, {"kern.sysv.shmall", 65536}}, 16384, ""},
        {{{"kern.sysv.shmmax", 268435456}, {"kern.sysv.shmall", 65536}}, 4096, ""},
        {{{"kern.sysv.shmmax", 268435457}, {"kern.sysv.shmall", 65536}},
         4096,
         "kern.sysv.shmmax=268435457: all segments together may use only kern.sysv.shmall=65536 pages, 268435456 bytes with this machine's 4096-byte pages (4 KiB on Intel, 16 KiB on Apple silicon); raise kern.sysv.shmall to use it\n"},
        {{{"kern.sysv.shmmax", LLONG_MAX}, {"kern.sysv.shmall", LLONG_MAX / 4096 + 1}}, 4096, ""},
        {{{"kern.sysv.shmmax", 1073741824}}, 4096, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeShmall(c.values, c.pageSize), c.note)
            << c.values.begin()->second << " with " << c.pageSize;
    }
}

TEST(WriteBytesTest, ReportsTheErrnoThatStoppedIt) {
    // On Linux, writes to /dev/full fail with ENOSPC, which gives a full disk on demand; systems
    // without the device skip the test.
    const int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(writeBytes(fd, "kern.sysv.shmseg=64\n"), ENOSPC);
    // With no bytes to write, even this device must yield success.
    EXPECT_EQ(writeBytes(fd, ""), 0);
    close(fd);
}

}  // namespace
