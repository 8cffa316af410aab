// The kernel-parameter file: which lines are managed settings, how it is read,
// and the form in which a new one is written.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

// Ordered by byte-wise name comparison; a walk gives the written order.
using SettingsMap = std::map<std::string, long long, std::less<>>;

inline constexpr const char* kSysCtlConfPath = "/etc/sysctl.conf";

// What the reader prints, as one line, when the file cannot be read.
inline constexpr const char* kReadErrorMessage =
    "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading sysctl.conf file. "
    "Exiting.";

// The managed settings and their built-in minimums. A name is managed exactly
// when it is a row here; the reader depends on it being filled first. Nothing
// changes it after: a profile's minimums are passed where they apply.
extern SettingsMap defaults;

// Puts the five shared-memory settings and their built-in minimums into
// defaults.
void fillDefaults();

// Adds each setting of minimums that is missing and raises each one below
// its minimum. A value the kernel would refuse counts as unmet: a
// kern.sysv.shmmax that is no multiple of 16384 is raised to the next one
// (the largest, when no larger fits), and a kern.sysv.shmseg, shmmni or
// shmall above 2147483647 is set to its minimum; reasons, when given, gets a
// line for each. Every other value at or above its minimum stays, unless
// atBoot holds a larger one that a Mac sets at boot from the file, which is
// taken instead. Returns whether anything changed.
bool raiseToMinimums(SettingsMap& currentValues, const SettingsMap& minimums,
                     std::string* reasons = nullptr, const SettingsMap* atBoot = nullptr);

// Cuts the bytes that are 32 or less as signed chars (controls, space and
// every byte from 0x80 up) off both ends.
std::string trimWhitespace(std::string_view text);

// Managed setting to why its line is rewritten.
using UnappliedLines = std::map<std::string, std::string, std::less<>>;

// What a run needs of a read of the settings file besides its values and
// other lines.
struct SettingsReading {
    struct stat identity {};  // the file as it was read
    // For each managed setting with a line that is not in the plain form a
    // Mac applies at boot, the last such line and why it is rewritten, as
    // "'LINE' is not applied at boot (WHY)" or what a Mac makes of it.
    UnappliedLines unapplied;
    // The largest value each managed setting ends with at boot on any Mac.
    SettingsMap atBoot;
    std::string managedLines;  // as they stand, which a rewrite replaces
};

// Fills the managed values and the verbatim other lines of the settings file,
// or of path, where its links lead. Returns 0, or the errno of a failed open
// or read, having printed the reader's message unless the file is missing
// (ENOENT); a path that leads to anything but a regular file is refused with
// EISDIR or EINVAL, and a file too large to hold in memory with EFBIG or
// ENOMEM. reading, when given, gets the rest. A line whose name is a managed
// name and one "." is a managed line, since the kernel drops the dot.
int readSysCtlConf(SettingsMap& currentValues, std::string& otherLines,
                   const char* path = kSysCtlConfPath, SettingsReading* reading = nullptr);

// After the reader's message, why path could not be read, on standard error:
// the system's words, and for a lack of rights, what to run.
void explainReadError(const char* path, int error);

// One line for each managed line a rewrite replaced, whole, for the way back:
// "replaced: 'LINE'".
std::string describeReplaced(std::string_view managedLines);

// One line for each unapplied setting: why, and the line a rewrite writes.
std::string describeUnapplied(const UnappliedLines& unapplied, const SettingsMap& written);

// A line saying what a kern.sysv.shmmin above 1 does, or nothing.
std::string describeShmmin(const SettingsMap& values);

// A line saying that kern.sysv.shmmax cannot be used whole, or nothing: the
// kernel refuses a segment once all of them together would pass shmall
// pages of pageSize bytes.
std::string describeShmall(const SettingsMap& values, long long pageSize);

// Text as a terminal shows it safely, quoted so that its end shows: escapes
// for what is not printable ASCII, and only the first shown bytes of a long
// one.
std::string quotedText(std::string_view text, std::size_t shown = 100);

// A line so quoted, without its newline.
std::string quoted(std::string_view line);

// The written form: one "name=value\n" line per setting in name order, then
// the other lines byte for byte.
std::string formatSetting(const std::string& name, long long value);
std::string formatSettings(const SettingsMap& values);

// Writes all of bytes, or returns the errno that stopped it.
int writeBytes(int fd, const char* bytes, std::size_t size);
int writeBytes(int fd, const std::string& bytes);
