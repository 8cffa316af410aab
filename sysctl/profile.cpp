#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "boot_reading.h"
#include "platform/property_list.h"
#include "settings_path.h"

namespace {

using Type = PropertyValue::Type;

constexpr const char* kIgnored = "; the profile is ignored and the built-in minimums apply\n";

const char* typeName(Type type) {
    switch (type) {
        case Type::kDictionary:
            return "a dictionary";
        case Type::kArray:
            return "an array";
        case Type::kString:
            return "a string";
        case Type::kInteger:
            return "an integer";
        case Type::kReal:
            return "a real number";
        case Type::kBoolean:
            return "a boolean";
        case Type::kDate:
            return "a date";
        case Type::kData:
            return "data";
        default:
            return "another kind of value";
    }
}

// Takes the minimum the profile gives name, as the kernel would take it, when
// it is above the built-in one; returns a note on what was not taken as given.
std::string takeMinimum(const std::string& name, const PropertyValue& value, Profile& profile) {
    const std::string prefix = "profile: Minimums: " + name;
    if (value.type != Type::kInteger) {
        return prefix + " is " + typeName(value.type) + ", not an integer; ignored\n";
    }
    if (!value.integerFits) return prefix + " is too large for the kernel; ignored\n";
    const std::string given = prefix + "=" + std::to_string(value.integer);
    if (value.integer < 1) return given + " is below 1; ignored\n";
    if (isCount(name) && value.integer > kLargestCount) {
        return given + " is above " + std::to_string(kLargestCount) +
               ", which the kernel refuses; ignored\n";
    }
    const long long builtIn = defaults.at(name);
    // The tool never lowers a value, so a larger shmmin would stay after the
    // profile went.
    if (name == "kern.sysv.shmmin" && value.integer > builtIn) {
        return given + " is above " + std::to_string(builtIn) +
               ": the kernel would refuse every smaller segment; ignored\n";
    }
    if (value.integer < builtIn) {
        return given + " is below the built-in minimum " + std::to_string(builtIn) +
               ", which stays\n";
    }
    long long taken = value.integer;
    std::string note;
    if (name == "kern.sysv.shmmax" && taken % kShmmaxUnit != 0) {
        taken = roundedShmmax(taken);
        note = given + " is not a multiple of " + std::to_string(kShmmaxUnit) +
               ", which the kernel requires; taken as " + std::to_string(taken) + "\n";
    }
    if (taken > builtIn) profile.minimums[name] = taken;
    return note;
}

void takeMinimums(const PropertyValue& minimums, Profile& profile) {
    if (minimums.type != Type::kDictionary) {
        profile.notes += std::string("profile: Minimums is ") + typeName(minimums.type) +
                         ", not a dictionary; ignored\n";
        return;
    }
    // As in Core Foundation, the last of keys that repeat is the one there.
    std::map<std::string, const PropertyValue*> last;
    for (const auto& [name, value] : minimums.entries) last[name] = &value;
    for (const auto& [name, value] : last) {
        if (!defaults.contains(name)) {
            profile.notes +=
                "profile: Minimums: " + quotedText(name) + " is not a managed setting; ignored\n";
            continue;
        }
        profile.notes += takeMinimum(name, *value, profile);
    }
}

// Reads all of a file no larger than kLargestProfile, or returns the errno
// that stopped it.
int readAll(int fd, std::string& bytes) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > static_cast<std::size_t>(kLargestProfile)) return EFBIG;
    }
}

std::string cannotRead(const char* path, int error) {
    return std::string(path) + " cannot be read (" + std::strerror(error) + ")";
}

// Why the file open as fd is not to be read: not a regular file of root's
// alone in directories of root's alone, or too large. Empty when it is.
std::string whyNotRead(const char* path, int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return cannotRead(path, errno);
    if (!S_ISREG(status.st_mode)) return std::string(path) + " is not a regular file";
    if (status.st_uid != 0) return std::string(path) + " is not root's";
    if (const std::string unsafe = notRootsAlone(path); !unsafe.empty()) {
        return unsafe + " can be written by others than root";
    }
    if (status.st_size > kLargestProfile) {
        return std::string(path) + " is larger than " + std::to_string(kLargestProfile) + " bytes";
    }
    return "";
}

}  // namespace

void readProfile(const char* path, Profile& profile) {
    profile = Profile{};
    struct stat status {};
    if (lstat(path, &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) profile.notes = cannotRead(path, errno) + kIgnored;
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        profile.notes = std::string(path) + " is a symbolic link" + kIgnored;
        return;
    }
    // Without O_NONBLOCK a FIFO in its place would hang the run.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        profile.notes = cannotRead(path, errno) + kIgnored;
        return;
    }
    std::string bytes;
    std::string why = whyNotRead(path, fd);
    if (why.empty()) {
        if (const int error = readAll(fd, bytes); error != 0) why = cannotRead(path, error);
    }
    close(fd);
    if (!why.empty()) {
        profile.notes = why + kIgnored;
        return;
    }
    takeProfile(bytes, path, profile);
}

void takeProfile(std::string_view bytes, const char* path, Profile& profile) {
    profile = Profile{};
    PropertyValue top;
    if (const char* why = parsePropertyList(bytes, top); why != nullptr) {
        profile.notes = std::string(path) + " holds no property list the tool can read (" + why +
                        ")" + kIgnored;
        return;
    }
    if (top.type != Type::kDictionary) {
        profile.notes =
            std::string(path) + " holds " + typeName(top.type) + ", not a dictionary" + kIgnored;
        return;
    }
    if (const PropertyValue* minimums = entryOf(top, "Minimums")) takeMinimums(*minimums, profile);
    const PropertyValue* enforce = entryOf(top, "EnforceAtBoot");
    if (enforce == nullptr) return;
    if (enforce->type == Type::kBoolean) {
        profile.enforceAtBoot = enforce->boolean;
    } else {
        profile.notes += std::string("profile: EnforceAtBoot is ") + typeName(enforce->type) +
                         ", not a boolean; taken as true\n";
    }
}

void raiseDefaults(const Profile& profile) {
    for (const auto& [name, minimum] : profile.minimums) defaults[name] = minimum;
}

bool fromProfile(const Profile& profile, const std::string& name, long long value) {
    const auto found = profile.minimums.find(name);
    return found != profile.minimums.end() && found->second == value;
}

std::string describeProfile(const Profile& profile) {
    std::string lines;
    for (const auto& [name, minimum] : profile.minimums) {
        lines += name + ": minimum " + std::to_string(minimum) + " (profile)\n";
    }
    if (!profile.enforceAtBoot) {
        lines += "EnforceAtBoot: false (profile): the daemon changes nothing\n";
    }
    return lines;
}
