// The two writers of a new settings file, run as root, in this process: the
// new content is staged beside the file and renamed into place (see
// file_replacement.h). A run by anyone else has the tool's own root run do
// it (root_run.h); the rights for that live in root_tools.h.
#pragma once

#include <sys/stat.h>

#include <string>

#include "root_tools.h"
#include "settings_file.h"

// What an install came to. A failure was reported when it happened.
enum class InstallOutcome {
    kInstalled,    // the new file is in place and on the disk
    kNotDurable,   // the new file is in place, but a power cut may undo it
    kFileChanged,  // the file is not the one read, or one appeared: nothing changed
    kFailed,       // nothing of this run's is in place
};

// Replaces the settings file (or the file its links lead to) with values and
// then otherLines, provided it is still the file described by read.
InstallOutcome writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                               const struct stat& read);

// Creates the settings file from minimums, provided there still is no file:
// one that appears meanwhile is never replaced.
InstallOutcome createSysCtl(const SettingsMap& minimums);
