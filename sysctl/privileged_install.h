// Administrator rights for the run, and installing a new settings file: its
// content goes to a temporary file, which system tools running as root copy
// beside the settings file, give their owner and mode, and rename over it.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/authorization.h"
#include "settings_file.h"

// Null while no authorization is held. Obtained once per run and reused, so
// the user is asked at most once.
extern AuthorizationRef authRef;

// Leaves authRef non-null only when the right was granted.
void getAuthorization();

// Frees authRef if one is held.
void releaseAuthorization();

// Runs tool as root and waits for it. Returns 0 when it ran and exited 0; the
// platform's launch status (negative) when it could not start; otherwise the
// tool's exit status, or 128 plus the signal that ended it.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments);

// Replaces the settings file (or the file its symbolic link leads to) with
// values and then otherLines. Returns 0 once the new file is in place; on any
// failure the old file is left as it was.
int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines);

// Creates the settings file from the minimums, asking for rights when none
// are held. Returns as writeSysCtlConf does, or errAuthorizationDenied when
// the rights were not granted.
int createSysCtl();
