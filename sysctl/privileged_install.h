// The two writers of a new settings file, run as root, in this process: the
// new content is staged beside the file and renamed into place (see
// file_replacement.h). A run by anyone else has the tool's own root run do
// it (root_run.h); the rights for that live in root_tools.h.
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

// Creates the settings file from the minimums, provided there still is no
// file: one that appears meanwhile is never replaced. Returns as
// writeSysCtlConf does.
int createSysCtl(bool* installed = nullptr);
