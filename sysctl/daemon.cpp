#include "daemon.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "change_log.h"
#include "exit_status.h"
#include "platform/flush.h"
#include "platform/running_values.h"
#include "settings_file.h"
#include "settings_path.h"

namespace {

// Past this, the log is moved aside, replacing the one moved before.
constexpr off_t kLogBound = off_t{256} * 1024;

// Text as a property list's <string> holds it. The notes are printable
// ASCII already; anything else is shown as \xNN, as they show it.
std::string xmlText(std::string_view text) {
    std::string escaped;
    for (const char byte : text) {
        if (byte == '&') {
            escaped += "&amp;";
        } else if (byte == '<') {
            escaped += "&lt;";
        } else if (byte == '>') {
            escaped += "&gt;";
        } else if (byte >= 0x20 && byte < 0x7F) {
            escaped += byte;
        } else {
            // Room for exactly four characters and the closing zero: byte 0xff becomes \xff. The
            // cast to unsigned char matters where char is signed, as the byte would otherwise
            // print as ffffffff and be cut short.
            char code[5];
            static_cast<void>(
                std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(byte)));
            escaped += code;
        }
    }
    return escaped;
}

// The key is escaped here but value goes in as it is, so it must already be markup, as from
// stringValue, integerValue or dictionary.
std::string keyed(const std::string& key, const std::string& value) {
    return "\t<key>" + xmlText(key) + "</key>\n\t" + value + "\n";
}

std::string stringValue(std::string_view text) { return "<string>" + xmlText(text) + "</string>"; }

std::string integerValue(long long value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}

std::string dictionary(const SettingsMap& values) {
    if (values.empty()) return "<dict/>";
    std::string text = "<dict>\n";
    for (const auto& [name, value] : values) {
        text += "\t\t<key>" + xmlText(name) + "</key>\n\t\t" + integerValue(value) + "\n";
    }
    return text + "\t</dict>";
}

std::string sources(const Profile& profile) {
    std::string text = "<dict>\n";
    for (const auto& [name, minimum] : defaults) {
        text += "\t\t<key>" + xmlText(name) + "</key>\n\t\t" +
                stringValue(minimumSource(profile, name)) + "\n";
    }
    return text + "\t</dict>";
}

// Makes one array element of each line, and the last needs no newline: for "a\nb" the second find
// gives npos, which min turns into the remaining size, 1. The second min keeps remove_prefix
// within the text.
std::string notes(std::string_view text) {
    std::string array;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        array += "\t\t" + stringValue(text.substr(0, end)) + "\n";
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return array.empty() ? "<array/>" : "<array>\n" + array + "\t</array>";
}

std::string utcTime(time_t time) {
    char text[32] = {};
    struct tm utc {};
    if (gmtime_r(&time, &utc) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        // A fixed date stands in for a time that can't be converted, so the <date> element still
        // parses.
        return "1970-01-01T00:00:00Z";
    }
    return text;
}

}  // namespace

std::string daemonStatus(const DaemonRun& run, const Profile& profile) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n") +
           keyed("EnforceAtBoot", profile.enforceAtBoot ? "<true/>" : "<false/>") +
           keyed("ExitStatus", integerValue(run.exitStatus)) +
           keyed("FileValues", dictionary(run.fileValues)) +
           keyed("MinimumSources", sources(profile)) +
           keyed("Minimums", dictionary(minimumsInEffect(profile))) +
           keyed("MinimumsInEffect", stringValue(describeMinimumsInEffect(profile))) +
           keyed("ProfileNotes", notes(profile.notes)) +
           keyed("RunningValues", dictionary(run.runningValues)) +
           keyed("Time", "<date>" + utcTime(run.time) + "</date>") +
           keyed("Version", stringValue(SYSCTL_VERSION)) + "</dict>\n</plist>\n";
}

int writeDaemonStatus(const std::string& bytes) {
    const std::string status = kDaemonStatus;
    if (!notRootsAlone(directoryOf(status)).empty()) return EPERM;
    const std::string staged = status + ".new";
    // What an earlier run left at the copy's name goes, whatever it is, and
    // the copy is made new: nothing is written through what lay there.
    if (unlink(staged.c_str()) != 0 && errno != ENOENT) return errno;
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = writeBytes(fd, bytes);
    // Readable by the fleet's agents whatever umask launchd gave.
    if (error == 0 && fchmod(fd, 0644) != 0) error = errno;
    // Flushed to the disk itself, as the settings file is, and then the
    // directory that holds the new name.
    if (error == 0) error = flushDescriptor(fd);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(staged.c_str(), status.c_str()) != 0) error = errno;
    if (error != 0) {
        static_cast<void>(unlink(staged.c_str()));
        return error;
    }
    const int directory = open(directoryOf(status).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return errno;
    error = flushDescriptor(directory);
    close(directory);
    return error;
}

namespace {

// A line of the daemon's in its log, with the time, and in the system log.
void logDaemonLine(const std::string& line) {
    writeStamped(STDOUT_FILENO, line);
    logToSystem(line);
}

// What the run left, for the fleet's agents: the file is read again only
// when the run could read it. 0, or why the status list could not be
// written, which the log says.
int recordDaemonRun(int status, const Profile& profile) {
    DaemonRun run;
    run.exitStatus = status;
    run.time = time(nullptr);
    if (status == kUnchanged || status == kRewritten) {
        std::string otherLines;
        if (readSysCtlConf(run.fileValues, otherLines) != 0) {
            run.fileValues.clear();
        }
    }
    for (const auto& [name, minimum] : defaults) {
        long long value = 0;
        if (readRunningValue(name, value) == 0) run.runningValues[name] = value;
    }
    const int error = writeDaemonStatus(daemonStatus(run, profile));
    if (error != 0) {
        logDaemonLine(std::string("no status: ") + kDaemonStatus + " cannot be written (" +
                      std::strerror(error) + ")");
    }
    return error;
}

}  // namespace

// launchd's run, at load, at every boot and whenever the profile's path
// changes: --now, once no one but root could have put the tool where it is.
// Once the program itself is replaced, nothing of ours runs; this guards a
// chain that was loosened before. The log is open before anything else is
// read, so that it says why a run ended; every line of the run goes to the
// system log too.
int runAsDaemon(int (*enforceNow)(const Profile& profile)) {
    if (geteuid() != 0) {
        static_cast<void>(std::fputs("--daemon runs as root only\n", stderr));
        return kNotPermitted;
    }
    if (const std::string unsafe = unsafeOwnPath(); !unsafe.empty()) {
        const std::string why = "not run: " + unsafe + " can be written by others than root";
        logToSystem(why);
        static_cast<void>(std::fprintf(stderr, "%s\n", why.c_str()));
        return kNotPermitted;
    }
    const int log = openDaemonLog();
    if (log >= 0) {
        static_cast<void>(std::fflush(stdout));
        static_cast<void>(dup2(log, STDOUT_FILENO));
        static_cast<void>(dup2(log, STDERR_FILENO));
        close(log);
        holdChangesForForwarding();
    } else {
        logToSystem(std::string("no log: ") + kDaemonLog + " cannot be opened safely");
    }
    writeStamped(STDOUT_FILENO, "run");
    const off_t start = log >= 0 ? lseek(STDOUT_FILENO, 0, SEEK_END) : -1;
    // launchd starts the daemon again whenever the profile's path changes
    // (WatchPaths), so a profile that a refresh removes for a while is read
    // once it is back, with no wait here.
    Profile profile;
    readProfile(kProfilePath, profile);
    int status = kUnchanged;
    if (profile.enforceAtBoot) {
        status = enforceNow(profile);
        static_cast<void>(std::fflush(stdout));
        if (status == kUnchanged || status == kRewritten) {
            static_cast<void>(writeBytes(STDOUT_FILENO, "\n"));
        }
    } else {
        static_cast<void>(std::fputs(profile.notes.c_str(), stderr));
    }
    static_cast<void>(std::fflush(stdout));
    forwardToSystem(STDOUT_FILENO, start);
    if (!profile.enforceAtBoot) {
        logDaemonLine(std::string("not run: the profile ") + kProfilePath +
                      " sets EnforceAtBoot to false; nothing was changed");
    }
    // A status the fleet cannot see is a failure of the run, whatever it did.
    if (recordDaemonRun(status, profile) != 0 && (status == kUnchanged || status == kRewritten)) {
        status = kStatusNotWritten;
    }
    logDaemonLine("exit status " + std::to_string(status));
    return status == kUnchanged || status == kRewritten ? 0 : status;
}

int openDaemonLog() {
    const std::string log = kDaemonLog;
    if (!notRootsAlone(directoryOf(log)).empty()) return -1;
    struct stat status {};
    // lstat looks at the name itself, so a link is not moved aside, and the open below refuses it.
    // If the rename fails, the run goes on appending to the same log.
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
        // strftime leaves the buffer undefined when it returns 0, so it is emptied; the line is
        // then written with just a leading space in place of the time.
        stamp[0] = '\0';
    }
    const std::string text = std::string(stamp) + " " + line + "\n";
    static_cast<void>(writeBytes(fd, text));
}
