#include "running_kernel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "change_log.h"
#include "platform/running_values.h"
#include "root_tools.h"

namespace {

// The kernel takes kern.sysv.shmmni only until shared memory is first used,
// and refuses it with EPERM after; the sysctl tool only exits non-zero.
bool appliesOnlyAtRestart(const std::string& name, int error) {
    return name == "kern.sysv.shmmni" && (geteuid() == 0 ? error == EPERM : error > 0);
}

int reportRefusal(const std::string& name, long long value, int error, bool fileChanged) {
    std::printf(
        "Quorvane, sysctl.conf edit: Error setting the running value of %s to %lld, %s: %d\n",
        name.c_str(), value, geteuid() == 0 ? "errno" : "status", error);
    // The caller must not take the failure for a file left as it was.
    if (fileChanged) {
        std::printf(
            "Quorvane, sysctl.conf edit: %s was changed all the same, and applies at the next "
            "restart\n",
            kSysCtlConfPath);
    }
    return kRunningFailed;
}

}  // namespace

int raiseRunningValues(const SettingsMap& values, bool fileChanged, bool& raised) {
    raised = false;
    for (const auto& [name, value] : values) {
        long long running = 0;
        if (readRunningValue(name, running) != 0 || running >= value) continue;
        // Root already holds its reference, obtained without asking.
        if (authRef == nullptr) getAuthorization();
        if (authRef == nullptr) return kRunningNotAuthorized;
        const int error = setRunningValue(name, value);
        if (refusedRights(error)) return kRunningNotAuthorized;
        if (error == 0) {
            char line[160];
            static_cast<void>(std::snprintf(line, sizeof line, "%s: %lld -> %lld running\n",
                                            name.c_str(), running, value));
            logChanges(line);
            raised = true;
        } else if (appliesOnlyAtRestart(name, error)) {
            static_cast<void>(std::fprintf(stderr, "%s: %lld running, %lld after restart\n",
                                           name.c_str(), running, value));
        } else {
            return reportRefusal(name, value, error, fileChanged);
        }
    }
    return 0;
}

void listLowerRunningValues(const SettingsMap& values) {
    for (const auto& [name, value] : values) {
        long long running = 0;
        if (readRunningValue(name, running) == 0 && running < value) {
            std::printf("%s: %lld running, %lld after restart\n", name.c_str(), running, value);
        }
    }
}
