// The running kernel's values of the managed settings: raising those lower
// than the file's (--now), and listing them (--check).
#pragma once

#include "settings_file.h"

// What raiseRunningValues returns besides 0.
inline constexpr int kRunningFailed = 2;
inline constexpr int kRunningNotAuthorized = 3;

// Gives the running kernel each of values that it holds lower, with the
// rights of the run (asking for them only when one must change); each change
// goes to standard error. raised tells whether one was raised. Returns 0;
// kRunningNotAuthorized, having printed nothing, when the rights were
// refused; kRunningFailed after its message (which says that the file changed
// all the same, when fileChanged) when the kernel refused a value.
int raiseRunningValues(const SettingsMap& values, bool fileChanged, bool& raised);

// Prints "NAME: RUNNING running, VALUE after restart" for each of values
// that the running kernel holds lower.
void listLowerRunningValues(const SettingsMap& values);
