#include "privileged_install.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/system_tools.h"

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";
constexpr mode_t kCreatedMode = 0644;
constexpr int kMaxLinks = 32;

int waitForTool() {
    int status = 0;
    while (wait(&status) < 0) {
        if (errno != EINTR) return errno;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The framework forks its helper before anything can fail, and leaves a
// failed one unreaped; the next wait would take it for the next tool. With
// no child left, wait returns at once.
void reapFailedLaunch() {
    const int savedErrno = errno;
    int ignored = 0;
    while (wait(&ignored) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

void reportStep(const char* writer, const char* step, int status) {
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s, status: %d\n", writer, step, status);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Follows the settings path through its symbolic links; the last one may lead
// to no file yet. Returns 0 with the file's canonical path, or an errno.
int resolveSettingsPath(std::string& resolved) {
    std::string path = kSysCtlConfPath;
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat status {};
        const bool exists = lstat(path.c_str(), &status) == 0;
        if (!exists && errno != ENOENT) return errno;
        if (exists && S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(path.c_str(), target, sizeof target);
            if (length < 0) return errno;
            if (length == 0 || static_cast<std::size_t>(length) == sizeof target) return EINVAL;
            const std::string link(target, static_cast<std::size_t>(length));
            path = link.front() == '/' ? link : directoryOf(path).append("/").append(link);
            continue;
        }
        const std::string name = nameOf(path);
        char directory[PATH_MAX];
        if (realpath(directoryOf(path).c_str(), directory) == nullptr) return errno;
        if (name.empty() || name == "." || name == "..") return EISDIR;
        resolved = (std::string(directory) == "/" ? "" : directory) + ("/" + name);
        return 0;
    }
    return ELOOP;
}

// Root stages the new file beside the old one: anyone else who could add,
// swap or rename entries there, or in a directory above, could have root
// install their file. Returns the first such directory, or an empty string.
std::string writableByOthers(std::string directory) {
    for (;;) {
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0 || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return directory;
        }
        if (directory == "/") return "";
        directory = directoryOf(directory);
    }
}

// Finds the file to replace and the permission bits it has. Returns 0, or an
// errno with its message.
int findTarget(const char* writer, std::string& target, mode_t& mode) {
    if (const int error = resolveSettingsPath(target); error != 0) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: Can't resolve %s, errno: %d\n", writer,
                    kSysCtlConfPath, error);
        return error;
    }
    if (const std::string open = writableByOthers(directoryOf(target)); !open.empty()) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s can be written by others than root\n",
                    writer, open.c_str());
        return EPERM;
    }
    struct stat status {};
    mode = stat(target.c_str(), &status) == 0 ? status.st_mode & 07777 : kCreatedMode;
    return 0;
}

// Another user must not be able to swap the temporary file for one of their
// own between its writing and its copy.
bool tmpIsSafe() {
    struct stat status {};
    return stat("/tmp", &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & S_ISVTX) != 0;
}

// Exclusive creation never opens or follows whatever was planted under the
// name. Only its owner may read it: it may hold a protected file's lines.
int createTempFile(const char* writer, std::string& path) {
    if (!tmpIsSafe()) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: /tmp is not a directory of root's with the sticky bit\n",
            writer);
        errno = EPERM;
        return -1;
    }
    char name[] = "/tmp/sysctl.conf.XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) path = name;
    return fd;
}

// Writes the new file's content to a fresh temporary file. Returns 0 once
// it is written whole, or the errno that stopped it, with its message.
int writeTempFile(const SettingsMap& values, const std::string& otherLines, std::string& tempPath) {
    const int fd = createTempFile("writeSysCtlConf", tempPath);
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
    const int fd = createTempFile("createSysCtl", tempPath);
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

// A signal between two steps would leave files behind, and one during a
// tool's run would stop it: they wait until the install is done. The tools
// inherit the mask, so the terminal's Ctrl-C does not reach them either.
sigset_t holdInterrupts() {
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous);
    return previous;
}

void releaseInterrupts(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

// The settings file itself is never written: root copies the new content
// beside it under a name of this run's, gives the copy its owner and mode,
// and renames it over the file. Whatever fails or is killed, the file holds
// its old content or the new one. Returns 0 or the failed step's status;
// copied tells whether the copy was made.
int installFile(const char* writer, const std::string& tempPath, const std::string& target,
                mode_t mode, bool& copied) {
    const std::string staged = directoryOf(target) + "/" + nameOf(tempPath);
    const int copy = runPrivileged(kCopyTool, {"-f", tempPath.c_str(), staged.c_str()});
    copied = copy == 0;
    if (copy > 0) reportStep(writer, "Can't copy file", copy);

    char modeText[8];
    static_cast<void>(
        std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode)));
    int status = copy;
    const auto step = [&](const char* tool, std::initializer_list<const char*> arguments,
                          const char* failure) {
        if (status != 0) return;
        status = runPrivileged(tool, arguments);
        if (status != 0) reportStep(writer, failure, status);
    };
    step(kChownTool, {kSettingsOwner, staged.c_str()}, "Can't change ownership");
    step(kChmodTool, {modeText, staged.c_str()}, "Can't set permissions");
    step(kMoveTool, {"-f", staged.c_str(), target.c_str()}, "Can't move file into place");
    // A copy that ran may have left a part of the file; a failed removal
    // leaves only a file of root's beside the settings.
    if (status != 0 && copy >= 0) runPrivileged(kRemoveTool, {"-f", staged.c_str()});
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
    if (status != errAuthorizationSuccess) {
        reapFailedLaunch();
        return status;
    }
    return waitForTool();
}

int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines) {
    std::string target;
    mode_t mode = kCreatedMode;
    if (const int error = findTarget("writeSysCtlConf", target, mode); error != 0) return error;

    const sigset_t previous = holdInterrupts();
    std::string tempPath;
    int status = writeTempFile(values, otherLines, tempPath);
    bool copied = false;
    if (status == 0) {
        status = installFile("writeSysCtlConf", tempPath, target, mode, copied);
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
    if (!tempPath.empty()) unlink(tempPath.c_str());
    releaseInterrupts(previous);
    return status;
}

int createSysCtl() {
    std::string target;
    mode_t mode = kCreatedMode;
    if (const int error = findTarget("createSysCtl", target, mode); error != 0) return error;
    std::string tempPath;
    if (const int status = writeMinimums(tempPath); status != 0) return status;

    if (authRef == nullptr) getAuthorization();
    const sigset_t previous = holdInterrupts();
    bool copied = false;
    const int status = installFile("createSysCtl", tempPath, target, kCreatedMode, copied);
    if (status != 0 && !copied) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: %d\n",
            errno);
    }
    releaseInterrupts(previous);
    if (status != 0 && authRef == nullptr) return errAuthorizationDenied;
    return status;
}
