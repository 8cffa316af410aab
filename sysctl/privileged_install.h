// Administrator rights for the run, running system tools as root, and the two
// writers of a new settings file: its content goes to a temporary file that
// root copies into place (see file_replacement.h).
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "platform/authorization.h"
#include "settings_file.h"

// Null while no authorization is held. Obtained once per run and reused, so
// the user is asked at most once.
extern AuthorizationRef authRef;

// Leaves authRef non-null only when the right was granted. Root holds every
// right already: it is asked nothing, which a run with no one at the screen
// could not answer.
void getAuthorization();

// Frees authRef if one is held.
void releaseAuthorization();

// Runs tool as root and waits for it, and only it. Returns 0 when it ran and
// exited 0; the platform's launch status (negative) when it could not start,
// or when no authorization is held; otherwise the tool's exit status, or 128
// plus the signal that ended it.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments);

// Replaces the settings file (or the file its links lead to) with values and
// then otherLines, provided it is still the file described by read. Returns 0
// once the new file is in place, kSettingsChanged when the file changed since
// it was read; on any failure the old file is left as it was.
int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                    const struct stat& read);

// Creates the settings file from the minimums, asking for rights when none
// are held, provided there still is no file. Returns as writeSysCtlConf does,
// or errAuthorizationDenied when the rights were not granted.
int createSysCtl();
