// Makes sure the settings file sets the System V shared-memory limits to at
// least their minimums. Prints "0" when nothing changed or "1" when the file was
// rewritten or created, and exits with the same digit; exits 2 when the file
// could not be read or installed and 3 when administrator rights were refused.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_tools.h"
#include "privileged_install.h"
#include "settings_file.h"

namespace {

enum ExitStatus { kUnchanged = 0, kRewritten = 1, kFailed = 2, kNotAuthorized = 3 };

// Two runs at once could interleave: one could read the file while the
// other's copy has just truncated it, and write it back without its other
// lines. So each run holds a lock on the file's directory while it works; a
// run that cannot get it within a minute goes on without it rather than hang.
int lockOutOtherRuns() {
    const int fd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int tries = 0; fd >= 0 && tries < 600; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
        usleep(100 * 1000);
    }
    return fd;
}

// A protected file is made world-readable as root. Returns false when that
// needed rights that were not granted.
bool makeReadable() {
    errno = 0;
    const int fd = open(kSysCtlConfPath, O_RDONLY | O_CLOEXEC);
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

int finish(ExitStatus status) {
    releaseAuthorization();
    if (status == kUnchanged || status == kRewritten) std::printf("%d", status);
    return status;
}

int run() {
    if (!makeReadable()) return kNotAuthorized;
    fillDefaults();

    SettingsMap currentValues;
    std::string otherLines;
    const int readStatus = readSysCtlConf(currentValues, otherLines);
    if (readStatus == ENOENT) return finish(createSysCtl() == 0 ? kRewritten : kFailed);
    if (readStatus != 0) return finish(kFailed);

    if (!raiseToMinimums(currentValues)) return finish(kUnchanged);
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) {
        std::printf("getAuthorization() failed, returning exit code: 3");
        return kNotAuthorized;
    }
    return finish(writeSysCtlConf(currentValues, otherLines) == 0 ? kRewritten : kFailed);
}

}  // namespace

int main() {
    const int lock = lockOutOtherRuns();
    const int status = run();
    if (lock >= 0) close(lock);
    return status;
}
