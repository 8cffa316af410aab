// What the LaunchDaemon runs at load and at every boot: the tool itself,
// which first checks that no one but root could have put it or its log where
// they are, and keeps a log of its own.
#pragma once

#include <string>

// The daemon's log, in a directory of the package's that only root may
// change.
inline constexpr const char* kDaemonLog = "/usr/local/quorvane/log/sysctl-settings-check.log";

// The first of the running program and the directories above it that is not
// root's alone; empty when all are, "?" when the program cannot be found.
std::string unsafeOwnPath();

// Opens the log for appending, refusing a link and a directory that is not
// root's alone; a log grown past its bound is moved aside first, so it
// holds the last runs only. Returns the descriptor, or -1.
int openDaemonLog();

// Writes "TIME LINE\n" to fd, the time as the daemon's log shows it.
void writeStamped(int fd, const std::string& line);
