// The two writers of a new settings file, run with administrator rights: the
// new content reaches root's tool through a socket and is staged beside the
// file (see file_replacement.h). The rights and the launching of root's
// tools live in root_tools.h, below them.
#pragma once

#include <sys/stat.h>

#include <string>

#include "root_tools.h"
#include "settings_file.h"

// Replaces the settings file (or the file its links lead to) with values and
// then otherLines, provided it is still the file described by read. Returns 0
// once the new file is in place, kSettingsChanged when the file changed since
// it was read; on any failure before the rename the old file is left as it
// was.
int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                    const struct stat& read, bool* installed = nullptr);

// Creates the settings file from the minimums, asking for rights when none
// are held, provided there still is no file: one that appears meanwhile is
// never replaced. Returns as writeSysCtlConf does, or errAuthorizationDenied
// when the rights were not granted.
int createSysCtl(bool* installed = nullptr);
