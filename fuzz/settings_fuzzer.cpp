// Feeds arbitrary bytes to the reader as a settings file, then merges and
// writes the result, and checks each step against a plain model of the format.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// The format, restated as simply as possible.
bool blank(char byte) { return static_cast<signed char>(byte) <= 32; }

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Whether a Mac applies the managed line at boot: blanks, the name, "=",
// blanks, then one whole number as strtoimax reads it, and nothing more.
bool holds(std::string line, const std::string& key) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
    if (line.compare(at, key.size() + 1, key + "=") != 0) return false;
    at += key.size() + 1;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
    const std::string value = line.substr(at);
    if (value.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    static_cast<void>(std::strtoimax(value.c_str(), &end, 0));
    return end != value.c_str() && *end == '\0' && errno != ERANGE;
}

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
        if (equals == std::string::npos || defaults.count(key) == 0) {
            other += line;
            continue;
        }
        std::string value = trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        values[key] = std::strtoll(value.c_str(), nullptr, 0);
        if (!holds(line, key)) unapplied.insert(key);
    }
}

// An in-memory file, read back through its /proc path like any other file.
int memoryFile() {
    const int fd = memfd_create("settings", MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    return fd;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::set<std::string> read(int fd, SettingsMap& values, std::string& other) {
    UnappliedLines unapplied;
    check(readSettingsFile(procPath(fd).c_str(), values, other, nullptr, &unapplied) == 0, "read");
    std::set<std::string> names;
    for (const auto& [name, why] : unapplied) names.insert(name);
    return names;
}

// A pipe is no settings file: it is refused, and nothing of it is kept.
void checkPipeIsRefused() {
    int pipeFds[2];
    check(pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
    check(writeBytes(pipeFds[1], "kern.sysv.shmseg=128\n") == 0, "write pipe");
    SettingsMap values;
    std::string other;
    check(readSettingsFile(procPath(pipeFds[0]).c_str(), values, other) == EINVAL,
          "a pipe is refused");
    check(values.empty() && other.empty(), "nothing read from a pipe");
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (defaults.empty()) {
        fillDefaults();
        checkPipeIsRefused();
    }
    const std::string file(reinterpret_cast<const char*>(data), size);

    const int input = memoryFile();
    check(writeBytes(input, file) == 0, "write input");
    SettingsMap values;
    std::string other;
    const std::set<std::string> unapplied = read(input, values, other);
    close(input);

    SettingsMap expectedValues;
    std::string expectedOther;
    std::set<std::string> expectedUnapplied;
    model(file, expectedValues, expectedOther, expectedUnapplied);
    check(values == expectedValues, "managed values as the model reads them");
    check(other == expectedOther, "other lines byte for byte and in order");
    check(unapplied == expectedUnapplied, "the lines a Mac skips at boot as the model finds them");

    SettingsMap merged = values;
    raiseToMinimums(merged);
    for (const auto& [name, minimum] : defaults) {
        check(merged.at(name) >= minimum, "every managed value at least its minimum");
        const auto before = values.find(name);
        if (before == values.end() || before->second < minimum) continue;
        const long long was = before->second;
        const long long now = merged.at(name);
        if (name == "kern.sysv.shmmax") {
            check(now % 16384 == 0 && now - was < 16384 && (now >= was || was > LLONG_MAX - 16384),
                  "kern.sysv.shmmax raised to the next multiple of 16384");
        } else if (name != "kern.sysv.shmmin" && was > 2147483647) {
            check(now == minimum, "a count the kernel refuses set to its minimum");
        } else {
            check(now == was, "a value at or above its minimum unchanged");
        }
    }
    check(merged.size() == defaults.size(), "only managed names");

    const int output = memoryFile();
    check(writeSettings(output, merged, other) == 0, "write");
    SettingsMap reread;
    std::string rereadOther;
    check(read(output, reread, rereadOther).empty(), "a Mac applies every written line");
    close(output);
    check(reread == merged, "the written form reads back to the same values");
    check(rereadOther == other, "and the same other lines");
    check(!raiseToMinimums(reread), "a second merge changes nothing");
    return 0;
}
