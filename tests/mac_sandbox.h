// Runs shell text as root in tests/macos/sandbox, where the macOS commands
// that Mac-side scripts call are stand-ins that log each call.
#pragma once

#include <string>
#include <vector>

struct MacRun {
    int status = -1;               // of the script
    std::string output;            // its standard output and error
    std::vector<std::string> log;  // the stand-ins' calls, in order
    double seconds = 0;
};

// What a run given this as LD_PRELOAD sends to the system log goes to
// /run/sandbox/log/notes, as "NAME[pid]: LINE".
#ifdef SYSCTL_ASAN_RUNTIME
inline const std::string kSyslogCapture =
    std::string(SYSCTL_ASAN_RUNTIME) + ":" + SYSCTL_SYSLOG_CAPTURE;
#else
inline const std::string kSyslogCapture = SYSCTL_SYSLOG_CAPTURE;
#endif

// tests/fault_inject.cpp, as LD_PRELOAD takes it there.
#ifdef SYSCTL_ASAN_RUNTIME
inline const std::string kFaultInject =
    std::string(SYSCTL_ASAN_RUNTIME) + ":" + SYSCTL_FAULT_INJECT;
#else
inline const std::string kFaultInject = SYSCTL_FAULT_INJECT;
#endif

// Runs script with bash in the Mac sandbox, after prepare.
MacRun runAsMac(const std::string& prepare, const std::string& script);
