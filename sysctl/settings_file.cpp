#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

SettingsMap defaults;

namespace {

bool isBlank(char byte) { return static_cast<signed char>(byte) <= 32; }

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// atoll's reading of a number, but saturating instead of undefined on overflow.
long long toNumber(std::string_view text) {
    const std::string terminated(text);
    const int savedErrno = errno;
    const long long value = std::strtoll(terminated.c_str(), nullptr, 10);
    errno = savedErrno;
    return value;
}

void classifyLine(std::string_view line, SettingsMap& currentValues, std::string& otherLines) {
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
        const std::string_view key = trimmed(line.substr(0, equals));
        if (defaults.contains(key)) {
            currentValues.insert_or_assign(std::string(key),
                                           toNumber(trimmed(line.substr(equals + 1))));
            return;
        }
    }
    otherLines.append(line);
}

int readLines(int fd, SettingsMap& currentValues, std::string& otherLines) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        otherLines.reserve(static_cast<std::size_t>(status.st_size));
    }
    char chunk[64 * 1024];
    std::string partial;
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) break;
        std::string_view rest(chunk, static_cast<std::size_t>(count));
        for (std::size_t newline; (newline = rest.find('\n')) != std::string_view::npos;
             rest.remove_prefix(newline + 1)) {
            const std::string_view line = rest.substr(0, newline + 1);
            if (partial.empty()) {
                classifyLine(line, currentValues, otherLines);
            } else {
                partial.append(line);
                classifyLine(partial, currentValues, otherLines);
                partial.clear();
            }
        }
        partial.append(rest);
    }
    if (!partial.empty()) classifyLine(partial, currentValues, otherLines);
    return 0;
}

}  // namespace

void fillDefaults() {
    // clang-format off
    defaults = {
        {"kern.sysv.shmmax", 33554432},
        {"kern.sysv.shmall", 65536},
        {"kern.sysv.shmmin", 1},
        {"kern.sysv.shmmni", 256},
        {"kern.sysv.shmseg", 64},
    };
    // clang-format on
}

bool raiseToMinimums(SettingsMap& currentValues) {
    bool changed = false;
    for (const auto& [name, minimum] : defaults) {
        const auto [entry, added] = currentValues.try_emplace(name, minimum);
        if (added || entry->second < minimum) {
            entry->second = minimum;
            changed = true;
        }
    }
    return changed;
}

std::string trimWhitespace(std::string_view text) { return std::string(trimmed(text)); }

int readSysCtlConf(SettingsMap& currentValues, std::string& otherLines) {
    return readSettingsFile(kSysCtlConfPath, currentValues, otherLines);
}

// A read error part-way is a failure like a failed open: taking it for the end
// of the file would drop the unread rest from the rewrite.
int readSettingsFile(const char* path, SettingsMap& currentValues, std::string& otherLines) {
    errno = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return ENOENT;
    const int status = fd < 0 ? errno : readLines(fd, currentValues, otherLines);
    if (fd >= 0) close(fd);
    if (status != 0) {
        currentValues.clear();
        otherLines.clear();
        std::puts(
            "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading sysctl.conf file. Exiting.");
    }
    return status;
}

std::string formatSetting(const std::string& name, long long value) {
    return name + '=' + std::to_string(value) + '\n';
}

int writeSettings(int fd, const SettingsMap& values, const std::string& otherLines) {
    for (const auto& [name, value] : values) {
        const std::string line = formatSetting(name, value);
        if (const int error = writeBytes(fd, line); error != 0) return error;
    }
    return writeBytes(fd, otherLines);
}

int writeBytes(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return EIO;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}
