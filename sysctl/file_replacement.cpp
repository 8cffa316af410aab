#include "file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/random.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/flush.h"
#include "platform/process_start.h"
#include "settings_file.h"
#include "settings_path.h"

namespace {

// A staged copy is named after the tool and the run that made it, so that a
// later run can tell its own leftovers from anyone's sysctl.conf.backup.
constexpr std::string_view kStagedPrefix = ".sysctl.conf.sysctl-settings-check.";
constexpr std::size_t kRandomLetters = 6;
// No run holds its staged copy this long: it writes, flushes and renames it
// in one process, with nothing in between that another process can hold.
constexpr time_t kLeftoverSeconds = 120;

struct timespec modified(const struct stat& status) {
#ifdef __APPLE__
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether path still names the very file described by before, unchanged:
// judged by what the file is, not by its links or change time, which
// anyone may alter with a hard link to a file of root's.
bool stillTheSame(const std::string& path, const struct stat& before) {
    struct stat now {};
    return lstat(path.c_str(), &now) == 0 && sameInode(now, before) &&
           now.st_size == before.st_size && sameTime(modified(now), modified(before)) &&
           now.st_mode == before.st_mode && now.st_uid == before.st_uid &&
           now.st_gid == before.st_gid;
}

// Whether the settings file is still the one that was read, or still absent.
bool unchangedSinceRead(const std::string& target, const struct stat* read) {
    if (read != nullptr) return stillTheSame(target, *read);
    struct stat status {};
    return lstat(target.c_str(), &status) != 0 && errno == ENOENT;
}

// The rename is on the disk only once the directory is.
int flushDirectory(const char* writer, const std::string& target) {
    const std::string directory = directoryOf(target);
    struct stat identity {};
    int error = stat(directory.c_str(), &identity) != 0 ? errno : 0;
    if (error == 0) error = flushPath(directory, O_DIRECTORY, identity);
    if (error != 0) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error %s: Can't flush %s to disk, errno: %d (%s); the new "
            "file is in place but may not survive a power cut\n",
            writer, directory.c_str(), error, std::strerror(error));
    }
    return error;
}

// This run's start time, which a later run compares with whatever process
// then has this pid.
std::string runStart() {
    unsigned long long start = 0;
    static_cast<void>(processStartTime(getpid(), start));
    return std::to_string(start);
}

std::string stagedName(const std::string& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kRandomLetters] = {};
    if (getentropy(random, sizeof random) != 0) {
        const auto seed =
            static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(seed >> (5 * i));
        }
    }
    std::string name = directoryOf(target) + "/" + std::string(kStagedPrefix) +
                       std::to_string(getpid()) + "." + runStart() + ".";
    for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

// Reads the decimal number that starts text, up to a dot; false when there is
// none or it is too long.
bool takeNumber(std::string_view& text, unsigned long long& number) {
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 20) return false;
    number = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned long long>(text[i] - '0');
    }
    text.remove_prefix(dot + 1);
    return true;
}

// The run that made a staged name, when name is one: PID.START.RANDOM.
bool stagedBy(std::string_view name, pid_t& pid, unsigned long long& start) {
    if (name.substr(0, kStagedPrefix.size()) != kStagedPrefix) return false;
    name.remove_prefix(kStagedPrefix.size());
    unsigned long long number = 0;
    if (!takeNumber(name, number) || number > 999999999) return false;
    pid = static_cast<pid_t>(number);
    if (!takeNumber(name, start) || name.size() != kRandomLetters) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A run that can no longer be asked: no process has its pid, or only an
// ended one, the one that has it started at another time (the pid was taken
// again), or the copy is older than any run could be.
bool runIsGone(pid_t pid, unsigned long long start, const struct stat& copy) {
    if (pid <= 0 || pid == getpid()) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    // Killed with its parent, it waits for a reaper that may be slow.
    if (processHasEnded(pid)) return true;
    unsigned long long now = 0;
    if (start != 0 && processStartTime(pid, now) == 0 && now != start) return true;
    // Only root could have set the time at which the copy was written.
    return time(nullptr) - modified(copy).tv_sec > kLeftoverSeconds;
}

// A new file of root's at staged, a free name, with no more than mode from
// the start: an entry already there, link or not, is never opened.
int openStaged(const std::string& staged, mode_t mode) {
    const mode_t callers = umask(~mode & 0777);
    const int fd =
        open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    const int error = errno;
    umask(callers);
    errno = error;
    return fd;
}

int writeContent(int fd, std::initializer_list<std::string_view> content) {
    for (const std::string_view part : content) {
        if (const int error = writeBytes(fd, part.data(), part.size()); error != 0) return error;
    }
    return 0;
}

// A new file gets the directory's group on macOS (wheel in /private/etc)
// and root's elsewhere; owner and mode are set only when not yet right.
int giveOwnerAndMode(int fd, mode_t mode, InstallStep& failed) {
    struct stat status {};
    failed = InstallStep::kOwner;
    if (fstat(fd, &status) != 0) return errno;
    if ((status.st_uid != 0 || status.st_gid != 0) && fchown(fd, 0, 0) != 0) return errno;
    failed = InstallStep::kMode;
    if ((status.st_mode & 07777) != mode && fchmod(fd, mode) != 0) return errno;
    return 0;
}

// Writes content to the staged file, gives it root's ownership and mode,
// flushes it and closes it. identity describes it.
int stageCopy(std::initializer_list<std::string_view> content, const std::string& staged,
              mode_t mode, struct stat& identity, bool& made, InstallStep& failed) {
    failed = InstallStep::kOpen;
    const int fd = openStaged(staged, mode);
    if (fd < 0) return errno;
    made = true;
    failed = InstallStep::kWrite;
    int status = writeContent(fd, content);
    if (status == 0) status = giveOwnerAndMode(fd, mode, failed);
    if (status == 0) {
        failed = InstallStep::kFlush;
        status = flushDescriptor(fd);
    }
    if (status == 0 && fstat(fd, &identity) != 0) status = errno;
    if (close(fd) != 0 && status == 0) {
        failed = InstallStep::kWrite;
        status = errno;
    }
    return status;
}

// What is at path, for a message.
const char* kindAt(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return "missing";
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISLNK(status.st_mode)) return "a symbolic link";
    return S_ISREG(status.st_mode) ? "another file" : "not a regular file";
}

// The step counts only when the target is still the new file: a regular
// file that another writer renamed over it since is a change under the run,
// as any other (its content is not ours, and the next pass reads it).
int checkInPlace(const char* writer, const std::string& target, const struct stat& identity) {
    struct stat status {};
    const bool present = lstat(target.c_str(), &status) == 0;
    if (present && sameInode(status, identity)) return 0;
    if (present && S_ISREG(status.st_mode)) return kSettingsChanged;
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s is %s, not the new file\n", writer,
                target.c_str(), kindAt(target));
    return EEXIST;
}

// The rewrite renames over the file it read. A creation links the new file
// in only where there is still none; a file that appeared meanwhile is a
// change under the run.
int putInPlace(const char* writer, const std::string& staged, const std::string& target,
               const struct stat& identity, bool creation, InstallStep& failed) {
    const int status =
        creation ? link(staged.c_str(), target.c_str()) : rename(staged.c_str(), target.c_str());
    failed = InstallStep::kInPlace;
    if (status == 0) return checkInPlace(writer, target, identity);
    failed = InstallStep::kMove;
    if (creation && errno == EEXIST) return kSettingsChanged;
    return errno;
}

// Removes the staged name; says so when it had to stay.
void removeStaged(const std::string& staged, const char* why) {
    if (unlink(staged.c_str()) == 0 || errno == ENOENT) return;
    static_cast<void>(std::fprintf(stderr, "sysctl-settings-check: %s was left behind (%s)\n",
                                   staged.c_str(), why));
}

}  // namespace

void removeLeftovers(const std::string& target) {
    if (geteuid() != 0) return;
    const std::string directory = directoryOf(target);
    std::vector<std::string> gone;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            pid_t pid = 0;
            unsigned long long start = 0;
            if (!stagedBy(entry->d_name, pid, start)) continue;
            const std::string path = joined(directory, entry->d_name);
            struct stat status {};
            if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_uid == 0 && runIsGone(pid, start, status)) {
                gone.push_back(path);
            }
        }
        closedir(dir);
    }
    std::sort(gone.begin(), gone.end());
    for (const std::string& path : gone) {
        if (unlink(path.c_str()) == 0) {
            static_cast<void>(std::fprintf(
                stderr, "sysctl-settings-check: removed %s, left by a run that is gone\n",
                path.c_str()));
        }
    }
}

// The new content goes to a free name of this run's beside the file, is
// flushed, and is renamed over the file (or linked in where there is none);
// then the directory is flushed. The settings file itself is never written.
int replaceFile(const char* writer, std::initializer_list<std::string_view> content,
                const std::string& target, mode_t mode, const struct stat* read,
                InstallStep& failed, bool& installed) {
    removeLeftovers(target);
    const std::string staged = stagedName(target);
    const bool creation = read == nullptr;
    struct stat identity {};
    bool made = false;
    int status = stageCopy(content, staged, mode, identity, made, failed);
    if (status == 0 && !unchangedSinceRead(target, read)) status = kSettingsChanged;
    installed = false;
    if (status == 0) {
        status = putInPlace(writer, staged, target, identity, creation, failed);
        installed = status == 0;
    }
    // A creation's link leaves a second name.
    if (made && (!installed || creation)) {
        removeStaged(staged, installed ? "a second name of the new file" : "not installed");
    }
    if (!installed) return status;
    failed = InstallStep::kFlushDirectory;
    return flushDirectory(writer, target);
}
