// Settings files the end-to-end tests start from, and what the tool makes of
// them.
#pragma once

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

inline const std::string kSatisfied =
    "kern.sysv.shmmax=33554432\n"
    "kern.sysv.shmall=65536\n"
    "kern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\n"
    "kern.sysv.shmseg=128\n";

inline const std::vector<std::string> kRootInstall = {
    "0 cp -f /tmp/sysctl.conf.XXXXXX /etc/sysctl.conf",
    "0 chown root:root /etc/sysctl.conf",
};

inline const std::string kDenied = "AuthorizationCopyRights error: -60005";

inline std::string describe(const SandboxRun& run) {
    std::string text = "stdout: [" + run.output + "]\nstderr: [" + run.errorOutput + "]\n";
    for (const std::string& command : run.commands) text += "ran: " + command + "\n";
    return text;
}
