// What a run changed, for whoever reads its log: standard error, for the
// caller, and the system log, one entry a line: on macOS the unified log,
// under the subsystem com.quorvane.sysctl-settings-check with the category
// "change", "profile" or "daemon" and every part public; elsewhere syslog,
// under the tool's name.
#pragma once

#include <sys/types.h>

#include <string>

inline constexpr const char* kLogSubsystem = "com.quorvane.sysctl-settings-check";

// Writes lines, each ended by a newline, to standard error, and each line
// to the system log, unless the caller forwards them itself.
void logChanges(const std::string& lines);

// Writes each of lines to the system log alone.
void logToSystem(const std::string& lines);

// From now on logChanges writes to standard error only: the daemon forwards
// everything its run wrote to its log, with forwardToSystem.
void holdChangesForForwarding();

// Sends each line written to fd from offset start on to the system log.
void forwardToSystem(int fd, off_t start);

// The category of the unified log a line belongs in.
const char* logCategoryOf(const std::string& line);
