/*
 * Runs two tables through the line reader. The first gives setsAtBoot a single configuration line
 * under each of the readings numbered from 0 to kBootReadings - 1, and expects either the number
 * the line sets or nothing. The second gives readNumber bare text and expects the count of
 * characters taken, the number and the overflow flag. The rows are independent and share no state,
 * so a new case is just a new row.
 */
#include "boot_reading.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

using Set = std::optional<long long>;
// An empty optional means the line sets nothing, which stays distinct from a line that sets 0.
const Set kNothing;

// The position in byReading is the reading number handed to setsAtBoot, so the four results must
// keep the order given below.
struct BootCase {
    const char* what;
    // A std::string rather than a C string, because some rows hold a zero byte: with the s suffix
    // the literal keeps its full length, and the bytes after \0 reach the function under test.
    std::string line;
    const char* setting;
    // sysctl up to 14.3 and from 14.4 on Intel, then the same on Apple silicon
    Set byReading[kBootReadings];
};

// Readings 0 and 2 agree in each row, and so do 1 and 3, except for the shmmax row about page
// size: 33558528 is 8193 * 4096 but 2048.25 * 16384, so it is a whole number of 4 KiB pages and
// not of 16 KiB ones.
TEST(SetsAtBootTest, EachMacReadsALineAsItsSysctlAndKernelDo) {
    // The long rows sit on either side of a limit: "kern.sysv.shmseg=" is 17 bytes, so 17 + 1003 +
    // 3 makes 1023 without the newline, and one more blank makes 1024. Changing the setting's name
    // in those rows means changing the count of blanks too.
    const BootCase cases[] = {
        {"plain", "kern.sysv.shmseg=128\n", "kern.sysv.shmseg", {128, 128, 128, 128}},
        {"leading blanks, hexadecimal",
         " \tkern.sysv.shmseg=0x80\n",
         "kern.sysv.shmseg",
         {128, 128, 128, 128}},
        {"octal", "kern.sysv.shmseg=0200", "kern.sysv.shmseg", {128, 128, 128, 128}},
        {"no binary prefix",
         "kern.sysv.shmseg=0b1",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"other setting",
         "kern.sysv.shmmni=128\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"comment",
         "#kern.sysv.shmseg=128\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"one trailing dot",
         "kern.sysv.shmmax.=16384\n",
         "kern.sysv.shmmax",
         {16384, 16384, 16384, 16384}},
        {"two trailing dots",
         "kern.sysv.shmmax..=16384\n",
         "kern.sysv.shmmax",
         {kNothing, kNothing, kNothing, kNothing}},
        {"blank before =, read from 14.4",
         "kern.sysv.shmseg = 128\n",
         "kern.sysv.shmseg",
         {kNothing, 128, kNothing, 128}},
        {"colon, read from 14.4",
         "kern.sysv.shmseg:128\n",
         "kern.sysv.shmseg",
         {kNothing, 128, kNothing, 128}},
        {"blank after the number",
         "kern.sysv.shmseg=128 \n",
         "kern.sysv.shmseg",
         {kNothing, 128, kNothing, 128}},
        {"comment after the number",
         "kern.sysv.shmseg=128 # big\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"quoted",
         "kern.sysv.shmseg=\"128\"\n",
         "kern.sysv.shmseg",
         {kNothing, 128, kNothing, 128}},
        {"pieces: the kernel takes the first",
         "kern.sysv.shmseg=96,128\n",
         "kern.sysv.shmseg",
         {kNothing, 96, kNothing, 96}},
        {"CRLF keeps its carriage return",
         "kern.sysv.shmseg=128\r\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"a final lone carriage return goes",
         "kern.sysv.shmseg=128\r",
         "kern.sysv.shmseg",
         {128, 128, 128, 128}},
        {"a zero byte ends the line",
         "kern.sysv.shmseg=128\0 # x\n"s,
         "kern.sysv.shmseg",
         {128, 128, 128, 128}},
        {"a zero byte before the =",
         "kern.sysv.shmseg\0=128\n"s,
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"1023 bytes",
         "kern.sysv.shmseg=" + std::string(1003, ' ') + "128\n",
         "kern.sysv.shmseg",
         {128, 128, 128, 128}},
        {"1024 bytes, refused up to 14.3",
         "kern.sysv.shmseg=" + std::string(1004, ' ') + "128\n",
         "kern.sysv.shmseg",
         {kNothing, 128, kNothing, 128}},
        {"leading blanks do not count",
         std::string(1100, ' ') + "kern.sysv.shmseg=128\n",
         "kern.sysv.shmseg",
         {128, 128, 128, 128}},
        {"shmmax of 4 KiB pages only",
         "kern.sysv.shmmax=33558528\n",
         "kern.sysv.shmmax",
         {33558528, 33558528, kNothing, kNothing}},
        {"negative",
         "kern.sysv.shmmin=-1\n",
         "kern.sysv.shmmin",
         {kNothing, kNothing, kNothing, kNothing}},
        {"a count above 2^31-1",
         "kern.sysv.shmseg=4294967296\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
        {"beyond 64 bits: clamped up to 14.3, refused after",
         "kern.sysv.shmmin=99999999999999999999\n",
         "kern.sysv.shmmin",
         {LLONG_MAX, kNothing, LLONG_MAX, kNothing}},
        {"empty value",
         "kern.sysv.shmseg=\n",
         "kern.sysv.shmseg",
         {kNothing, kNothing, kNothing, kNothing}},
    };
    for (const BootCase& c : cases) {
        for (int reading = 0; reading < kBootReadings; ++reading) {
            // No row expects -7, so a reading that reports success without storing a number fails.
            // Setting it anew in each pass keeps one reading's result from passing for the next
            // one's.
            long long value = -7;
            const bool sets = setsAtBoot(c.line, c.setting, reading, value);
            // The number counts only when setsAtBoot returned true; after false, whatever it left
            // in value is ignored and the result is compared as kNothing.
            EXPECT_EQ(sets ? Set(value) : kNothing, c.byReading[reading])
                << c.what << ", reading " << reading;
        }
    }
}

// used is how many characters belong to the number, leading blanks, sign and prefix included; 0
// means that the text starts with no number.
struct NumberCase {
    const char* text;
    std::size_t used;
    long long value;
    bool overflow;
};

// In " +0x1f!" the blank, the sign and 0x1f make 6 characters, and reading stops at the
// exclamation mark. "0x" has no digit after its prefix, so only the 0 is taken; "08" is octal, so
// it ends before the 8. One past either end of the 64-bit range still takes all the digits, but
// clamps the value and sets overflow.
TEST(ReadNumberTest, ReadsAsStrtoimaxWithBaseZero) {
    const NumberCase cases[] = {
        {"128", 3, 128, false},
        {" +0x1f!", 6, 31, false},
        {"0x", 1, 0, false},
        {"08", 1, 0, false},
        {"-12", 3, -12, false},
        {"-", 0, 0, false},
        {"x", 0, 0, false},
        {"9223372036854775807", 19, LLONG_MAX, false},
        {"9223372036854775808", 19, LLONG_MAX, true},
        {"-9223372036854775808", 20, LLONG_MIN, false},
        {"-99999999999999999999", 21, LLONG_MIN, true},
    };
    for (const NumberCase& c : cases) {
        long long value = 0;
        bool overflow = false;
        EXPECT_EQ(readNumber(c.text, value, overflow), c.used) << c.text;
        // With nothing taken there is no number to judge, so the value and overflow columns of
        // such rows are not compared.
        if (c.used != 0) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(overflow, c.overflow) << c.text;
        }
    }
}

}  // namespace
