/*
 * Compares the kernel's running values with those wanted from the file, and raises or reports the
 * ones that are lower. The three public functions share one test: a value counts only when it can
 * be read and is below the wanted one. raiseRunningValues alone writes to the kernel; the other
 * two only read.
 */
#include "running_kernel.h"

#include <cerrno>
#include <cstdio>

#include "change_log.h"
#include "managed_settings.h"
#include "platform/running_values.h"

namespace {

// The kernel takes kern.sysv.shmmni only until shared memory is first used,
// and refuses it with EPERM after.
bool appliesOnlyAtRestart(const std::string& name, int error) {
    return name == kShmmni && error == EPERM;
}

// Always returns kRunningFailed, so the caller can end with its result directly.
int reportRefusal(const std::string& name, long long value, int error, bool fileChanged) {
    std::printf(
        "Quorvane, sysctl.conf edit: Error setting the running value of %s to %lld, errno: %d\n",
        name.c_str(), value, error);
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

// Stops at the first real refusal: settings after it are not tried, those before it stay raised,
// and raised still tells of them.
int raiseRunningValues(const SettingsMap& values, bool fileChanged, bool& raised) {
    raised = false;
    for (const auto& [name, value] : values) {
        long long running = 0;
        // With 64 wanted, a running 32 is raised and a running 128 is left alone; a value that
        // cannot be read is passed over, not reported.
        if (readRunningValue(name, running) != 0 || running >= value) continue;
        const int error = writeRunningValue(name, value);
        if (error == 0) {
            char line[160];
            static_cast<void>(std::snprintf(line, sizeof line, "%s: %lld -> %lld running\n",
                                            name.c_str(), running, value));
            logChanges(line);
            raised = true;
        } else if (appliesOnlyAtRestart(name, error)) {
            // Not a failure: the loop goes on and raised is left as it was.
            static_cast<void>(std::fprintf(stderr, "%s: %lld running, %lld after restart\n",
                                           name.c_str(), running, value));
        } else {
            return reportRefusal(name, value, error, fileChanged);
        }
    }
    return 0;
}

// Returns at the first lower value, so the rest are not read.
bool runningValuesBelow(const SettingsMap& values) {
    for (const auto& [name, value] : values) {
        long long running = 0;
        if (readRunningValue(name, running) == 0 && running < value) return true;
    }
    return false;
}

void listLowerRunningValues(const SettingsMap& values) {
    for (const auto& [name, value] : values) {
        long long running = 0;
        if (readRunningValue(name, running) == 0 && running < value) {
            std::printf("%s: %lld running, %lld after restart\n", name.c_str(), running, value);
        }
    }
}
