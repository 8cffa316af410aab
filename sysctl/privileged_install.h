// Administrator rights for the run, and installing a new settings file through
// a temporary file, a copy and a change of owner made by system tools as root.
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

// Runs tool as root and waits for it. Returns 0 when it ran and exited 0,
// otherwise the platform's launch status, the tool's exit status, or 128 plus
// the signal that ended it.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments);

// Installs values and then otherLines as the settings file. Returns 0 once the
// copy into place succeeded, even if the change of owner then failed.
int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines);

// Creates the settings file from the minimums; same result as writeSysCtlConf.
int createSysCtl();
