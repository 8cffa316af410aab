/*
 * Turns a property list into minimums that can raise the built-in ones, a flag for the boot
 * daemon, and notes for the user. readProfile checks and reads the file, takeProfile parses its
 * bytes, and takeProfileList picks out the keys; each starts by resetting the profile, so notes on
 * misplaced files have to be added last. Content that is refused or adjusted becomes a line in
 * notes rather than an error. Only minimums above the built-in ones are stored, and
 * minimumsInEffect lays them over defaults.
 */
#include "profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "boot_reading.h"
#include "platform/property_list.h"
#include "settings_path.h"

namespace {

using Type = PropertyValue::Type;

// Ends a sentence that starts with the reason, for failures that cost the whole file rather than
// one key.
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
    // The type comes first because the integer fields are read below; a real number is refused
    // even when it is whole.
    if (value.type != Type::kInteger) {
        return prefix + " is " + typeName(value.type) + ", not an integer; ignored\n";
    }
    // Has to precede the use of value.integer, which is printed and compared from here on.
    if (!value.integerFits) return prefix + " is too large for the kernel; ignored\n";
    const std::string given = prefix + "=" + std::to_string(value.integer);
    if (value.integer < 1) return given + " is below 1; ignored\n";
    const KernelTake take = kernelTakes(name, value.integer, kShmmaxUnit);
    if (take == KernelTake::kAboveLargestCount) {
        return given + " is above " + std::to_string(kLargestCount) +
               ", which the kernel refuses; ignored\n";
    }
    // at throws for a name that is not managed, and managedSetting's result is used unchecked
    // below; takeMinimums lets only names from defaults through.
    const long long builtIn = defaults.at(name);
    // The tool never lowers a value, so a larger shmmin would stay after the
    // profile went.
    if (managedSetting(name)->kind == SettingKind::kSmallestSize && value.integer > builtIn) {
        return given + " is above " + std::to_string(builtIn) +
               ": the kernel would refuse every smaller segment; ignored\n";
    }
    if (value.integer < builtIn) {
        return given + " is below the built-in minimum " + std::to_string(builtIn) +
               ", which stays\n";
    }
    long long taken = value.integer;
    std::string note;
    if (take == KernelTake::kNotWholePages) {
        taken = roundedShmmax(taken);
        note = given + " is not a multiple of " + std::to_string(kShmmaxUnit) +
               ", which the kernel requires; taken as " + std::to_string(taken) + "\n";
    }
    // Compared after rounding, since that is the value that would apply. One equal to the built-in
    // minimum is not stored, so minimumSource keeps calling it built-in.
    if (taken > builtIn) profile.minimums[name] = taken;
    return note;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters stay as
    // they are.
    for (char& byte : lower) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return lower;
}

// The managed name that name spells in another case, or nothing.
std::string managedNameInAnyCase(std::string_view name) {
    for (const auto& [managed, minimum] : defaults) {
        if (lowered(managed) == lowered(name)) return managed;
    }
    return "";
}

// The first managed name that nested dictionaries under key spell, joined
// at their dots (kern -> sysv -> shmmax), or nothing.
std::string nestedManagedName(const std::string& key, const PropertyValue& value) {
    // Tested before the type, so a managed name is found whatever its value is. For nested
    // dictionaries the key grows on the way down: kern, kern.sysv, kern.sysv.shmmax.
    if (defaults.contains(key)) return key;
    if (value.type != Type::kDictionary) return "";
    for (const auto& entry : value.entries) {
        std::string found = nestedManagedName(key + "." + entry.key, entry.value);
        if (!found.empty()) return found;
    }
    return "";
}

// What a key that the tool does not read was most likely meant to be.
std::string meantFor(const std::string& key, const PropertyValue& value, bool inMinimums) {
    // Inside Minimums the tool's own top-level keys have no meaning, so their misspellings are
    // looked for only outside it.
    if (!inMinimums) {
        const std::string lower = lowered(key);
        if (lower == "minimums" || lower == "minimum")
            return " (keys are case-sensitive: Minimums)";
        if (lower == "enforceatboot") return " (keys are case-sensitive: EnforceAtBoot)";
    }
    const std::string inCase = managedNameInAnyCase(key);
    const std::string nested = nestedManagedName(key, value);
    const std::string where = inMinimums ? "" : " in the Minimums dictionary";
    // nested equals key when the key is itself a managed name. At the top level that means a
    // correct name in the wrong place, which skips this hint and the next one and gets the last.
    if (!nested.empty() && nested != key) {
        return " (nested dictionaries are not read: " + nested + " is one key" + where + ")";
    }
    if (!inCase.empty() && inCase != key) {
        return " (names are case-sensitive: " + inCase + where + ")";
    }
    if (!inMinimums && defaults.contains(key)) return " (it belongs in the Minimums dictionary)";
    return "";
}

void takeMinimums(const PropertyValue& minimums, Profile& profile) {
    if (minimums.type != Type::kDictionary) {
        profile.notes += std::string("profile: Minimums is ") + typeName(minimums.type) +
                         ", not a dictionary; ignored\n";
        return;
    }
    // In name order, whatever order the reader kept.
    std::map<std::string, const PropertyValue*> named;
    // The map points into minimums, which must outlive it. If a key occurs twice, the later entry
    // wins.
    for (const auto& [name, value] : minimums.entries) named[name] = &value;
    for (const auto& [name, value] : named) {
        if (!defaults.contains(name)) {
            // The name is whatever text the file holds, hence quotedText; the notes from
            // takeMinimum print only managed names.
            profile.notes += "profile: Minimums: " + quotedText(name) +
                             " is not a managed setting" + meantFor(name, *value, true) +
                             "; ignored\n";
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
        // A signal arrived before any data did; the read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size whyNotRead saw can be outdated if the file grows meanwhile, so the limit is
        // applied again to what was really read. bytes may pass it by up to one buffer before this
        // stops.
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
    // Asks about the open descriptor rather than the path, so type, owner and size are those of
    // the very file that will be read, even if the path has come to name another since.
    if (fstat(fd, &status) != 0) return cannotRead(path, errno);
    // Opening with O_NONBLOCK succeeds on a FIFO, so it is turned away here, before any read.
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

// Reads the file at path, root's alone and no larger than kLargestProfile,
// into bytes. Returns why it was not read; empty once it was, and "absent"
// for no file.
std::string readRootsFile(const char* path, std::string& bytes) {
    struct stat status {};
    // lstat describes a link itself and not its target, which lets a link get its own message
    // below. O_NOFOLLOW then refuses one that appears between this call and the open.
    if (lstat(path, &status) != 0) {
        // ENOTDIR means that a part of the path is not a directory, so no file can be there
        // either. readProfile compares with this exact word to stay silent.
        return errno == ENOENT || errno == ENOTDIR ? "absent" : cannotRead(path, errno);
    }
    if (S_ISLNK(status.st_mode)) return std::string(path) + " is a symbolic link";
    // Without O_NONBLOCK a FIFO in its place would hang the run.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannotRead(path, errno);
    std::string why = whyNotRead(path, fd);
    if (why.empty()) {
        // A failed read can leave part of the file in bytes, so callers may use bytes only when
        // the returned reason is empty.
        if (const int error = readAll(fd, bytes); error != 0) why = cannotRead(path, error);
    }
    close(fd);
    return why;
}

// Whether the file at path holds a dictionary with the tool's own keys.
bool holdsTheToolsKeys(const std::string& path) {
    std::string bytes;
    PropertyValue top;
    // The order matters: bytes are parsed only once read in full, and top is examined only once
    // parsing returned null, its sign of success. A file that fails at any step counts as not
    // holding the keys, without a note.
    return readRootsFile(path.c_str(), bytes).empty() && parsePropertyList(bytes, top) == nullptr &&
           top.type == Type::kDictionary &&
           (entryOf(top, "Minimums") != nullptr || entryOf(top, "EnforceAtBoot") != nullptr);
}

// A profile that MDM put where the tool does not look: for a user (in the
// user's folder), or for another domain that holds the tool's keys.
std::string misplacedProfiles(const char* path) {
    const std::string directory = directoryOf(path);
    // The 1 skips the slash: for /a/b.plist the directory /a has two characters, and the name
    // starts at index 3.
    const std::string name = std::string(path).substr(directory.size() + 1);
    DIR* listing = opendir(directory.c_str());
    // These notes are only hints, so a directory that cannot be listed yields none instead of a
    // failure.
    if (listing == nullptr) return "";
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(listing)) {
        // Leaves out . and .. along with hidden files.
        if (entry->d_name[0] != '.') entries.emplace_back(entry->d_name);
    }
    closedir(listing);
    // readdir promises no order; sorting keeps the notes the same from run to run.
    std::sort(entries.begin(), entries.end());
    std::string notes;
    for (const std::string& entry : entries) {
        std::string full = directory;
        full += "/";
        full += entry;
        struct stat status {};
        // Passes over the profile the tool does read, and entries that vanished since the listing.
        if (entry == name || lstat(full.c_str(), &status) != 0) continue;
        std::string users = full;
        users += "/";
        users += name;
        // The directory test has to come first, because the second lstat writes into the same
        // status. For anything but a directory that call is not made, so the S_ISREG test below
        // still judges the entry itself.
        if (S_ISDIR(status.st_mode) && lstat(users.c_str(), &status) == 0) {
            notes += "profile: " + users +
                     " is a user's profile, which the tool does not read: install the profile "
                     "for the computer, not for a user\n";
        } else if (S_ISREG(status.st_mode) && entry.ends_with(".plist") &&
                   holdsTheToolsKeys(full)) {
            // The domain is the name without its last six characters, the length of .plist:
            // a.b.plist gives a.b.
            notes += "profile: " + full +
                     " holds the tool's keys but is not read: the tool "
                     "reads only " +
                     path + ", so the profile's domain must be " + name.substr(0, name.size() - 6) +
                     "\n";
        }
    }
    return notes;
}

}  // namespace

void readProfile(const char* path, Profile& profile) {
    profile = Profile{};
    std::string bytes;
    const std::string why = readRootsFile(path, bytes);
    if (why.empty()) takeProfile(bytes, path, profile);
    // Having no profile at all is an ordinary state, so it gets no note.
    if (!why.empty() && why != "absent") profile.notes = why + kIgnored;
    // Appended after takeProfile, which clears the notes. It runs whether or not a profile was
    // read, since a misplaced one often explains why none was found.
    profile.notes += misplacedProfiles(path);
}

void takeProfile(std::string_view bytes, const char* path, Profile& profile) {
    PropertyValue top;
    if (const char* why = parsePropertyList(bytes, top); why != nullptr) {
        // takeProfileList is not reached on this path, so the reset it would do happens here; a
        // profile that held earlier values is left with only this note.
        profile = Profile{};
        profile.notes = std::string(path) + " holds no property list the tool can read (" + why +
                        ")" + kIgnored;
        return;
    }
    takeProfileList(top, path, profile);
}

void takeProfileList(const PropertyValue& top, const char* path, Profile& profile) {
    profile = Profile{};
    if (top.type != Type::kDictionary) {
        profile.notes =
            std::string(path) + " holds " + typeName(top.type) + ", not a dictionary" + kIgnored;
        return;
    }
    std::map<std::string, const PropertyValue*> named;
    // Sorted by key so that the notes come in a fixed order; the pointers stay valid as long as
    // top does.
    for (const auto& [key, value] : top.entries) named[key] = &value;
    for (const auto& [key, value] : named) {
        // macOS writes a payload's own keys (PayloadUUID, ...) with its settings.
        if (key == "Minimums" || key == "EnforceAtBoot" || key.starts_with("Payload")) continue;
        profile.notes += "profile: " + quotedText(key) + " is not a key the tool reads" +
                         meantFor(key, *value, false) + "; ignored\n";
    }
    if (const PropertyValue* minimums = entryOf(top, "Minimums")) takeMinimums(*minimums, profile);
    const PropertyValue* enforce = entryOf(top, "EnforceAtBoot");
    // Without the key, enforceAtBoot keeps the value a fresh Profile starts with.
    if (enforce == nullptr) return;
    // Only a real boolean counts: an integer 0 does not switch enforcement off, and gets the note
    // below.
    if (enforce->type == Type::kBoolean) {
        profile.enforceAtBoot = enforce->boolean;
    } else {
        // Nothing is assigned here, so the outcome the note states rests on the default in
        // Profile.
        profile.notes += std::string("profile: EnforceAtBoot is ") + typeName(enforce->type) +
                         ", not a boolean; taken as true\n";
    }
}

SettingsMap minimumsInEffect(const Profile& profile) {
    // Works on a copy, so defaults stays as it was. Each managed setting has an entry in the
    // result, and those the profile raised replace the built-in number.
    SettingsMap minimums = defaults;
    for (const auto& [name, minimum] : profile.minimums) minimums[name] = minimum;
    return minimums;
}

bool fromProfile(const Profile& profile, const std::string& name, long long value) {
    const auto found = profile.minimums.find(name);
    // Both must hold: the profile raised this setting, and value is exactly the number it gave. A
    // different value for the same setting came from somewhere else.
    return found != profile.minimums.end() && found->second == value;
}

const char* minimumSource(const Profile& profile, const std::string& name) {
    // Being present is enough, because takeMinimum stores nothing that merely equals the built-in
    // minimum.
    return profile.minimums.contains(name) ? "profile" : "built-in";
}

std::string describeMinimumsInEffect(const Profile& profile) {
    std::string text;
    for (const auto& [name, minimum] : minimumsInEffect(profile)) {
        if (!text.empty()) text += ", ";
        text += name + " " + std::to_string(minimum) + " (" + minimumSource(profile, name) + ")";
    }
    return text;
}

// Lists only what the profile changes: raised minimums, and enforcement when it is switched off. A
// profile that does neither gives an empty string.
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
