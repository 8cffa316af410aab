/*
 * Follows the settings path to its file one component at a time, expanding symbolic links itself
 * instead of leaving that to the system, so that the directory holding each link can be checked
 * before the link is followed. The same walk up to "/" serves the check of the running program's
 * own path. findTarget turns the outcome into a printed message or the mode for the file to be
 * written.
 */
#include "settings_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <libproc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/directory_acl.h"
#include "settings_file.h"

namespace {

constexpr mode_t kCreatedMode = 0644;
constexpr int kMaxLinks = 32;

// Anyone else who could add, swap or rename entries in directory, or in one
// above it, could make root follow or install a file of theirs. Returns the
// first such directory, or an empty string.
std::string writableByOthers(std::string directory) {
    // directory must be absolute, since the walk ends only at "/". A directory that cannot be
    // examined is returned like one that others can write to.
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

}  // namespace

std::string notRootsAlone(const std::string& path) {
    struct stat status {};
    // lstat does not follow a final link, so a link fails the type test and is itself returned.
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || aclLetsOthersChangeEntries(path.c_str())) {
        return path.empty() ? "/" : path;
    }
    return path == "/" ? "" : writableByOthers(directoryOf(path));
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
    return (directory == "/" ? "" : directory) + "/" + name;
}

// directory holds the part already resolved, free of links. Where /etc links to "private/etc", as
// on macOS, the walk goes on from "/" with private, etc and sysctl.conf, and ends at
// "/private/etc/sysctl.conf".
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
            // Dropping the last name as text is right only because directory contains no links; at
            // "/" it stays "/".
            if (name == "..") directory = directoryOf(directory);
            continue;
        }
        const std::string path = joined(directory, name);
        struct stat status {};
        // For a last component that does not exist, status stays zeroed, so it is neither link nor
        // directory and is accepted as a file yet to be created.
        if (lstat(path.c_str(), &status) != 0 && !(last && errno == ENOENT)) return errno;
        if (S_ISLNK(status.st_mode)) {
            // Whoever may change the directory that holds a link may turn it.
            if (unsafe = writableByOthers(directory); !unsafe.empty()) return EPERM;
            if (++links > kMaxLinks) return ELOOP;
            char target[PATH_MAX];
            const ssize_t length = readlink(path.c_str(), target, sizeof target);
            if (length < 0) return errno;
            // readlink neither ends the text with a NUL nor reports truncation, so a completely
            // filled buffer may hold a cut-off target.
            if (length == 0 || static_cast<std::size_t>(length) == sizeof target) return EINVAL;
            // A relative target continues from the directory that holds the link.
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

int findTarget(const char* writer, std::string& target, mode_t& mode) {
    std::string unsafe;
    const int error = resolveSettingsFile(target, unsafe);
    // unsafe decides here, not the error: an EPERM from a failed system call leaves it empty and
    // gets the other message.
    if (!unsafe.empty()) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s can be written by others than root\n",
                    writer, unsafe.c_str());
        return error;
    }
    if (error != 0) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: Can't resolve %s, errno: %d (%s)\n",
                    writer, kSysCtlConfPath, error, std::strerror(error));
        return error;
    }
    struct stat status {};
    mode = stat(target.c_str(), &status) == 0 ? status.st_mode & 07777 : kCreatedMode;
    return 0;
}

std::string ownPath() {
    char path[PATH_MAX] = {};
#ifdef __APPLE__
    if (proc_pidpath(getpid(), path, sizeof path) <= 0) return "";
#else
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
#endif
    // notRootsAlone climbs by cutting names off the text, so it needs a path without links to
    // reach the real parent directories.
    char resolved[PATH_MAX] = {};
    return realpath(path, resolved) != nullptr ? resolved : "";
}

std::string unsafeOwnPath() {
    const std::string path = ownPath();
    // An empty result would read as a program that is root's alone, so an unknown path gets "?".
    return path.empty() ? "?" : notRootsAlone(path);
}
