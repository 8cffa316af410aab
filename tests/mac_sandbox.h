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

// Runs script with bash in the Mac sandbox, after prepare.
MacRun runAsMac(const std::string& prepare, const std::string& script);
