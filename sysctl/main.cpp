// Makes sure the settings file sets the System V shared-memory limits to at
// least their minimums. Prints "0" when nothing changed or "1" when the file was
// rewritten or created, and exits with the same digit; exits 2 when the file
// could not be read or installed and 3 when administrator rights were refused.
// --check only reports what a run would change.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_replacement.h"
#include "platform/system_tools.h"
#include "privileged_install.h"
#include "settings_file.h"

namespace {

enum ExitStatus { kUnchanged = 0, kRewritten = 1, kFailed = 2, kNotAuthorized = 3 };
enum class Mode { kEnforce, kCheck, kHelp, kVersion };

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
    "replaced, 3 when rights were refused.\n"
    "\n"
    "  --check    change nothing; list what a run would change, print 0 or 1\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "Other arguments are ignored.\n";

// Callers may pass arguments of their own; only these three mean something.
Mode modeOf(int argc, char** argv) {
    Mode mode = Mode::kEnforce;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") return Mode::kHelp;
        if (argument == "--version") return Mode::kVersion;
        if (argument == "--check") mode = Mode::kCheck;
    }
    return mode;
}

// The file to act on: where the settings path's links lead, when no one but
// root can turn them, or else the path itself, which is then only read.
std::string settingsFile(bool& safe) {
    std::string resolved;
    std::string unsafe;
    safe = resolveSettingsFile(resolved, unsafe) == 0;
    return safe ? resolved : kSysCtlConfPath;
}

// A protected file is made world-readable as root. Returns false when that
// needed rights that were not granted.
bool makeReadable(const std::string& path, bool safe) {
    errno = 0;
    // Without O_NONBLOCK a FIFO in its place would hang the run here.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    authRef = nullptr;
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // Root must not be made to chmod a file that another user's link chooses.
    if (!safe) return true;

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

// One pass from the read to the install. Returns kSettingsChanged, having
// changed nothing, when another process changed the file meanwhile.
int enforce(const char*& writer) {
    bool safe = false;
    const std::string path = settingsFile(safe);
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

    if (!raiseToMinimums(currentValues)) return finish(kUnchanged);
    if (authRef == nullptr) getAuthorization();
    if (authRef == nullptr) {
        std::printf("getAuthorization() failed, returning exit code: 3");
        return kNotAuthorized;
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

int check(const std::string& path) {
    SettingsMap currentValues;
    std::string otherLines;
    const int readStatus = readSettingsFile(path.c_str(), currentValues, otherLines);
    if (readStatus != 0 && readStatus != ENOENT) return finish(kFailed);
    if (readStatus == ENOENT) std::printf("%s: missing\n", kSysCtlConfPath);
    const SettingsMap before = currentValues;
    const bool changed = raiseToMinimums(currentValues);
    for (const auto& [name, value] : currentValues) printChange(name, before, value);
    return finish(changed ? kRewritten : kUnchanged);
}

}  // namespace

int main(int argc, char** argv) {
    const Mode mode = modeOf(argc, argv);
    if (mode == Mode::kHelp) return std::fputs(kUsage, stdout) < 0 ? kFailed : 0;
    if (mode == Mode::kVersion) return std::puts(SYSCTL_VERSION) < 0 ? kFailed : 0;
    // A caller that ignores SIGCHLD would leave no tool's status to read.
    static_cast<void>(signal(SIGCHLD, SIG_DFL));

    bool safe = false;
    const std::string path = settingsFile(safe);
    if (mode == Mode::kCheck) {
        fillDefaults();
        return check(path);
    }
    if (!makeReadable(path, safe)) return kNotAuthorized;
    fillDefaults();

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
