// What the LaunchDaemon runs at load, at every boot and when the profile
// changes: the tool itself, which first checks that no one but root could
// have put it or its log where they are, and keeps a log of its own.
#pragma once

#include <ctime>
#include <string>

#include "profile.h"
#include "settings_file.h"

// The daemon's log, in a directory of the package's that only root may
// change.
inline constexpr const char* kDaemonLog = "/usr/local/quorvane/log/sysctl-settings-check.log";

// What the daemon's last run got, as a property list that a fleet's agent
// (osquery's plist table, an extension attribute) reads without running the
// tool; beside the log, so only root may have written it.
inline constexpr const char* kDaemonStatus =
    "/usr/local/quorvane/log/sysctl-settings-check-status.plist";

struct DaemonRun {
    int exitStatus = 0;  // the run's own: 0 to 3
    time_t time = 0;
    SettingsMap fileValues;     // the file's managed values after the run
    SettingsMap runningValues;  // the running kernel's
};

// launchd's run: the profile read, enforceNow (the tool's --now) given it,
// the status list written, and the run's lines in its own log and the system
// log. Returns the exit status.
int runAsDaemon(int (*enforceNow)(const Profile& profile));

// Opens the log for appending, refusing a link and a directory that is not
// root's alone; a log grown past its bound is moved aside first, so it
// holds the last runs only. Returns the descriptor, or -1.
int openDaemonLog();

// Writes "TIME LINE\n" to fd, the time as the daemon's log shows it.
void writeStamped(int fd, const std::string& line);

// The status property list of run: the version, the time (UTC), the exit
// status, the minimums in effect and where each came from, the file's and the
// running values, EnforceAtBoot and the profile's notes.
std::string daemonStatus(const DaemonRun& run, const Profile& profile);

// Puts bytes in place as kDaemonStatus: a copy written and flushed beside it,
// then renamed over it, in a directory that must be root's alone. Returns 0
// or an errno.
int writeDaemonStatus(const std::string& bytes);
