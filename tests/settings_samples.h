// Settings files the end-to-end tests start from, and what the tool makes of
// them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox.h"

inline const std::string kMinimums =
    "kern.sysv.shmall=65536\n"
    "kern.sysv.shmmax=33554432\n"
    "kern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\n"
    "kern.sysv.shmseg=64\n";

inline const std::string kNeedsShmseg =
    "# shared memory\n"
    "kern.sysv.shmmax=33554432\n"
    "kern.sysv.shmall=65536\n"
    "kern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\n"
    "kern.maxfiles=12288\n";

inline const std::string kNeedsShmsegRewritten =
    kMinimums + "# shared memory\nkern.maxfiles=12288\n";

// What --check ends with, before its digit, when no profile raises a minimum.
inline const std::string kBuiltInMinimums =
    "minimums in effect: kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax 33554432 "
    "(built-in), kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni 256 (built-in), "
    "kern.sysv.shmseg 64 (built-in)\n";

inline const std::string kSatisfied =
    "kern.sysv.shmmax=33554432\n"
    "kern.sysv.shmall=65536\n"
    "kern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\n"
    "kern.sysv.shmseg=128\n";

// How nobody's run asks for rights: sudo starts the tool's own root run,
// for the run alone, and writes no ticket.
inline const std::string kAskedForRights =
    "65534 sudo -k -- /run/sandbox/bin/sysctl-settings-check --root-run";

// Root installs in its own process: no system tool runs, whether it
// rewrites or creates the file.
inline const std::vector<std::string> kRootInstall = {};
inline const std::vector<std::string> kRootCreation = {};

inline const std::string kDenied = "AuthorizationCopyRights error: -60005";

inline const std::string kWriteError = "Quorvane, sysctl.conf edit: Error writeSysCtlConf: ";
inline const std::string kCreateError = "Quorvane, sysctl.conf edit: Error createSysCtl: ";
inline const std::string kReadError =
    "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading sysctl.conf "
    "file. Exiting.\n";

// What a run left of its own in /etc: staged copies beside the settings file.
inline std::vector<std::string> leftovers(const SandboxRun& run) {
    std::vector<std::string> left;
    for (const std::string& path : run.etcChanges) {
        if (path.find("sysctl.conf.") != std::string::npos) left.push_back(path);
    }
    return left;
}

// What sudo itself says (refusing, or a machine name it cannot resolve)
// depends on the machine.
inline std::string withoutSudosOwnLines(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.rfind("Sorry, user ", 0) != 0 && line.rfind("sudo: ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

inline std::string describe(const SandboxRun& run) {
    std::string text = "stdout: [" + run.output + "]\nstderr: [" + run.errorOutput + "]\n";
    for (const std::string& command : run.commands) text += "ran: " + command + "\n";
    for (const std::string& path : run.etcChanges) text += "in /etc: " + path + "\n";
    return text;
}

// Makes one step of the install fail, or the run be killed there (see
// fault_inject.cpp), in the tool's dynamically linked twin.
inline void injectFault(SandboxSetup& setup, const std::string& fault) {
    setup.fault = fault;
    setup.dynamicTool = true;
}

// The same in every process of the sandbox, a root run started by sudo
// included. The sanitizers' runtime must come first in a process that
// loads it, which /etc/ld.so.preload cannot promise for sudo's.
#ifdef SYSCTL_ASAN_RUNTIME
#define INJECT_FAULT_EVERYWHERE(where, what) \
    GTEST_SKIP() << "a fault in every process needs a build without the sanitizers"
#else
#define INJECT_FAULT_EVERYWHERE(where, what) \
    do {                                     \
        (where).fault = (what);              \
        (where).faultEverywhere = true;      \
        (where).dynamicTool = true;          \
    } while (false)
#endif
