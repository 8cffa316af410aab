#include "file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/directory_acl.h"
#include "platform/system_tools.h"
#include "privileged_install.h"
#include "settings_file.h"

namespace {

constexpr mode_t kCreatedMode = 0644;
constexpr int kMaxLinks = 32;

void reportStep(const char* writer, const char* step, int status) {
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s, status: %d\n", writer, step, status);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Anyone else who could add, swap or rename entries in directory, or in one
// above it, could make root follow or install a file of theirs. Returns the
// first such directory, or an empty string.
std::string writableByOthers(std::string directory) {
    for (;;) {
        struct stat status {};
        if (stat(directory.c_str(), &status) != 0 || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            aclLetsOthersChangeEntries(directory.c_str())) {
            return directory;
        }
        if (directory == "/") return "";
        directory = directoryOf(directory);
    }
}

// The components of path, last first, ready to be taken from the back.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) components.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

std::string joined(const std::string& directory, const std::string& name) {
    return (directory == "/" ? "" : directory) + "/" + name;
}

struct timespec modified(const struct stat& status) {
#ifdef __APPLE__
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

struct timespec changed(const struct stat& status) {
#ifdef __APPLE__
    return status.st_ctimespec;
#else
    return status.st_ctim;
#endif
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the very file described by before, unchanged.
bool stillTheSame(const std::string& path, const struct stat& before) {
    struct stat now {};
    return lstat(path.c_str(), &now) == 0 && sameInode(now, before) &&
           now.st_size == before.st_size && sameTime(modified(now), modified(before)) &&
           sameTime(changed(now), changed(before));
}

// Whether the settings file is still the one that was read, or still absent.
bool unchangedSinceRead(const std::string& target, const struct stat* read) {
    if (read != nullptr) return stillTheSame(target, *read);
    struct stat status {};
    return lstat(target.c_str(), &status) != 0 && errno == ENOENT;
}

// The temporary file belongs to the user who runs the tool, and root copies
// it by its name: the copy counts only if the name still leads to the file
// written, unlinked, relinked and rewritten by no one (each changes its
// change time).
bool copiedFromWhatWasWritten(const std::string& tempPath, const struct stat& written) {
    struct stat named {};
    return lstat(tempPath.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
           sameInode(named, written) && stillTheSame(tempPath, written);
}

// fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC empties
// it, where the file system allows.
int flushToDisk(int fd) {
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Flushes what path names, which must be the file or directory described by
// expected. A file the user may not open is flushed with everything else.
int flushPath(const std::string& path, int flags, const struct stat& expected) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0 && errno == EACCES) {
        sync();
        return 0;
    }
    if (fd < 0) return errno;
    struct stat status {};
    int error = fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && !sameInode(status, expected)) error = ESTALE;
    if (error == 0) error = flushToDisk(fd);
    close(fd);
    return error;
}

// The staged copy is root's and regular, or it is not flushed as the new file.
int flushStaged(const char* writer, const std::string& staged, struct stat& identity) {
    int error = lstat(staged.c_str(), &identity) != 0 ? errno : 0;
    if (error == 0 && (!S_ISREG(identity.st_mode) || identity.st_uid != 0)) error = EPERM;
    if (error == 0) error = flushPath(staged, 0, identity);
    if (error != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: Can't flush the new file to disk, errno: %d\n",
            writer, error);
    }
    return error;
}

// The rename is on the disk only once the directory is.
int flushDirectory(const char* writer, const std::string& target) {
    const std::string directory = directoryOf(target);
    struct stat identity {};
    int error = stat(directory.c_str(), &identity) != 0 ? errno : 0;
    if (error == 0) error = flushPath(directory, O_DIRECTORY, identity);
    if (error != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: Can't flush %s to disk, errno: %d; the new file "
            "is in place but may not survive a power cut\n",
            writer, directory.c_str(), error);
    }
    return error;
}

// A rename that was reported failed may still have happened.
bool renamedIntoPlace(const std::string& staged, const std::string& target,
                      const struct stat& identity) {
    struct stat status {};
    if (lstat(staged.c_str(), &status) == 0 || errno != ENOENT) return false;
    return lstat(target.c_str(), &status) == 0 && sameInode(status, identity);
}

bool tmpIsSafe() {
    struct stat status {};
    return stat("/tmp", &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & S_ISVTX) != 0;
}

}  // namespace

int resolveSettingsFile(std::string& resolved, std::string& unsafe) {
    std::vector<std::string> pending;
    pushComponents(kSysCtlConfPath, pending);
    std::string directory = "/";
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "." || name == "..") {
            // cppcheck-suppress knownConditionTrueFalse ; it takes the stack for one entry long
            if (last) return EISDIR;
            if (name == "..") directory = directoryOf(directory);
            continue;
        }
        const std::string path = joined(directory, name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 && !(last && errno == ENOENT)) return errno;
        if (S_ISLNK(status.st_mode)) {
            // Whoever may change the directory that holds a link may turn it.
            if (unsafe = writableByOthers(directory); !unsafe.empty()) return EPERM;
            if (++links > kMaxLinks) return ELOOP;
            char target[PATH_MAX];
            const ssize_t length = readlink(path.c_str(), target, sizeof target);
            if (length < 0) return errno;
            if (length == 0 || static_cast<std::size_t>(length) == sizeof target) return EINVAL;
            if (target[0] == '/') directory = "/";
            pushComponents(std::string(target, static_cast<std::size_t>(length)), pending);
            if (pending.empty()) return EISDIR;
        } else if (last) {
            if (unsafe = writableByOthers(directory); !unsafe.empty()) return EPERM;
            resolved = path;
            return 0;
        } else if (!S_ISDIR(status.st_mode)) {
            return ENOTDIR;
        } else {
            directory = path;
        }
    }
    return EISDIR;
}

int findTarget(const char* writer, std::string& target, mode_t& mode) {
    std::string unsafe;
    const int error = resolveSettingsFile(target, unsafe);
    if (!unsafe.empty()) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s can be written by others than root\n",
                    writer, unsafe.c_str());
        return error;
    }
    if (error != 0) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: Can't resolve %s, errno: %d\n", writer,
                    kSysCtlConfPath, error);
        return error;
    }
    struct stat status {};
    mode = stat(target.c_str(), &status) == 0 ? status.st_mode & 07777 : kCreatedMode;
    return 0;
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

// Root copies the new content beside the file under a name of this run's,
// gives the copy its owner and mode, flushes it, and renames it over the
// file, then flushes the directory. The settings file itself is never
// written.
int replaceFile(const char* writer, const std::string& tempPath, const struct stat& written,
                const std::string& target, mode_t mode, const struct stat* read, bool& copied) {
    const std::string staged = directoryOf(target) + "/" + nameOf(tempPath);
    const int copy = runPrivileged(kCopyTool, {"-f", tempPath.c_str(), staged.c_str()});
    copied = copy == 0;
    if (copy > 0) reportStep(writer, "Can't copy file", copy);
    int status = copy;
    if (status == 0 && !copiedFromWhatWasWritten(tempPath, written)) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s was changed before it was copied\n",
                    writer, tempPath.c_str());
        status = EPERM;
    }

    char modeText[8];
    static_cast<void>(
        std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode)));
    const auto step = [&](const char* tool, std::initializer_list<const char*> arguments,
                          const char* failure) {
        if (status != 0) return;
        status = runPrivileged(tool, arguments);
        if (status != 0) reportStep(writer, failure, status);
    };
    step(kChownTool, {kSettingsOwner, staged.c_str()}, "Can't change ownership");
    step(kChmodTool, {modeText, staged.c_str()}, "Can't set permissions");
    struct stat identity {};
    if (status == 0) status = flushStaged(writer, staged, identity);
    if (status == 0 && !unchangedSinceRead(target, read)) status = kSettingsChanged;

    bool renamed = false;
    if (status == 0) {
        status = runPrivileged(kMoveTool, {"-f", staged.c_str(), target.c_str()});
        renamed = status == 0 || renamedIntoPlace(staged, target, identity);
        if (!renamed) reportStep(writer, "Can't move file into place", status);
    }
    if (renamed) return flushDirectory(writer, target);
    // A copy that ran may have left a part of the file; a failed removal
    // leaves only a file of root's beside the settings.
    if (copy >= 0) runPrivileged(kRemoveTool, {"-f", staged.c_str()});
    return status;
}
