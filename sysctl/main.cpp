// Makes sure the settings file sets the System V shared-memory limits to at
// least their minimums. Prints "0" when nothing changed or "1" when the file was
// rewritten or created, and exits with the same digit; exits 2 when the file
// could not be read or installed, 3 when administrator rights were refused
// and 64 on an option it does not know. --check only reports what a run
// would change, and running values lower than the file's.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_replacement.h"
#include "platform/running_values.h"
#include "platform/system_tools.h"
#include "privileged_install.h"
#include "settings_file.h"

namespace {

// 64 is EX_USAGE of sysexits.h.
enum ExitStatus {
    kUnchanged = 0,
    kRewritten = 1,
    kFailed = 2,
    kNotAuthorized = 3,
    kUsageError = 64
};
enum class Mode { kEnforce, kCheck, kHelp, kVersion, kUnknown };

// A file that changes under the run is read again this many times.
constexpr int kRereads = 3;

constexpr const char* kUsage =
    "usage: sysctl-settings-check [--check]\n"
    "       sysctl-settings-check -h | --help | --version\n"
    "\n"
    "Raises the System V shared-memory limits in /etc/sysctl.conf to their\n"
    "minimums, asking for administrator rights when it must change the file.\n"
    "Prints 0 and exits 0 when nothing had to change; prints 1 and exits 1 when\n"
    "the file was rewritten or created; exits 2 when it could not be read or\n"
    "replaced, 3 when rights were refused, 64 on an unknown option.\n"
    "\n"
    "  --check    change nothing; list what a run would change and running\n"
    "             values lower than the file's, print 0 or 1\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "Arguments that do not start with - are ignored.\n";

// Callers such as an installer pass arguments of their own, which are
// ignored; an option the tool does not know must change nothing, since it
// may be a typo of --check.
Mode modeOf(int argc, char** argv, const char*& unknown) {
    Mode mode = Mode::kEnforce;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-') continue;
        const bool help = argument == "-h" || argument == "--help";
        if (help || argument == "--version") {
            // The first of them answers.
            if (mode == Mode::kEnforce || mode == Mode::kCheck) {
                mode = help ? Mode::kHelp : Mode::kVersion;
            }
        } else if (argument == "--check") {
            if (mode == Mode::kEnforce) mode = Mode::kCheck;
        } else {
            unknown = argv[i];
            return Mode::kUnknown;
        }
    }
    return mode;
}

// The file to act on: where the settings path's links lead, or, when they
// cannot be followed, the path itself, which is then only read. Returns
// false, having said so, when anyone but root could turn the links or swap
// the file: then nothing is read, asked for or launched.
bool settingsFile(std::string& path, bool& resolved) {
    std::string unsafe;
    const int error = resolveSettingsFile(path, unsafe);
    if (!unsafe.empty()) {
        struct stat status {};
        const bool exists = stat(kSysCtlConfPath, &status) == 0;
        reportUnsafeDirectory(exists ? "writeSysCtlConf" : "createSysCtl", unsafe);
        return false;
    }
    resolved = error == 0;
    if (!resolved) path = kSysCtlConfPath;
    return true;
}

// Only a regular file is made readable or read; anything else in its place
// is refused as the reader refuses it, its mode untouched.
bool isRegularOrAbsent(const std::string& path, bool& known) {
    struct stat status {};
    known = stat(path.c_str(), &status) == 0;
    if (known && !S_ISREG(status.st_mode)) {
        std::puts(kReadErrorMessage);
        return false;
    }
    return true;
}

// A protected file is made world-readable as root. Returns false when that
// needed rights that were not granted.
bool makeReadable(const std::string& path, bool resolved, bool known) {
    errno = 0;
    // Without O_NONBLOCK a FIFO put in its place meanwhile would hang the run.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // Root must not be made to chmod what it has not checked.
    if (!resolved || !known) return true;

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
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) {
        std::puts(refused);
        return false;
    }
    // A failure here shows when the file is read.
    runPrivileged(kChmodTool, {"a+r", path.c_str()});
    return true;
}

// Every signal that would end the run waits while the file is replaced, and
// until the outcome is printed; the tools inherit the mask, so the
// terminal's interrupt does not reach them either. Faults still end it.
sigset_t holdSignals() {
    sigset_t held;
    sigset_t previous;
    sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&held, fault);
    }
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigdelset(&held, stop);
    sigprocmask(SIG_BLOCK, &held, &previous);
    return previous;
}

int finish(ExitStatus status, const sigset_t* held = nullptr) {
    releaseAuthorization();
    if (status == kUnchanged || status == kRewritten) std::printf("%d", status);
    static_cast<void>(std::fflush(stdout));
    if (held != nullptr) sigprocmask(SIG_SETMASK, held, nullptr);
    return status;
}

// createSysCtl asks for rights itself when none are held.
ExitStatus afterCreation(int status) {
    if (status == 0) return kRewritten;
    return status == errAuthorizationDenied ? kNotAuthorized : kFailed;
}

// Ends the run with outcome, or, when the file changed under the pass, lets
// the held signals act before the next one.
int conclude(int status, ExitStatus outcome, const sigset_t& held) {
    if (status != kSettingsChanged) return finish(outcome, &held);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    return status;
}

// One pass from the checks to the install. Returns kSettingsChanged, having
// changed nothing, when another process changed the file meanwhile.
int enforce(const char*& writer) {
    std::string path;
    bool resolved = false;
    bool known = false;
    if (!settingsFile(path, resolved) || !isRegularOrAbsent(path, known)) return finish(kFailed);
    if (!makeReadable(path, resolved, known)) return finish(kNotAuthorized);
    SettingsMap currentValues;
    std::string otherLines;
    struct stat read {};
    const int readStatus = readSettingsFile(path.c_str(), currentValues, otherLines, &read);
    if (readStatus == ENOENT) {
        writer = "createSysCtl";
        const sigset_t held = holdSignals();
        const int status = createSysCtl();
        return conclude(status, afterCreation(status), held);
    }
    if (readStatus != 0) return finish(kFailed);

    std::string reasons;
    const bool changed = raiseToMinimums(currentValues, &reasons);
    static_cast<void>(std::fputs(reasons.c_str(), stdout));
    if (!changed) return finish(kUnchanged);
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) {
        std::printf("getAuthorization() failed, returning exit code: 3");
        return finish(kNotAuthorized);
    }
    writer = "writeSysCtlConf";
    const sigset_t held = holdSignals();
    const int status = writeSysCtlConf(currentValues, otherLines, read);
    return conclude(status, status == 0 ? kRewritten : kFailed, held);
}

void printChange(const std::string& name, const SettingsMap& before, long long after) {
    const auto found = before.find(name);
    if (found == before.end()) {
        std::printf("%s: missing -> %lld\n", name.c_str(), after);
    } else if (found->second != after) {
        std::printf("%s: %lld -> %lld\n", name.c_str(), found->second, after);
    }
}

int check() {
    std::string path;
    bool resolved = false;
    if (!settingsFile(path, resolved)) return finish(kFailed);
    SettingsMap currentValues;
    std::string otherLines;
    const int readStatus = readSettingsFile(path.c_str(), currentValues, otherLines);
    if (readStatus != 0 && readStatus != ENOENT) return finish(kFailed);
    if (readStatus == ENOENT) std::printf("%s: missing\n", kSysCtlConfPath);
    const SettingsMap before = currentValues;
    const bool changed = raiseToMinimums(currentValues);
    for (const auto& [name, value] : currentValues) printChange(name, before, value);
    // New values apply only at the next restart.
    for (const auto& [name, value] : currentValues) {
        long long running = 0;
        if (readRunningValue(name, running) == 0 && running < value) {
            std::printf("%s: %lld running, %lld after restart\n", name.c_str(), running, value);
        }
    }
    return finish(changed ? kRewritten : kUnchanged);
}

}  // namespace

int main(int argc, char** argv) {
    const char* unknown = nullptr;
    const Mode mode = modeOf(argc, argv, unknown);
    if (mode == Mode::kUnknown) {
        static_cast<void>(std::fprintf(stderr, "unknown option: %s\n", unknown));
        static_cast<void>(std::fputs(kUsage, stderr));
        return kUsageError;
    }
    if (mode == Mode::kHelp) return std::fputs(kUsage, stdout) < 0 ? kFailed : 0;
    if (mode == Mode::kVersion) return std::puts(SYSCTL_VERSION) < 0 ? kFailed : 0;
    // A caller that ignores SIGCHLD would leave no tool's status to read.
    static_cast<void>(signal(SIGCHLD, SIG_DFL));

    fillDefaults();
    authRef = nullptr;
    if (mode == Mode::kCheck) return check();

    const char* writer = "writeSysCtlConf";
    for (int pass = 0; pass <= kRereads; ++pass) {
        const int status = enforce(writer);
        if (status != kSettingsChanged) return status;
    }
    std::printf(
        "Quorvane, sysctl.conf edit: Error %s: %s kept changing while it was replaced; it "
        "was left as it is\n",
        writer, kSysCtlConfPath);
    return finish(kFailed);
}
