#include "privileged_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system_tools.h"

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";

int waitForTool() {
    int status = 0;
    while (wait(&status) < 0) {
        if (errno != EINTR) return errno;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Exclusive creation never opens or follows whatever was planted under the
// name. Root copies this file into place, so only its owner may write it;
// others may read it, as they may read the settings file.
int createTempFile(std::string& path) {
    char name[] = "/tmp/sysctl.conf.XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return -1;
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0644 & ~mask) != 0) {
        const int error = errno;
        close(fd);
        unlink(name);
        errno = error;
        return -1;
    }
    path = name;
    return fd;
}

// Writes the new file's content to a fresh temporary file. Returns 0 once
// it is written whole, or the errno that stopped it, with its message.
int writeTempFile(const SettingsMap& values, const std::string& otherLines, std::string& tempPath) {
    const int fd = createTempFile(tempPath);
    if (fd < 0) {
        const int error = errno;
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: opening temp sysctl file errno %d\n",
            error);
        errno = error;
        return error;
    }
    int error = writeSettings(fd, values, otherLines);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Error writing to file: %d\n",
            error);
        errno = error;
    }
    return error;
}

int reportMinimumsNotWritten(int error) {
    std::printf("Quorvane, sysctl.conf edit: Error createSysCtl: Error writing to file: %d\n",
                error);
    return error;
}

// Writes the minimums to a fresh temporary file, going on past a failed line
// so that each is reported. Returns 0 once all are written, or the first errno.
int writeMinimums(std::string& tempPath) {
    const int fd = createTempFile(tempPath);
    if (fd < 0) return reportMinimumsNotWritten(errno);
    int status = 0;
    for (const auto& [name, minimum] : defaults) {
        const std::string line = formatSetting(name, minimum);
        if (const int error = writeBytes(fd, line); error != 0) {
            reportMinimumsNotWritten(error);
            if (status == 0) status = error;
        }
    }
    if (close(fd) != 0) {
        const int error = reportMinimumsNotWritten(errno);
        if (status == 0) status = error;
    }
    return status;
}

}  // namespace

void getAuthorization() {
    authRef = nullptr;
    OSStatus status = AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                          kAuthorizationFlagDefaults, &authRef);
    if (status != errAuthorizationSuccess) {
        std::printf("Quorvane, sysctl.conf edit: Error in AuthorizationRef: %ld",
                    static_cast<long>(status));
        authRef = nullptr;
        return;
    }
    AuthorizationItem right = {kRightName, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    const AuthorizationFlags flags = kAuthorizationFlagInteractionAllowed |
                                     kAuthorizationFlagExtendRights |
                                     kAuthorizationFlagPreAuthorize;
    status =
        AuthorizationCopyRights(authRef, &rights, kAuthorizationEmptyEnvironment, flags, nullptr);
    if (status != errAuthorizationSuccess) {
        std::printf("AuthorizationCopyRights error: %ld", static_cast<long>(status));
        AuthorizationFree(authRef, kAuthorizationFlagDefaults);
        authRef = nullptr;
    }
}

void releaseAuthorization() {
    if (authRef == nullptr) return;
    AuthorizationFree(authRef, kAuthorizationFlagDefaults);
    authRef = nullptr;
}

// A tool that starts and then fails is a failed step: reporting the launch
// alone would call an uninstalled file installed.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments) {
    std::vector<char*> argv;
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    const OSStatus status = AuthorizationExecuteWithPrivileges(
        authRef, tool, kAuthorizationFlagDefaults, argv.data(), nullptr);
    if (status != errAuthorizationSuccess) return status;
    return waitForTool();
}

int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines) {
    std::string tempPath;
    int status = writeTempFile(values, otherLines, tempPath);

    if (status == 0) {
        status = runPrivileged(kCopyTool, {"-f", tempPath.c_str(), kSysCtlConfPath});
    } else {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't copy file due to errno: %d\n ",
            errno);
    }

    if (status != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership due to errno: %d\n",
            errno);
    } else if (const int chown = runPrivileged(kChownTool, {kSettingsOwner, kSysCtlConfPath});
               chown != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership, status: %d\n",
            chown);
    }

    if (!tempPath.empty()) unlink(tempPath.c_str());
    return status;
}

int createSysCtl() {
    std::string tempPath;
    if (const int status = writeMinimums(tempPath); status != 0) return status;

    if (authRef == nullptr) getAuthorization();
    if (const int copy = runPrivileged(kCopyTool, {"-f", tempPath.c_str(), kSysCtlConfPath});
        copy != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: %d\n",
            errno);
        return copy;
    }
    if (const int chown = runPrivileged(kChownTool, {kSettingsOwner, kSysCtlConfPath});
        chown != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Can't change ownership, status: %d\n",
            chown);
    }
    return 0;
}
