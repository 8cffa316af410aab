#include "platform/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC empties
// it. Only a file system that cannot do that falls back to fsync: any other
// error is the flush's.
int flushToDisk(int fd) {
#ifdef __APPLE__
#ifndef F_FULLFSYNC
#error "F_FULLFSYNC is missing: a flush would leave the data in the drive's cache"
#endif
    for (;;) {
        if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return errno;
        break;
    }
#endif
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

int flushDescriptor(int fd) { return flushToDisk(fd); }

int flushPath(const std::string& path, int flags, const struct stat& expected) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) return errno;
    struct stat status {};
    int error = fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && (status.st_dev != expected.st_dev || status.st_ino != expected.st_ino)) {
        error = ESTALE;
    }
    if (error == 0) error = flushToDisk(fd);
    close(fd);
    return error;
}
