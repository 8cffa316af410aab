#include "file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef __APPLE__
#include <sys/random.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/flush.h"
#include "platform/process_start.h"
#include "platform/spawn.h"
#include "platform/system_tools.h"
#include "root_tools.h"
#include "settings_file.h"
#include "settings_path.h"

namespace {

// A staged copy is named after the tool and the run that made it, so that a
// later run can tell its own leftovers from anyone's sysctl.conf.backup.
constexpr std::string_view kStagedPrefix = ".sysctl.conf.sysctl-settings-check.";
constexpr std::size_t kRandomLetters = 6;
// No run holds its staged copy this long: every step after the copy is made
// ends within its deadline.
constexpr time_t kLeftoverSeconds = time_t{4} * kStepSeconds;

void reportStep(const char* writer, const char* step, int status) {
    if (status == kToolTimedOut) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s, it took more than %d seconds\n",
                    writer, step, kStepSeconds);
        return;
    }
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s, status: %d\n", writer, step, status);
}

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

// Root's tool wrote the staged file from our socket: it must be root's
// regular file holding as many bytes as were sent. Another name for it,
// which a user may link to a file of root's on macOS, gives its maker
// nothing: no one but root can write it.
bool stagedAsWritten(const std::string& staged, off_t size, struct stat& identity) {
    return lstat(staged.c_str(), &identity) == 0 && S_ISREG(identity.st_mode) &&
           identity.st_uid == 0 && identity.st_size == size;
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
            "Quorvane, sysctl.conf edit: Error %s: Can't flush the new file to disk, errno: %d "
            "(%s)\n",
            writer, error, std::strerror(error));
    }
    return error;
}

int reportNotFlushed(const char* writer) {
    std::printf(
        "Quorvane, sysctl.conf edit: Error %s: Can't flush the new file to disk as this user, "
        "errno: %d (%s); the new file is in place but may not survive a power cut\n",
        writer, EACCES, std::strerror(EACCES));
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
            "Quorvane, sysctl.conf edit: Error %s: Can't flush %s to disk, errno: %d (%s); the new "
            "file is in place but may not survive a power cut\n",
            writer, directory.c_str(), error, std::strerror(error));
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

// The run that made a staged name, when name is one: PID.START.RANDOM, or
// PID.RANDOM as runs of 1.4.0 named them (then start is 0).
bool stagedBy(std::string_view name, pid_t& pid, unsigned long long& start) {
    if (name.substr(0, kStagedPrefix.size()) != kStagedPrefix) return false;
    name.remove_prefix(kStagedPrefix.size());
    unsigned long long number = 0;
    if (!takeNumber(name, number) || number > 999999999) return false;
    pid = static_cast<pid_t>(number);
    start = 0;
    if (name.size() != kRandomLetters && !takeNumber(name, start)) return false;
    if (name.size() != kRandomLetters) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A run that can no longer be asked: no process has its pid, the one that
// has it started at another time (the pid was taken again), or the copy is
// older than any run could be.
bool runIsGone(pid_t pid, unsigned long long start, const struct stat& copy) {
    if (pid <= 0 || pid == getpid()) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    unsigned long long now = 0;
    if (start != 0 && processStartTime(pid, now) == 0 && now != start) return true;
    // Only root could have set the time at which dd wrote the copy.
    return time(nullptr) - modified(copy).tv_sec > kLeftoverSeconds;
}

// What is at path, for a message.
const char* kindAt(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return "missing";
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISLNK(status.st_mode)) return "a symbolic link";
    return S_ISREG(status.st_mode) ? "another file" : "not a regular file";
}

// Removes the staged name; says so when root's copy had to stay.
void removeStaged(const std::string& staged, const char* why) {
    const int status = runPrivileged(kRemoveTool, {"-f", staged.c_str()});
    if (status == 0) return;
    static_cast<void>(std::fprintf(stderr, "sysctl-settings-check: %s was left behind (%s)\n",
                                   staged.c_str(), why));
}

// mv and ln put the file inside a directory (or a link to one) that appears
// at the target, and exit 0. The step counts only when the target is now
// the staged file. A regular file that another writer renamed over it since
// is a change under the run, as any other: its content is not ours, and the
// next pass reads it.
int checkInPlace(const char* writer, const std::string& staged, const std::string& target,
                 const struct stat& identity) {
    struct stat status {};
    const bool present = lstat(target.c_str(), &status) == 0;
    if (present && sameInode(status, identity)) return 0;
    if (present && S_ISREG(status.st_mode)) return kSettingsChanged;
    std::printf("Quorvane, sysctl.conf edit: Error %s: %s is %s, not the new file\n", writer,
                target.c_str(), kindAt(target));
    const std::string inside = target + staged.substr(staged.rfind('/'));
    if (present && status.st_uid == 0 && inPlace(inside, identity)) {
        removeStaged(inside, "put inside a directory");
    }
    return EEXIST;
}

// The rewrite renames over the file it read. A creation links the new file
// in only where there is still none, then drops the staged name.
int putInPlace(const char* writer, const std::string& staged, const std::string& target,
               const struct stat& identity, bool creation, bool& installed) {
    if (!creation) {
        const int status = runPrivileged(kMoveTool, {"-f", staged.c_str(), target.c_str()});
        if (status == 0) return checkInPlace(writer, staged, target, identity);
        installed = renamedIntoPlace(staged, target, identity);
        if (!installed && !refusedRights(status)) {
            reportStep(writer, "Can't move file into place", status);
        }
        return installed ? 0 : status;
    }
    const int status = runPrivileged(kLinkTool, {staged.c_str(), target.c_str()});
    if (status == 0) return checkInPlace(writer, staged, target, identity);
    installed = inPlace(target, identity);
    struct stat other {};
    if (!installed && !refusedRights(status) && lstat(target.c_str(), &other) == 0) {
        return kSettingsChanged;
    }
    if (!installed && !refusedRights(status)) {
        reportStep(writer, "Can't move file into place", status);
    }
    return installed ? 0 : status;
}

// Has root's dd write content to staged, which must be a free name, and
// checks that it is root's regular file of exactly the bytes sent. made
// tells whether dd was started, copied whether it ended well.
int stageCopy(const char* writer, std::initializer_list<std::string_view> content,
              const std::string& staged, mode_t mode, struct stat& identity, bool& made,
              bool& copied) {
    struct stat taken {};
    // dd follows a link and writes through a file; the name must be free.
    if (lstat(staged.c_str(), &taken) == 0 || errno != ENOENT) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s is already there\n", writer,
                    staged.c_str());
        return EEXIST;
    }
    const std::string output = "of=" + staged;
    off_t size = 0;
    for (const std::string_view part : content) size += static_cast<off_t>(part.size());
    int sendError = 0;
    const int write =
        runPrivilegedWithInput(kWriteTool, {output.c_str(), "bs=65536"}, content, mode, sendError);
    made = !refusedRights(write) && write != errAuthorizationInvalidRef;
    copied = write == 0;
    // With no rights held there is nothing to report but the refusal.
    if (refusedRights(write) || write == errAuthorizationInvalidRef) return write;
    if (write != 0) {
        reportStep(writer, "Can't copy file", write);
        return write;
    }
    // Only what this run sent, whole, may be installed.
    if (sendError != 0) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: Error writing to file: %d\n", writer,
                    sendError);
        return sendError;
    }
    if (!stagedAsWritten(staged, size, identity)) {
        std::printf("Quorvane, sysctl.conf edit: Error %s: %s is not the file that was written\n",
                    writer, staged.c_str());
        return EPERM;
    }
    return 0;
}

// dd made the copy root's, in the directory's group (wheel in /private/etc)
// and with no more than mode: owner and mode are set only when not yet right.
int giveOwnerAndMode(const char* writer, const std::string& staged, mode_t mode,
                     const struct stat& identity) {
    int status = 0;
    if (identity.st_uid != 0 || identity.st_gid != 0) {
        status = runPrivileged(kChownTool, {kSettingsOwner, staged.c_str()});
        if (status != 0 && !refusedRights(status)) {
            reportStep(writer, "Can't change ownership", status);
        }
    }
    if (status == 0 && (identity.st_mode & 07777) != mode) {
        char modeText[8];
        static_cast<void>(
            std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode)));
        status = runPrivileged(kChmodTool, {modeText, staged.c_str()});
        if (status != 0 && !refusedRights(status)) {
            reportStep(writer, "Can't set permissions", status);
        }
    }
    return status;
}

}  // namespace

void removeLeftovers(const std::string& target) {
    if (authRef == nullptr) return;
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
        if (runPrivileged(kRemoveTool, {"-f", path.c_str()}) == 0) {
            static_cast<void>(std::fprintf(
                stderr, "sysctl-settings-check: removed %s, left by a run that is gone\n",
                path.c_str()));
        }
    }
}

// Root's dd writes the new content, sent through a socket, to a free name of
// this run's beside the file, with no more than the file's mode; chown and
// chmod put owner and mode right when they are not; the tool flushes it; mv
// renames it over the file (ln links a new one in), and the tool flushes the
// directory. The settings file itself is never written.
int replaceFile(const char* writer, std::initializer_list<std::string_view> content,
                const std::string& target, mode_t mode, const struct stat* read, bool& copied,
                bool& installed) {
    removeLeftovers(target);
    const std::string staged = stagedName(target);
    struct stat identity {};
    bool made = false;
    int status = stageCopy(writer, content, staged, mode, identity, made, copied);
    if (status == 0) status = giveOwnerAndMode(writer, staged, mode, identity);
    bool flushed = true;
    if (status == 0) status = flushStaged(writer, staged, identity, flushed);
    if (status == 0 && !unchangedSinceRead(target, read)) status = kSettingsChanged;

    installed = false;
    if (status == 0) {
        status = putInPlace(writer, staged, target, identity, read == nullptr, installed);
        installed = installed || status == 0;
    }
    // A tool that ran may have left a part of the file, and a creation's
    // link leaves a second name; a rename that was overtaken left none.
    struct stat left {};
    const bool renamedAway = status == kSettingsChanged && read != nullptr &&
                             lstat(staged.c_str(), &left) != 0 && errno == ENOENT;
    if (made && !renamedAway && (!installed || read == nullptr)) {
        removeStaged(staged, installed ? "a second name of the new file" : "not installed");
    }
    if (!installed) return status;
    status = flushDirectory(writer, target);
    return status == 0 && !flushed ? reportNotFlushed(writer) : status;
}
