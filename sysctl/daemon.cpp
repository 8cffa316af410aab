#include "daemon.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <libproc.h>
#endif

#include <cstdio>
#include <ctime>

#include "settings_file.h"
#include "settings_path.h"

namespace {

// Past this, the log is moved aside, replacing the one moved before.
constexpr off_t kLogBound = off_t{256} * 1024;

std::string ownPath() {
    char path[PATH_MAX] = {};
#ifdef __APPLE__
    if (proc_pidpath(getpid(), path, sizeof path) <= 0) return "";
#else
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
#endif
    char resolved[PATH_MAX] = {};
    return realpath(path, resolved) != nullptr ? resolved : "";
}

}  // namespace

std::string unsafeOwnPath() {
    const std::string path = ownPath();
    return path.empty() ? "?" : notRootsAlone(path);
}

int openDaemonLog() {
    const std::string log = kDaemonLog;
    if (!notRootsAlone(directoryOf(log)).empty()) return -1;
    struct stat status {};
    if (lstat(log.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > kLogBound) {
        static_cast<void>(rename(log.c_str(), (log + ".0").c_str()));
    }
    // Read back too: the daemon forwards its run's lines to the system log.
    return open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void writeStamped(int fd, const std::string& line) {
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr ||
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
        stamp[0] = '\0';
    }
    const std::string text = std::string(stamp) + " " + line + "\n";
    static_cast<void>(writeBytes(fd, text));
}
