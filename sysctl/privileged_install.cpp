#include "privileged_install.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "file_replacement.h"
#include "platform/spawn.h"

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";
constexpr int kMaxChildren = 4096;

// Root runs the tools itself, as the framework's helper would run them.
int runAsRoot(const std::vector<const char*>& argv) {
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid);
    if (pid < 0) return errAuthorizationInternal;
    const int status = waitForChild(pid);
    return error != 0 ? errAuthorizationToolExecuteFailure : status;
}

// The framework does not say which process it started: it is the one child
// that the launch added. Children the tool inherited are never waited for.
pid_t addedChild(const std::vector<pid_t>& before) {
    std::vector<pid_t> after(kMaxChildren);
    int count = 0;
    if (listChildren(after.data(), kMaxChildren, count) != 0) return -1;
    pid_t added = -1;
    for (int i = 0; i < count; ++i) {
        bool known = false;
        for (const pid_t pid : before) known = known || pid == after[i];
        if (known) continue;
        if (added != -1) return -1;
        added = after[i];
    }
    return added;
}

int runAuthorized(const std::vector<const char*>& argv) {
    std::vector<pid_t> before(kMaxChildren);
    int count = 0;
    if (listChildren(before.data(), kMaxChildren, count) != 0) return errAuthorizationInternal;
    before.resize(static_cast<std::size_t>(count));
    const OSStatus status =
        AuthorizationExecuteWithPrivileges(authRef, argv.front(), kAuthorizationFlagDefaults,
                                           const_cast<char* const*>(argv.data() + 1), nullptr);
    const int savedErrno = errno;
    const pid_t launched = addedChild(before);
    // A helper that failed is left unreaped by the framework.
    const int toolStatus = launched > 0 ? waitForChild(launched) : 0;
    errno = savedErrno;
    if (status != errAuthorizationSuccess) return status;
    return launched > 0 ? toolStatus : errAuthorizationInternal;
}

// Writes the new file's content to a fresh temporary file, left open. Returns
// 0 once it is written whole, or the errno that stopped it, with its message.
int writeTempFile(const SettingsMap& values, const std::string& otherLines, std::string& tempPath,
                  int& fd, struct stat& written) {
    fd = createTempFile("writeSysCtlConf", tempPath);
    if (fd < 0) {
        const int error = errno;
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: opening temp sysctl file errno %d\n",
            error);
        errno = error;
        return error;
    }
    int error = writeSettings(fd, values, otherLines);
    if (error == 0 && fstat(fd, &written) != 0) error = errno;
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

// Writes the minimums to a fresh temporary file, left open, going on past a
// failed line so that each is reported. Returns 0 once all are written, or
// the first errno.
int writeMinimums(std::string& tempPath, int& fd, struct stat& written) {
    fd = createTempFile("createSysCtl", tempPath);
    if (fd < 0) return reportMinimumsNotWritten(errno);
    int status = 0;
    for (const auto& [name, minimum] : defaults) {
        const std::string line = formatSetting(name, minimum);
        if (const int error = writeBytes(fd, line); error != 0) {
            reportMinimumsNotWritten(error);
            if (status == 0) status = error;
        }
    }
    if (status == 0 && fstat(fd, &written) != 0) status = reportMinimumsNotWritten(errno);
    return status;
}

void closeIfOpen(int fd) {
    if (fd >= 0) close(fd);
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
    if (geteuid() == 0) return;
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
    if (authRef == nullptr) return errAuthorizationInvalidRef;
    std::vector<const char*> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    return geteuid() == 0 ? runAsRoot(argv) : runAuthorized(argv);
}

int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                    const struct stat& read) {
    std::string target;
    mode_t mode = 0;
    if (const int error = findTarget("writeSysCtlConf", target, mode); error != 0) return error;

    std::string tempPath;
    int fd = -1;
    struct stat written {};
    int status = writeTempFile(values, otherLines, tempPath, fd, written);
    bool copied = false;
    if (status == 0) {
        status = replaceFile("writeSysCtlConf", tempPath, written, target, mode, &read, copied);
    } else {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't copy file due to errno: %d\n ",
            errno);
    }
    if (status != 0 && !copied) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership due to errno: %d\n",
            errno);
    }
    closeIfOpen(fd);
    if (!tempPath.empty()) unlink(tempPath.c_str());
    return status;
}

int createSysCtl() {
    std::string target;
    mode_t mode = 0;
    if (const int error = findTarget("createSysCtl", target, mode); error != 0) return error;
    std::string tempPath;
    int fd = -1;
    struct stat written {};
    if (const int status = writeMinimums(tempPath, fd, written); status != 0) {
        closeIfOpen(fd);
        return status;
    }

    if (authRef == nullptr) getAuthorization();
    bool copied = false;
    const int status =
        replaceFile("createSysCtl", tempPath, written, target, mode, nullptr, copied);
    if (status != 0 && !copied) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: %d\n",
            errno);
    }
    closeIfOpen(fd);
    if (status != 0 && authRef == nullptr) return errAuthorizationDenied;
    return status;
}
