// The running kernel's values of the managed settings: raising those lower
// than the file's (--now), and listing them (--check).
#pragma once

#include "settings_file.h"

// What raiseRunningValues returns besides 0.
inline constexpr int kRunningFailed = 2;

// As root, gives the running kernel each of values that it holds lower;
// each change goes to standard error. raised tells whether one was raised.
// Returns 0, or kRunningFailed after its message (which says that the file
// changed all the same, when fileChanged) when the kernel refused a value.
int raiseRunningValues(const SettingsMap& values, bool fileChanged, bool& raised);

// Whether the running kernel holds one of values lower.
bool runningValuesBelow(const SettingsMap& values);

// Prints "NAME: RUNNING running, VALUE after restart" for each of values
// that the running kernel holds lower.
void listLowerRunningValues(const SettingsMap& values);
