// Feeds arbitrary bytes to the reader as a settings file, then merges and
// writes the result, and checks each step against a plain model of the format.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "settings_file.h"
#include "settings_written.h"

namespace {

// Aborting is what makes the fuzzer record the current input as a failure; a nonzero return would
// not do that.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// The format, restated as simply as possible.
bool blank(char byte) { return static_cast<signed char>(byte) <= 32; }

// blank compares as signed char, so bytes from 0x80 up are negative and get trimmed along with
// control characters and spaces. Text made of blanks alone gives an empty string.
std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The cast matters because isspace is undefined for negative values other than EOF, and char may
// be signed.
bool space(char byte) { return std::isspace(static_cast<unsigned char>(byte)) != 0; }

// What launchd hands to sysctl -w: one line end off, up to a zero byte,
// without leading blanks; nothing for a comment.
std::string launchd(std::string line) {
    // Takes off one byte at most, so a line ending in "\r\n" keeps its "\r".
    if (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Rebuilding from c_str() drops everything from the first zero byte on.
    line = std::string(line.c_str());
    std::size_t at = 0;
    while (at < line.size() && space(line[at])) ++at;
    line = line.substr(at);
    return !line.empty() && line[0] == '#' ? "" : line;
}

// Base 0 reads "0x10" as 16 and "010" as 8. With clamped set, a number out of range is accepted at
// the limit strtoimax returns; otherwise it is refused. The test for '\0' at end relies on text
// without embedded zero bytes, which launchd cuts off and holds refuses.
bool whole(const std::string& text, long long& value, bool clamped) {
    char* end = nullptr;
    // strtoimax sets errno on a range error but does not clear it on success, so an old ERANGE
    // would otherwise refuse a good number.
    errno = 0;
    value = std::strtoimax(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0' && (clamped || errno != ERANGE);
}

std::string afterSpace(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && space(text[at])) ++at;
    return text.substr(at);
}

// The kernel's name lookup, which drops one trailing ".".
std::string oid(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// sysctl up to macOS 14.3.
bool oldSysctl(const std::string& argument, std::string& name, long long& value) {
    const std::size_t equals = argument.find('=');
    if (argument.size() >= 1024 || equals == std::string::npos) return false;
    name = oid(argument.substr(0, equals));
    const std::string text = afterSpace(argument.substr(equals + 1));
    return !text.empty() && whole(text, value, true);
}

// sysctl from macOS 14.4.
bool newSysctl(const std::string& argument, std::string& name, long long& value) {
    const std::size_t separator = argument.find_first_of("=:");
    if (separator == std::string::npos) return false;
    name = argument.substr(0, separator);
    while (!name.empty() && space(name.back())) name.pop_back();
    name = oid(name);
    std::string text = afterSpace(argument.substr(separator + 1));
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
        // A lone quote is its own closing quote: pop_back empties the text, hence the check before
        // erase. An opening quote without a partner is still dropped, so "\"5" reads as 5.
        if (text.back() == text[0]) text.pop_back();
        if (!text.empty()) text.erase(0, 1);
    }
    bool found = false;
    std::size_t start = 0;
    // The last piece ends at text.size() and moves start one past it, which ends the loop. For "5,
    // 7" the pieces are "5", an empty one that is skipped, and "7", and the value is 5.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" ,", start), text.size());
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        long long number = 0;
        if (piece.empty()) continue;
        // One bad piece refuses the whole argument, even after value was set from an earlier
        // piece. Callers must ignore value when this returns false.
        if (!whole(piece, number, false)) return false;
        if (!found) value = number;
        found = true;
    }
    return found;
}

// shmmax must be a multiple of the page size and has no other upper limit here, shmmin has none at
// all, and the other settings must fit a 32-bit signed int.
bool accepted(const std::string& name, long long value, long long page) {
    if (value < 0) return false;
    if (name == "kern.sysv.shmmax") return value % page == 0;
    return name == "kern.sysv.shmmin" || value <= 2147483647;
}

// The largest value each managed setting ends with at boot, on sysctl up to
// 14.3 and from 14.4, with 4 KiB and 16 KiB pages; every line counts.
SettingsMap atBoot(const std::string& file) {
    SettingsMap largest;
    // Even readings use the old sysctl and odd ones the new; readings 0 and 1 have 4 KiB pages, 2
    // and 3 have 16 KiB.
    for (int reading = 0; reading < 4; ++reading) {
        SettingsMap values;
        std::size_t start = 0;
        while (start < file.size()) {
            std::size_t end = file.find('\n', start);
            end = end == std::string::npos ? file.size() : end + 1;
            const std::string argument = launchd(file.substr(start, end - start));
            start = end;
            std::string name;
            long long value = 0;
            const bool parsed = reading % 2 == 0 ? oldSysctl(argument, name, value)
                                                 : newSysctl(argument, name, value);
            if (parsed && defaults.count(name) != 0 &&
                accepted(name, value, reading < 2 ? 4096 : 16384)) {
                // Within one reading the last accepted line wins, and a refused line leaves the
                // earlier value in place. With "kern.sysv.shmmni=300" followed by
                // "kern.sysv.shmmni:200", the old sysctl refuses the second line and ends at 300
                // while the new one ends at 200, so the result is 300.
                values[name] = value;
            }
        }
        for (const auto& [name, value] : values) {
            if (largest.count(name) == 0 || largest[name] < value) largest[name] = value;
        }
    }
    return largest;
}

// Whether the managed line is in the plain form every Mac applies alike:
// blanks, the name, "=", blanks, one whole number as strtoimax reads it,
// nothing more, no zero byte, at most 1023 bytes for sysctl.
bool holds(std::string line, const std::string& key) {
    // Only a newline is taken off. A "\r" left at the end, as in "\r\n", makes the line fail the
    // next test.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find('\0') != std::string::npos || (!line.empty() && line.back() == '\r')) {
        return false;
    }
    std::size_t at = 0;
    while (at < line.size() && space(line[at])) ++at;
    // The length is counted from the first nonblank byte and without the newline, so 1023 bytes
    // pass and 1024 fail.
    if (line.size() - at >= 1024) return false;
    // The "=" must follow the key directly; a blank before it or a ":" in its place fails here.
    if (line.compare(at, key.size() + 1, key + "=") != 0) return false;
    long long value = 0;
    return whole(afterSpace(line.substr(at + key.size() + 1)), value, false);
}

// The managed name a trimmed key stands for, or nothing.
std::string managed(const std::string& key) {
    // The exact name is tried first, then the name without one trailing ".". Two trailing dots
    // match nothing.
    if (defaults.count(key) != 0) return key;
    if (!key.empty() && key.back() == '.' && defaults.count(key.substr(0, key.size() - 1)) != 0) {
        return key.substr(0, key.size() - 1);
    }
    return "";
}

// Splits the file into managed values and other lines. A line without a separator or with an
// unmanaged name goes to other unchanged, including its newline, so other keeps the file's bytes
// and order.
void model(const std::string& file, SettingsMap& values, std::string& other,
           std::set<std::string>& unapplied) {
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        end = end == std::string::npos ? file.size() : end + 1;
        const std::string line = file.substr(start, end - start);
        start = end;
        const std::size_t equals = line.find_first_of("=:");
        const std::string key = equals == std::string::npos ? "" : trim(line.substr(0, equals));
        const std::string name = managed(key);
        if (equals == std::string::npos || name.empty()) {
            other += line;
            continue;
        }
        std::string value = trim(line.substr(equals + 1));
        // Quotes come off as a matching pair only, unlike in newSysctl, which also drops an
        // unmatched opening quote.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        // Later lines replace earlier ones. strtoll takes the number the text starts with, so
        // "12abc" gives 12 and text without a number gives 0; numbers out of range are clamped.
        values[name] = std::strtoll(value.c_str(), nullptr, 0);
        // A name stays in unapplied once one of its lines is not plain, even if a later line for
        // it is. The key differs from the name when it was written with a trailing ".".
        if (key != name || !holds(line, key)) unapplied.insert(name);
    }
}

// An in-memory file, read back through its /proc path like any other file.
int memoryFile() {
    const int fd = memfd_create("settings", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    return fd;
}

// Opening this path gives a new file description at offset 0, so the reader starts at the first
// byte although writing has moved fd's own offset to the end.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The names of the lines rewritten; the managed lines and the other lines
// are the whole file between them.
std::set<std::string> read(int fd, std::size_t size, SettingsMap& values, std::string& other,
                           SettingsMap& boot) {
    SettingsReading reading;
    check(readSysCtlConf(values, other, procPath(fd).c_str(), &reading) == 0, "read");
    // Each byte must end up either in managedLines or in other. A lost or doubled byte makes the
    // sum differ from size.
    check(reading.managedLines.size() + other.size() == size, "every byte is read once");
    boot = reading.atBoot;
    std::set<std::string> names;
    for (const auto& [name, why] : reading.unapplied) names.insert(name);
    return names;
}

// A pipe is no settings file: it is refused, and nothing of it is kept.
void checkPipeIsRefused() {
    int pipeFds[2];
    check(pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
    // The pipe holds a well-formed managed line, so a reader that accepted it would leave a value
    // for the check below to find.
    check(writeBytes(pipeFds[1], "kern.sysv.shmseg=128\n") == 0, "write pipe");
    SettingsMap values;
    std::string other;
    check(readSysCtlConf(values, other, procPath(pipeFds[0]).c_str()) == EINVAL,
          "a pipe is refused");
    check(values.empty() && other.empty(), "nothing read from a pipe");
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Setup and the pipe check run while defaults is still empty, and later inputs in the same
    // process skip them.
    if (defaults.empty()) {
        fillDefaults();
        checkPipeIsRefused();
    }
    // The explicit size keeps zero bytes, which are part of the format under test.
    const std::string file(reinterpret_cast<const char*>(data), size);

    const int input = memoryFile();
    check(writeBytes(input, file) == 0, "write input");
    SettingsMap values;
    std::string other;
    SettingsMap boot;
    const std::set<std::string> unapplied = read(input, file.size(), values, other, boot);
    close(input);

    SettingsMap expectedValues;
    std::string expectedOther;
    std::set<std::string> expectedUnapplied;
    model(file, expectedValues, expectedOther, expectedUnapplied);
    check(values == expectedValues, "managed values as the model reads them");
    check(other == expectedOther, "other lines byte for byte and in order");
    check(unapplied == expectedUnapplied, "the lines rewritten as the model finds them");
    check(boot == atBoot(file), "what a Mac sets at boot as the model finds it");

    SettingsMap merged = values;
    // The merge gets the boot values as well as the minimums, since a Mac may end up with a larger
    // value than the one the reader took from the file.
    raiseToMinimums(merged, defaults, nullptr, &boot);
    for (const auto& [name, minimum] : defaults) {
        check(merged.at(name) >= minimum, "every managed value at least its minimum");
        if (boot.count(name) != 0) check(merged.at(name) >= boot.at(name), "never below boot");
        const auto before = values.find(name);
        // The expected value is built in an order that matters: first the larger of the value read
        // and the minimum, then a reset to the minimum for a count above 2147483647, then the boot
        // value if that is larger. A shmmni read as 3000000000 falls back to its minimum, and a
        // boot value above that minimum still lifts it afterwards.
        long long was =
            before == values.end() || before->second < minimum ? minimum : before->second;
        if (name != "kern.sysv.shmmax" && name != "kern.sysv.shmmin" && was > 2147483647) {
            was = minimum;
        }
        if (boot.count(name) != 0 && boot.at(name) > was) was = boot.at(name);
        const long long now = merged.at(name);
        if (name == "kern.sysv.shmmax") {
            // A shmmax of 33554433 must become 33570816, which is 2049 times 16384. Within 16384
            // of LLONG_MAX there may be no higher multiple that fits, so there the result may be
            // below the starting value.
            check(now % 16384 == 0 && now - was < 16384 && (now >= was || was > LLONG_MAX - 16384),
                  "kern.sysv.shmmax raised to the next multiple of 16384");
        } else {
            check(now == was, "a value at or above its minimum and boot value unchanged");
        }
    }
    // The loop above found every default name in merged through at(), so equal sizes prove that no
    // other name was added.
    check(merged.size() == defaults.size(), "only managed names");

    const int output = memoryFile();
    check(writeSettings(output, merged, other) == 0, "write");
    // The expected length of the output file, which read compares with the managed and other bytes
    // it gets back.
    const std::size_t written = formatSettings(merged).size() + other.size();
    SettingsMap reread;
    std::string rereadOther;
    SettingsMap rereadBoot;
    check(read(output, written, reread, rereadOther, rereadBoot).empty(),
          "a Mac applies every written line");
    close(output);
    check(reread == merged, "the written form reads back to the same values");
    check(rereadOther == other, "and the same other lines");
    // atBoot holds the largest value over the four readings, so this also shows that none of them
    // ends above what was written.
    check(rereadBoot == merged, "every Mac sets the written values at boot");
    check(!raiseToMinimums(reread, defaults, nullptr, &rereadBoot),
          "a second merge changes nothing");
    return 0;
}
