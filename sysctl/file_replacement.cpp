#include "file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/random.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/directory_acl.h"
#include "platform/system_tools.h"
#include "root_tools.h"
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

// Flushes what path names, which must be the file or directory described by
// expected.
int flushPath(const std::string& path, int flags, const struct stat& expected) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) return errno;
    struct stat status {};
    int error = fstat(fd, &status) != 0 ? errno : 0;
    if (error == 0 && !sameInode(status, expected)) error = ESTALE;
    if (error == 0) error = flushToDisk(fd);
    close(fd);
    return error;
}

// Root's tool wrote the staged file from our socket: it must be root's
// regular file, with one name, holding as many bytes as were sent.
bool stagedAsWritten(const std::string& staged, off_t size, struct stat& identity) {
    return lstat(staged.c_str(), &identity) == 0 && S_ISREG(identity.st_mode) &&
           identity.st_uid == 0 && identity.st_nlink == 1 && identity.st_size == size;
}

// A user who may not open the staged copy (its mode lets only root read it)
// cannot flush it; flushed says so, and the install goes on.
int flushStaged(const char* writer, const std::string& staged, const struct stat& identity,
                bool& flushed) {
    int error = flushPath(staged, 0, identity);
    flushed = error != EACCES || geteuid() == 0;
    if (!flushed) return 0;
    if (error != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: Can't flush the new file to disk, errno: %d\n",
            writer, error);
    }
    return error;
}

int reportNotFlushed(const char* writer) {
    std::printf(
        "Quorvane, sysctl.conf edit: Error %s: Can't flush the new file to disk as this user, "
        "errno: %d; the new file is in place but may not survive a power cut\n",
        writer, EACCES);
    return EACCES;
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

// A rename or link that was reported failed may still have happened.
bool inPlace(const std::string& target, const struct stat& identity) {
    struct stat status {};
    return lstat(target.c_str(), &status) == 0 && sameInode(status, identity);
}

bool renamedIntoPlace(const std::string& staged, const std::string& target,
                      const struct stat& identity) {
    struct stat status {};
    if (lstat(staged.c_str(), &status) == 0 || errno != ENOENT) return false;
    return inPlace(target, identity);
}

std::string stagedName(const std::string& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getentropy(random, sizeof random) != 0) {
        const auto seed =
            static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(seed >> (5 * i));
        }
    }
    std::string name = directoryOf(target) + "/sysctl.conf.";
    for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

// The rewrite renames over the file it read. A creation links the new file
// in only where there is still none, then drops the staged name.
int putInPlace(const char* writer, const std::string& staged, const std::string& target,
               const struct stat& identity, bool creation, bool& installed) {
    if (!creation) {
        const int status = runPrivileged(kMoveTool, {"-f", staged.c_str(), target.c_str()});
        installed = status == 0 || renamedIntoPlace(staged, target, identity);
        if (!installed) reportStep(writer, "Can't move file into place", status);
        return installed ? 0 : status;
    }
    const int status = runPrivileged(kLinkTool, {staged.c_str(), target.c_str()});
    installed = status == 0 || inPlace(target, identity);
    struct stat other {};
    if (!installed && lstat(target.c_str(), &other) == 0) return kSettingsChanged;
    if (!installed) reportStep(writer, "Can't move file into place", status);
    return installed ? 0 : status;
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
            if (target[0] == '/') directory.assign(1, '/');  // GCC 12 warns falsely of = "/" here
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

void reportUnsafeDirectory(const char* writer, const std::string& directory) {
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s can be written by others than root\n",
                writer, directory.c_str());
}

int findTarget(const char* writer, std::string& target, mode_t& mode) {
    std::string unsafe;
    const int error = resolveSettingsFile(target, unsafe);
    if (!unsafe.empty()) {
        reportUnsafeDirectory(writer, unsafe);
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

// Root's dd writes the new content, sent through a socket, to a name of this
// run's beside the file; chown and chmod give the copy its owner and mode;
// the tool flushes it; mv renames it over the file (ln links a new one in),
// and the tool flushes the directory. The settings file itself is never
// written.
int replaceFile(const char* writer, std::initializer_list<std::string_view> content,
                const std::string& target, mode_t mode, const struct stat* read, bool& copied) {
    const std::string staged = stagedName(target);
    const std::string output = "of=" + staged;
    off_t size = 0;
    for (const std::string_view part : content) size += static_cast<off_t>(part.size());
    int sendError = 0;
    const int write =
        runPrivilegedWithInput(kWriteTool, {output.c_str(), "bs=65536"}, content, sendError);
    copied = write == 0;
    // A tool that failed stopped reading; its status tells why.
    if (sendError != 0 && write == 0) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: Error writing to file: %d\n", writer,
                    sendError);
    }
    if (write > 0) reportStep(writer, "Can't copy file", write);
    int status = write;
    struct stat identity {};
    if (status == 0 && !stagedAsWritten(staged, size, identity)) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s is not the file that was written\n",
                    writer, staged.c_str());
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
    bool flushed = true;
    if (status == 0) status = flushStaged(writer, staged, identity, flushed);
    if (status == 0 && !unchangedSinceRead(target, read)) status = kSettingsChanged;

    bool installed = false;
    if (status == 0) {
        status = putInPlace(writer, staged, target, identity, read == nullptr, installed);
    }
    // A tool that ran may have left a part of the file, and a creation's
    // link leaves a second name; a failed removal leaves only a file of
    // root's beside the settings.
    if (write != errAuthorizationInvalidRef && (!installed || read == nullptr)) {
        runPrivileged(kRemoveTool, {"-f", staged.c_str()});
    }
    if (!installed) return status;
    status = flushDirectory(writer, target);
    return status == 0 && !flushed ? reportNotFlushed(writer) : status;
}
