// What a run changed, for whoever reads its log: standard error, for the
// caller, and the system log (the unified log on macOS, the journal or
// syslog on Linux), one entry a change, under the tool's name.
#pragma once

#include <string>

// Writes lines, each ended by a newline, to standard error, and each line
// to the system log.
void logChanges(const std::string& lines);

// Writes line to the system log alone.
void logToSystem(const std::string& line);
