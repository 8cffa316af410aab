// The written form on a descriptor, as the tests, the fuzz target and the
// benchmark write it: the tool's own formatting and writes, without the
// staging around them.
#pragma once

#include <string>

#include "settings_file.h"

inline int writeSettings(int fd, const SettingsMap& values, const std::string& otherLines) {
    if (const int error = writeBytes(fd, formatSettings(values)); error != 0) return error;
    return writeBytes(fd, otherLines);
}
