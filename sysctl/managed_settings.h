// The five shared-memory settings the tool manages, their built-in minimums
// and their kinds, and what the kernel takes of a value for each: the one
// place every reader and writer of the tool looks them up.
#pragma once

#include <string_view>

// How the kernel bounds a setting's value.
enum class SettingKind {
    kCount,         // shmall, shmmni, shmseg: at most kLargestCount
    kWholePages,    // shmmax: bytes, a whole number of pages
    kSmallestSize,  // shmmin: the size of the smallest segment
};

struct ManagedSetting {
    std::string_view name;
    long long minimum;
    SettingKind kind;
};

// The names, for the code that speaks of one setting.
inline constexpr char kShmall[] = "kern.sysv.shmall";
inline constexpr char kShmmax[] = "kern.sysv.shmmax";
inline constexpr char kShmmin[] = "kern.sysv.shmmin";
inline constexpr char kShmmni[] = "kern.sysv.shmmni";
inline constexpr char kShmseg[] = "kern.sysv.shmseg";

inline constexpr ManagedSetting kManagedSettings[] = {
    {kShmall, 65536, SettingKind::kCount},    {kShmmax, 33554432, SettingKind::kWholePages},
    {kShmmin, 1, SettingKind::kSmallestSize}, {kShmmni, 256, SettingKind::kCount},
    {kShmseg, 64, SettingKind::kCount},
};

// The kernel refuses a count (shmseg, shmmni, shmall) above this.
inline constexpr long long kLargestCount = 2147483647;

// The kernel refuses a kern.sysv.shmmax that is not a whole number of pages:
// this is the largest page, Apple silicon's.
inline constexpr long long kShmmaxUnit = 16384;

// The row of name, or nullptr when the tool does not manage it.
const ManagedSetting* managedSetting(std::string_view name);

// The least multiple of kShmmaxUnit at or above value, or the largest one
// when none is.
long long roundedShmmax(long long value);

// What the kernel makes of value for the managed setting name, with pages of
// page bytes: the one rule the file's reader, the profile and the boot model
// follow.
enum class KernelTake { kTaken, kNegative, kNotWholePages, kAboveLargestCount };
KernelTake kernelTakes(std::string_view name, long long value, long long page);
