// The fleet's own settings for the tool, from the managed preferences that an
// MDM profile installs: minimums above the built-in ones, and whether the
// daemon enforces them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "settings_file.h"

// Only the forced preferences count, never a user's own.
inline constexpr const char* kProfilePath =
    "/Library/Managed Preferences/com.quorvane.sysctl-settings-check.plist";

// A profile of the tool's holds a few keys; no reader needs to hold more.
inline constexpr off_t kLargestProfile = 1 << 20;

struct Profile {
    SettingsMap minimums;  // each one it raises, as the kernel takes it
    bool enforceAtBoot = true;
    // One line for each part of it that was ignored, or for the whole of it.
    std::string notes;
};

// Reads the profile at path, when there is one. One that anyone but root
// could have written or put there, that cannot be read or that holds no
// property list is ignored, with a note.
void readProfile(const char* path, Profile& profile);

// Takes the settings from a property list's bytes, read from path; what is
// ignored gets a note. The built-in minimums must be in defaults. A minimum
// counts only above its built-in one, and as the kernel would take it.
void takeProfile(std::string_view bytes, const char* path, Profile& profile);

struct PropertyValue;
// The same, from the property list the bytes held.
void takeProfileList(const PropertyValue& top, const char* path, Profile& profile);

// The minimums a run enforces: the built-in ones in defaults, each raised
// to the profile's.
SettingsMap minimumsInEffect(const Profile& profile);

// Whether a setting that became value took it from the profile.
bool fromProfile(const Profile& profile, const std::string& name, long long value);

// Where the minimum in effect for name came from: "profile" or "built-in".
const char* minimumSource(const Profile& profile, const std::string& name);

// Each minimum in effect and where it came from, as
// "NAME VALUE (built-in), NAME VALUE (profile), ...", in written order.
std::string describeMinimumsInEffect(const Profile& profile);

// What --check shows of a profile: each minimum it raises, and a daemon it
// switches off.
std::string describeProfile(const Profile& profile);
