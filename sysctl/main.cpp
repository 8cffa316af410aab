// Makes sure the settings file sets the System V shared-memory limits to at
// least their minimums. Prints "0" when nothing changed or "1" when the file was
// rewritten or created, and exits with the same digit; exits 2 when the file
// could not be read or installed and 3 when administrator rights were refused.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_tools.h"
#include "privileged_install.h"
#include "settings_file.h"

namespace {

enum ExitStatus { kUnchanged = 0, kRewritten = 1, kFailed = 2, kNotAuthorized = 3 };

// A protected file is made world-readable as root. Returns false when that
// needed rights that were not granted.
bool makeReadable() {
    errno = 0;
    // Without O_NONBLOCK a FIFO in its place would hang the run here.
    const int fd = open(kSysCtlConfPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    authRef = nullptr;
    if (fd >= 0) {
        close(fd);
        return true;
    }

    const char* refused = nullptr;
    if (error == EACCES) {
        std::puts("errno = EACCES reading file, elevating privileges");
        refused = "authRef failed, returning: 3";
    } else if (error == EPERM) {
        std::puts("errno = EPERM reading file, elevating privileges");
        refused = "authRef failed, returning: 3 and exiting";
    } else {
        return true;
    }
    getAuthorization();
    if (authRef == nullptr) {
        std::puts(refused);
        return false;
    }
    // A failure here shows when the file is read.
    runPrivileged(kChmodTool, {"a+r", kSysCtlConfPath});
    return true;
}

// createSysCtl asks for rights itself when none are held.
ExitStatus afterCreation(int status) {
    if (status == 0) return kRewritten;
    return status == errAuthorizationDenied ? kNotAuthorized : kFailed;
}

int finish(ExitStatus status) {
    releaseAuthorization();
    if (status == kUnchanged || status == kRewritten) std::printf("%d", status);
    return status;
}

}  // namespace

int main() {
    if (!makeReadable()) return kNotAuthorized;
    fillDefaults();

    SettingsMap currentValues;
    std::string otherLines;
    const int readStatus = readSysCtlConf(currentValues, otherLines);
    if (readStatus == ENOENT) return finish(afterCreation(createSysCtl()));
    if (readStatus != 0) return finish(kFailed);

    if (!raiseToMinimums(currentValues)) return finish(kUnchanged);
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) {
        std::printf("getAuthorization() failed, returning exit code: 3");
        return kNotAuthorized;
    }
    return finish(writeSysCtlConf(currentValues, otherLines) == 0 ? kRewritten : kFailed);
}
