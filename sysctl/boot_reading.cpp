/*
 * Works out which value a line gives a setting at boot under one chosen reading. setsAtBoot cuts
 * the line down with launchdArgument, parses it by the old or the new sysctl rules, and lets
 * kernelTakes judge the number for that reading's page size. Both parsers get their numbers
 * through wholeNumber and readNumber, which work on views that need no terminating zero byte. No
 * state is kept between calls, and the returned views point into the caller's line, which must
 * outlive them.
 */
#include "boot_reading.h"

#include <algorithm>
#include <climits>

namespace {

// A reading is two independent bits: bit 0 picks the newer sysctl and bit 1 the larger page.
// Reading 3 is therefore the new sysctl with kShmmaxUnit pages.
bool since144(int reading) { return (reading & 1) != 0; }
long long pageSize(int reading) { return (reading & 2) != 0 ? kShmmaxUnit : 4096; }

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
    return text;
}

// The kernel drops one trailing "." of a name.
bool namesSetting(std::string_view name, std::string_view setting) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name == setting;
}

int digitValue(char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    // 99 is above every base used here, so a byte that is no digit ends the digit loop in
    // readNumber.
    return 99;
}

// One whole number, as sysctl requires: strtoimax used every byte.
bool wholeNumber(std::string_view text, long long& value, bool& overflow) {
    overflow = false;
    const std::size_t used = readNumber(text, value, overflow);
    return used != 0 && used == text.size();
}

// sysctl up to macOS 14.3: the name is everything before the first "=",
// untrimmed; the value, without leading blanks, one whole number, clamped.
bool oldSysctlSets(std::string_view argument, std::string_view setting, long long& value) {
    if (argument.size() > kLongestOldArgument) return false;
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return false;
    if (!namesSetting(argument.substr(0, equals), setting)) return false;
    bool overflow = false;
    // overflow is deliberately not looked at, so a number out of range counts with its clamped
    // value. newSysctlSets refuses such a number.
    return wholeNumber(skipSpace(argument.substr(equals + 1)), value, overflow);
}

// sysctl from macOS 14.4: the name ends at the first "=" or ":" and loses
// its trailing blanks; the value loses its leading blanks and one pair of
// quotes, is split at spaces and commas, and every piece must be one whole
// number in range. The kernel takes the first.
bool newSysctlSets(std::string_view argument, std::string_view setting, long long& value) {
    const std::size_t separator = argument.find_first_of("=:");
    if (separator == std::string_view::npos) return false;
    std::string_view name = argument.substr(0, separator);
    while (!name.empty() && isCSpace(name.back())) name.remove_suffix(1);
    if (!namesSetting(name, setting)) return false;
    std::string_view text = skipSpace(argument.substr(separator + 1));
    if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
        // A lone quote matches itself and leaves the text empty, which is why the next line checks
        // before removing the front.
        if (text.back() == text.front()) text.remove_suffix(1);
        if (!text.empty()) text.remove_prefix(1);
    }
    bool found = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of(" ,"), text.size());
        const std::string_view piece = text.substr(0, end);
        // The last piece has no separator after it, so end + 1 would go past the text without the
        // min.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (piece.empty()) continue;
        long long number = 0;
        bool overflow = false;
        if (!wholeNumber(piece, number, overflow) || overflow) return false;
        if (!found) value = number;
        found = true;
    }
    return found;
}

}  // namespace

bool isCSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

std::string_view launchdLine(std::string_view line) {
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line.substr(0, line.find('\0'));
}

std::string_view launchdArgument(std::string_view line) {
    line = skipSpace(launchdLine(line));
    if (!line.empty() && line.front() == '#') return {};
    return line;
}

std::size_t readNumber(std::string_view text, long long& value, bool& overflow) {
    std::size_t at = 0;
    while (at < text.size() && isCSpace(text[at])) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    int base = 10;
    if (at < text.size() && text[at] == '0') {
        // The leading "0" stays to be read as an octal digit, so "0" alone is a number. "0x"
        // without a hex digit after it also stays octal: the "0" is read, one byte is used, and
        // wholeNumber refuses the rest.
        base = 8;
        if (at + 2 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
            digitValue(text[at + 2]) < 16) {
            base = 16;
            at += 2;
        }
    }
    // The negative range reaches one further than the positive one, so LLONG_MIN is read without
    // overflow.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    unsigned long long magnitude = 0;
    const std::size_t digits = at;
    overflow = false;
    for (; at < text.size() && digitValue(text[at]) < base; ++at) {
        const auto digit = static_cast<unsigned long long>(digitValue(text[at]));
        // Tests before multiplying, so magnitude cannot wrap. In base 10, 922337203685477580
        // followed by 7 still fits LLONG_MAX, while 8 lowers the quotient to 922337203685477579
        // and overflows. Once clamped, the remaining digits keep failing this test but are still
        // consumed, so the count returned covers the whole number.
        if (magnitude > (limit - digit) / static_cast<unsigned long long>(base)) {
            overflow = true;
            magnitude = limit;
        } else {
            magnitude = magnitude * static_cast<unsigned long long>(base) + digit;
        }
    }
    if (at == digits) return 0;
    // Negating in unsigned arithmetic avoids the signed overflow that a magnitude of 2^63 would
    // cause.
    value = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return at;
}

bool setsAtBoot(std::string_view line, std::string_view setting, int reading, long long& value) {
    const std::string_view argument = launchdArgument(line);
    long long number = 0;
    const bool parsed = since144(reading) ? newSysctlSets(argument, setting, number)
                                          : oldSysctlSets(argument, setting, number);
    if (!parsed || kernelTakes(setting, number, pageSize(reading)) != KernelTake::kTaken) {
        return false;
    }
    // value is written on success alone, so a caller keeps its earlier value when a line is
    // refused.
    value = number;
    return true;
}
