#include "settings_file.h"

#include "boot_reading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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

// The system reads a value as strtol with base 0 does (0x hexadecimal, a
// leading 0 octal) after taking off one pair of matching quotes; this does the
// same, saturating instead of overflowing.
long long toNumber(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    const std::string terminated(text);
    const int savedErrno = errno;
    const long long value = std::strtoll(terminated.c_str(), nullptr, 0);
    errno = savedErrno;
    return value;
}

bool allSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), isCSpace); }

// What follows the number on a line that sysctl refuses for it.
const char* whyNotWhole(std::string_view rest) {
    if (rest.find_first_not_of('\r') == std::string_view::npos)
        return "a carriage return after the number";
    if (allSpace(rest)) return "a blank after the number";
    return "text after the number";
}

// Why the value after "=" is not the one whole number that sysctl -w takes
// (strtoimax with base 0, nothing after it), or nullptr when it is.
const char* whyValueNotApplied(std::string_view value) {
    while (!value.empty() && isCSpace(value.front())) value.remove_prefix(1);
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        return "quotes around the number";
    }
    long long number = 0;
    bool overflow = false;
    const std::size_t used = readNumber(value, number, overflow);
    if (used == 0) return "no number";
    if (overflow) return "a number beyond 64 bits";
    if (used != value.size()) return whyNotWhole(value.substr(used));
    return nullptr;
}

// Why a Mac would not apply this managed line at boot, or nullptr when every
// macOS from 11 would. launchd strips one line end, ends the line at a zero
// byte and skips leading blanks; up to macOS 14.3 sysctl takes the name up to
// the first "=", untrimmed, and needs one whole number after it, so only
// NAME=NUMBER holds everywhere.
const char* whyNotApplied(std::string_view line) {
    line = launchdLine(line);
    const std::size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) {
        return "a zero byte before the \"=\", where launchd ends the line";
    }
    const std::string_view key = trimmed(line.substr(0, separator));
    const auto keyStart = static_cast<std::size_t>(key.data() - line.data());
    if (!allSpace(line.substr(0, keyStart))) return "bytes before the name that are not blanks";
    if (line[separator] == ':')
        return "\":\" in place of \"=\", which only macOS 14.4 and later read";
    if (keyStart + key.size() != separator) return "a blank before the \"=\"";
    if (const char* why = whyValueNotApplied(line.substr(separator + 1)); why != nullptr) {
        return why;
    }
    if (line.size() - keyStart > kLongestOldArgument) {
        return "1024 bytes or more, which sysctl refuses up to macOS 14.3";
    }
    return nullptr;
}

// Why a managed line that is not in the plain form is rewritten: what a Mac
// makes of it at boot. Empty for a line in the plain form.
std::string whyRewritten(std::string_view line, std::string_view key, std::string_view name) {
    if (const char* why = whyNotApplied(line); why != nullptr) {
        return quoted(line) + " is not applied at boot (" + why + ")";
    }
    if (key != name) {
        return quoted(line) + " sets " + std::string(name) +
               " at boot (the kernel drops a \".\" after a name)";
    }
    if (line.find('\0') != std::string_view::npos) {
        return quoted(line) + " is applied at boot only up to its zero byte";
    }
    if (line.back() == '\r') {
        return quoted(line) + " is applied at boot without its final carriage return";
    }
    return "";
}

// The managed name a key stands for: the kernel drops one trailing "." of a
// name, so "kern.sysv.shmmax." sets kern.sysv.shmmax. Empty for none.
std::string_view managedName(std::string_view key) {
    if (defaults.contains(key)) return key;
    if (key.empty() || key.back() != '.') return {};
    key.remove_suffix(1);
    return defaults.contains(key) ? key : std::string_view();
}

// The values each reading of a Mac's holds at boot so far.
using BootReadingValues = std::array<SettingsMap, kBootReadings>;

void applyAtBoot(std::string_view line, const std::string& name, BootReadingValues& boot) {
    for (int reading = 0; reading < kBootReadings; ++reading) {
        long long value = 0;
        if (setsAtBoot(line, name, reading, value)) boot[reading].insert_or_assign(name, value);
    }
}

// Stores the value and returns true when line is a managed setting: the text
// before its first "=" or ":" is, trimmed, a managed name. macOS 14.4 and
// later read a ":" line as a setting too, so it must not pass as an other line.
bool takeManaged(std::string_view line, SettingsMap& currentValues, SettingsReading* reading,
                 BootReadingValues& boot) {
    // Two searches for one byte each are far quicker than one for either.
    const std::size_t separator = std::min(line.find('='), line.find(':'));
    if (separator == std::string_view::npos) return false;
    const std::string_view key = trimmed(line.substr(0, separator));
    const std::string name(managedName(key));
    if (name.empty()) return false;
    currentValues.insert_or_assign(name, toNumber(trimmed(line.substr(separator + 1))));
    if (reading == nullptr) return true;
    applyAtBoot(line, name, boot);
    if (std::string why = whyRewritten(line, key, name); !why.empty()) {
        reading->unapplied.insert_or_assign(name, std::move(why));
    }
    reading->managedLines += line;
    return true;
}

// For each setting, the largest value any reading ends with.
void largestAtBoot(const BootReadingValues& boot, SettingsMap& atBoot) {
    for (const SettingsMap& reading : boot) {
        for (const auto& [name, value] : reading) {
            const auto [found, added] = atBoot.emplace(name, value);
            if (!added && found->second < value) found->second = value;
        }
    }
}

constexpr std::size_t kChunk = std::size_t{64} * 1024;

// A large file fills many pages; in huge pages it faults far less often.
void adviseHugePages(std::string& buffer) {
#ifdef MADV_HUGEPAGE
    const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(buffer.data()) % pageSize;
    const std::size_t skip = misalignment == 0 ? 0 : pageSize - misalignment;
    if (buffer.capacity() >= (8u << 20)) {
        const std::size_t length = (buffer.capacity() - skip) / pageSize * pageSize;
        static_cast<void>(madvise(buffer.data() + skip, length, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(buffer);
#endif
}

// Reads the file straight into otherLines and squeezes the managed lines out
// as they are found, so its bytes are held once and copied once. Between
// reads, otherLines holds the other lines so far and then the start of a line
// whose end has not been read yet.
int readLines(int fd, off_t size, SettingsMap& currentValues, std::string& otherLines,
              SettingsReading* reading) {
    BootReadingValues boot;
    // One more byte than the file, for the read that finds its end.
    otherLines.reserve(static_cast<std::size_t>(size) + 1);
    adviseHugePages(otherLines);
    std::size_t kept = 0;
    for (;;) {
        const std::size_t end = otherLines.size();
        const std::size_t room = otherLines.capacity() - end;
        const std::size_t wanted = room == 0 ? kChunk : std::min(room, kChunk);
        otherLines.resize(end + wanted);
        const ssize_t count = read(fd, otherLines.data() + end, wanted);
        otherLines.resize(end + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) break;

        std::size_t lineStart = kept;
        for (std::size_t newline = end;
             (newline = otherLines.find('\n', newline)) != std::string::npos;
             lineStart = ++newline) {
            const std::size_t length = newline + 1 - lineStart;
            if (takeManaged({otherLines.data() + lineStart, length}, currentValues, reading,
                            boot)) {
                continue;
            }
            if (kept != lineStart) std::memmove(&otherLines[kept], &otherLines[lineStart], length);
            kept += length;
        }
        const std::size_t pending = otherLines.size() - lineStart;
        if (kept != lineStart) std::memmove(&otherLines[kept], &otherLines[lineStart], pending);
        otherLines.resize(kept + pending);
    }
    if (otherLines.size() > kept &&
        takeManaged(std::string_view(otherLines).substr(kept), currentValues, reading, boot)) {
        otherLines.resize(kept);
    }
    if (reading != nullptr) largestAtBoot(boot, reading->atBoot);
    return 0;
}

// The whole file is held in memory, so one that could not fit is refused
// rather than allowed to exhaust it.
bool fitsInMemory(off_t size) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return true;
    const auto memory =
        static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
    return static_cast<unsigned long long>(size) <= memory / 2;
}

// A FIFO or a device is no settings file: one never ends, another is always
// empty, and reading a third may wait forever.
int readRegularFile(int fd, SettingsMap& currentValues, std::string& otherLines,
                    struct stat& status, SettingsReading* reading) {
    if (fstat(fd, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (!fitsInMemory(status.st_size)) return EFBIG;
    try {
        return readLines(fd, status.st_size, currentValues, otherLines, reading);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// A value at or above its minimum, as the kernel would take it; reason says
// why it differs.
long long kernelValue(const std::string& name, long long value, long long minimum,
                      std::string& reason) {
    char text[160];
    long long taken = value;
    const KernelTake take = kernelTakes(name, value, kShmmaxUnit);
    if (take == KernelTake::kNotWholePages) {
        taken = roundedShmmax(value);
        static_cast<void>(std::snprintf(
            text, sizeof text,
            "%s=%lld is not a multiple of %lld, which the kernel requires; written as "
            "%lld\n",
            name.c_str(), value, kShmmaxUnit, taken));
        reason = text;
    } else if (take == KernelTake::kAboveLargestCount) {
        taken = minimum;
        static_cast<void>(std::snprintf(
            text, sizeof text, "%s=%lld is above %lld, which the kernel refuses; written as %lld\n",
            name.c_str(), value, kLargestCount, taken));
        reason = text;
    }
    return taken;
}

// A rewrite never lowers what a Mac sets at boot from the file: an earlier
// line it applies may outlast a later one it skips or refuses.
long long notBelowBoot(const std::string& name, long long wanted, const SettingsMap& atBoot,
                       std::string& reason) {
    const auto found = atBoot.find(name);
    if (found == atBoot.end() || found->second <= wanted) return wanted;
    std::string rounding;
    const long long taken = kernelValue(name, found->second, found->second, rounding);
    char text[200];
    static_cast<void>(std::snprintf(text, sizeof text,
                                    "%s=%lld is what a Mac sets at boot from this file, more than "
                                    "its last line gives; written as %lld\n",
                                    name.c_str(), found->second, taken));
    reason = text;
    return taken;
}

}  // namespace

void fillDefaults() {
    defaults.clear();
    for (const ManagedSetting& setting : kManagedSettings) {
        defaults.emplace(setting.name, setting.minimum);
    }
}

bool raiseToMinimums(SettingsMap& currentValues, const SettingsMap& minimums, std::string* reasons,
                     const SettingsMap* atBoot) {
    bool changed = false;
    for (const auto& [name, minimum] : minimums) {
        const auto found = currentValues.find(name);
        std::string reason;
        long long wanted = minimum;
        if (found != currentValues.end() && found->second >= minimum) {
            wanted = kernelValue(name, found->second, minimum, reason);
        }
        if (atBoot != nullptr) wanted = notBelowBoot(name, wanted, *atBoot, reason);
        if (found == currentValues.end()) {
            currentValues.emplace(name, wanted);
            changed = true;
        } else if (found->second != wanted) {
            found->second = wanted;
            changed = true;
        }
        if (reasons != nullptr) *reasons += reason;
    }
    return changed;
}

std::string trimWhitespace(std::string_view text) { return std::string(trimmed(text)); }

// A read error part-way is a failure like a failed open: taking it for the end
// of the file would drop the unread rest from the rewrite.
int readSysCtlConf(SettingsMap& currentValues, std::string& otherLines, const char* path,
                   SettingsReading* reading) {
    struct stat status {};
    errno = 0;
    // Opening a FIFO would wait for a writer; O_NONBLOCK lets fstat see it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return ENOENT;
    const int error =
        fd < 0 ? errno : readRegularFile(fd, currentValues, otherLines, status, reading);
    if (fd >= 0) close(fd);
    if (error != 0) {
        currentValues.clear();
        otherLines.clear();
        if (reading != nullptr) *reading = {};
        std::puts(kReadErrorMessage);
        explainReadError(path, error);
    }
    if (reading != nullptr) reading->identity = status;
    return error;
}

void explainReadError(const char* path, int error) {
    std::string cause = std::string(path) + ": ";
    cause += error == EINVAL ? "not a regular file" : std::strerror(error);
    if ((error == EACCES || error == EPERM) && geteuid() != 0) cause += "; run it with sudo";
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fprintf(stderr, "%s\n", cause.c_str()));
}

std::string describeReplaced(std::string_view managedLines) {
    std::string lines;
    while (!managedLines.empty()) {
        const std::size_t end = std::min(managedLines.find('\n'), managedLines.size());
        lines +=
            "replaced: " + quotedText(managedLines.substr(0, end), std::string_view::npos) + "\n";
        managedLines.remove_prefix(std::min(end + 1, managedLines.size()));
    }
    return lines;
}

std::string describeUnapplied(const UnappliedLines& unapplied, const SettingsMap& written) {
    std::string lines;
    for (const auto& [name, why] : unapplied) {
        const auto value = written.find(name);
        if (value == written.end()) continue;
        lines += why + ", written as " + formatSetting(name, value->second);
    }
    return lines;
}

std::string describeShmmin(const SettingsMap& values) {
    const auto found = values.find(kShmmin);
    if (found == values.end() || found->second <= 1) return "";
    char text[160];
    static_cast<void>(std::snprintf(
        text, sizeof text,
        "%s=%lld: the kernel refuses shared-memory segments smaller than %lld bytes\n", kShmmin,
        found->second, found->second));
    return text;
}

std::string describeShmall(const SettingsMap& values, long long pageSize) {
    const auto shmmax = values.find(kShmmax);
    const auto shmall = values.find(kShmall);
    if (shmmax == values.end() || shmall == values.end() || pageSize <= 0 || shmall->second < 0 ||
        shmall->second > LLONG_MAX / pageSize || shmmax->second <= shmall->second * pageSize) {
        return "";
    }
    char text[320];
    static_cast<void>(std::snprintf(
        text, sizeof text,
        "%s=%lld: all segments together may use only %s=%lld pages, %lld bytes with this "
        "machine's %lld-byte pages (4 KiB on Intel, 16 KiB on Apple silicon); raise %s to use "
        "it\n",
        kShmmax, shmmax->second, kShmall, shmall->second, shmall->second * pageSize, pageSize,
        kShmall));
    return text;
}

std::string quotedText(std::string_view text, std::size_t shown) {
    std::string quotedBytes = "'";
    for (const char byte : text.substr(0, shown)) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '\'') {
            quotedBytes += byte;
        } else {
            char escaped[5];
            static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\x%02x",
                                            static_cast<unsigned char>(byte)));
            quotedBytes += escaped;
        }
    }
    quotedBytes += '\'';
    if (text.size() > shown) quotedBytes += "... (" + std::to_string(text.size()) + " bytes)";
    return quotedBytes;
}

std::string quoted(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return quotedText(line);
}

std::string formatSetting(const std::string& name, long long value) {
    return name + '=' + std::to_string(value) + '\n';
}

std::string formatSettings(const SettingsMap& values) {
    std::string lines;
    for (const auto& [name, value] : values) lines += formatSetting(name, value);
    return lines;
}

int writeBytes(int fd, const char* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = write(fd, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0) return EIO;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

int writeBytes(int fd, const std::string& bytes) {
    return writeBytes(fd, bytes.data(), bytes.size());
}
