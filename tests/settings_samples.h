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

// How nobody's run asks for rights: root's process for the run alone, which
// runs the tools after it (logged as root's), and writes no sudo ticket.
inline const std::string kAskedForRights =
    "65534 sudo -k -- /run/sandbox/bin/sysctl-settings-check-rights";

// The privileged commands of an install of a mode-0644 file into /etc: dd
// creates the copy with its owner, group and mode already right.
inline std::vector<std::string> installCommands(const std::string& prefix = "0 ") {
    return {
        prefix + "dd of=/etc/.sysctl.conf.sysctl-settings-check.PID.XXXXXX bs=65536",
        prefix + "mv -f /etc/.sysctl.conf.sysctl-settings-check.PID.XXXXXX /etc/sysctl.conf",
    };
}

inline const std::vector<std::string> kRootInstall = installCommands();

// A creation links the new file in where there is none, then drops the
// staged name.
inline const std::vector<std::string> kRootCreation = {
    "0 dd of=/etc/.sysctl.conf.sysctl-settings-check.PID.XXXXXX bs=65536",
    "0 ln /etc/.sysctl.conf.sysctl-settings-check.PID.XXXXXX /etc/sysctl.conf",
    "0 rm -f /etc/.sysctl.conf.sysctl-settings-check.PID.XXXXXX",
};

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
