// How a Mac applies the settings file at boot. launchd hands each line to
// "sysctl -w", whose reading changed in macOS 14.4, and the kernel takes or
// refuses the number by rules that depend on the page size. These are the
// facts of launchd-842 (apply_sysctls_from_file), system_cmds 970 and 979
// (sysctl.c parse) and xnu (name2oid, sysctl_shminfo).
#pragma once

#include <cstddef>
#include <string_view>

#include "managed_settings.h"

// The readings a Mac from macOS 11 may make of a line: sysctl up to macOS
// 14.3 or from 14.4, on 4 KiB (Intel) or 16 KiB (Apple silicon) pages.
inline constexpr int kBootReadings = 4;

// sysctl up to macOS 14.3 refuses an argument longer than this.
inline constexpr std::size_t kLongestOldArgument = 1023;

// The blanks of C's isspace in the C locale.
bool isCSpace(char byte);

// A line as launchd reads it: one "\n" or "\r" off its end, up to its first
// zero byte (it passes a C string).
std::string_view launchdLine(std::string_view line);

// What launchd hands to sysctl for a line: launchdLine without leading
// blanks. Empty for an empty line or a comment, which it skips.
std::string_view launchdArgument(std::string_view line);

// Reads text as strtoimax with base 0 does, but on the Mac's terms only (no
// "0b"): value gets the number, clamped on overflow. Returns the bytes used,
// 0 when no number starts the text.
std::size_t readNumber(std::string_view text, long long& value, bool& overflow);

// Whether the given reading sets setting (a managed name) from line at boot,
// and if so to which value the kernel then holds.
bool setsAtBoot(std::string_view line, std::string_view setting, int reading, long long& value);
