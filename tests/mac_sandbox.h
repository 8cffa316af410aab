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

// A library as LD_PRELOAD takes it here: after the sanitizers' runtime, in a
// build that has one.
inline std::string preloadable(const std::string& library) {
#ifdef SYSCTL_ASAN_RUNTIME
    return std::string(SYSCTL_ASAN_RUNTIME) + ":" + library;
#else
    return library;
#endif
}
// What a run given this as LD_PRELOAD sends to the system log goes to
// /run/sandbox/log/notes, as "NAME[pid]: LINE".
inline const std::string kSyslogCapture = preloadable(SYSCTL_SYSLOG_CAPTURE);
// tests/fault_inject.cpp.
inline const std::string kFaultInject = preloadable(SYSCTL_FAULT_INJECT);

// Runs script with bash in the Mac sandbox, after prepare.
MacRun runAsMac(const std::string& prepare, const std::string& script);
