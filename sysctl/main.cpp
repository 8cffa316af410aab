// Makes sure the settings file sets the System V shared-memory limits to at
// least their minimums. Prints "0" when nothing changed or "1" when the file was
// rewritten or created, and exits with the same digit; exits 2 when the file
// could not be read or installed, 3 when administrator rights were refused
// and 64 on an option it does not know. Each change goes to standard error.
// --check only reports what a run would change, and running values lower
// than the file's; --now also raises those running values.
// The fleet's managed preferences may raise the minimums.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "change_log.h"
#include "daemon.h"
#include "exit_status.h"
#include "file_replacement.h"
#include "platform/no_debugger.h"
#include "platform/running_values.h"
#include "platform/spawn.h"
#include "privileged_install.h"
#include "profile.h"
#include "root_run.h"
#include "running_kernel.h"
#include "settings_file.h"
#include "settings_path.h"

namespace {

enum class Mode { kEnforce, kNow, kCheck, kDaemon, kRootRun, kHelp, kVersion, kUnknown, kConflict };

// A file that changes under the run is read again this many times.
constexpr int kRereads = 3;

constexpr const char* kUsage =
    "usage: sysctl-settings-check [--check | --now]\n"
    "       sysctl-settings-check -h | --help | --version\n"
    "\n"
    "Raises the System V shared-memory limits in /etc/sysctl.conf to their\n"
    "minimums, asking for administrator rights when it must change the file.\n"
    "Prints 0 and exits 0 when nothing had to change; prints 1 and exits 1 when\n"
    "the file was rewritten or created; exits 2 when it could not be read or\n"
    "replaced, 3 when rights were refused, 64 on an unknown option.\n"
    "\n"
    "  --check    change nothing; list what a run would change, running values\n"
    "             lower than the file's and the minimums in effect, print 0 or 1\n"
    "  --now      also raise running values lower than the file's, so that no\n"
    "             restart is needed; prints 1 when the file or one changed\n"
    "  --daemon   what the package's LaunchDaemon runs, as root: --now, once only\n"
    "             root could have put the tool where it is; logs to\n"
    "             /usr/local/quorvane/log and the system log; exits 0 after 0 or 1\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "Arguments that do not start with - are ignored, each with a warning on\n"
    "standard error.\n";

#ifdef __APPLE__
constexpr const char* kUnguardedCopy =
    "Quorvane, sysctl.conf edit: Error: this copy is not signed with the hardened runtime, so "
    "other processes of the user could change what it has root run; nothing was read or "
    "changed. Install it with cmake --install, or run it with sudo";
#else
constexpr const char* kUnguardedCopy =
    "Quorvane, sysctl.conf edit: Error: this copy can be read by the user who runs it, so "
    "other processes of the user could change what it has root run; nothing was read or "
    "changed. Install it with cmake --install, or run it with sudo";
#endif

// Callers such as an installer pass arguments of their own, which are
// ignored, with a warning since a word like "check" or a file name may be
// meant to change what the run does; an option the tool does not know must
// change nothing, since it may be a typo of --check. --check and --now
// contradict each other.
Mode modeOf(int argc, char** argv, const char*& unknown, RootRunRequest& request) {
    // A root run takes its fixed choice and nothing else.
    if (argc > 1 && std::string(argv[1]) == kRootRunOption) {
        if (parseRootRunArguments(argc - 2, argv + 2, request)) return Mode::kRootRun;
        unknown = argv[1];
        return Mode::kUnknown;
    }
    Mode mode = Mode::kEnforce;
    bool checkOnly = false;
    bool now = false;
    bool daemon = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-') {
            static_cast<void>(std::fprintf(stderr, "ignoring argument '%s'\n", argv[i]));
            continue;
        }
        const bool help = argument == "-h" || argument == "--help";
        if (help || argument == "--version") {
            // The first of them answers.
            if (mode == Mode::kEnforce) mode = help ? Mode::kHelp : Mode::kVersion;
        } else if (argument == "--check" || argument == "--now") {
            (argument == "--check" ? checkOnly : now) = true;
        } else if (argument == "--daemon") {
            daemon = true;
        } else {
            unknown = argv[i];
            return Mode::kUnknown;
        }
    }
    if (mode != Mode::kEnforce) return mode;
    if (checkOnly && (now || daemon)) {
        unknown = now ? "--now" : "--daemon";
        return Mode::kConflict;
    }
    if (daemon) return Mode::kDaemon;
    return checkOnly ? Mode::kCheck : now ? Mode::kNow : Mode::kEnforce;
}

// Only a run by someone other than root that may change the file asks for
// rights; the rest has nothing to steal, and stays open to a debugger.
bool mayAskForRights(Mode mode) {
    return geteuid() != 0 && (mode == Mode::kEnforce || mode == Mode::kNow);
}

// A copy that another could replace, or a directory above it, is theirs:
// root must not run it. Says so.
bool ownPathIsRootsAlone() {
    const std::string unsafe = unsafeOwnPath();
    if (unsafe.empty()) return true;
    std::printf(
        "Quorvane, sysctl.conf edit: Error: %s can be written by others than root, so other "
        "processes of the user could change what it has root run; nothing was read or "
        "changed. Install it with cmake --install, or run it with sudo\n",
        unsafe.c_str());
    return false;
}

// Whether the invoking user's other processes are kept out of the run, as
// the rights it may get require. Says why not.
bool outOfReach() {
    if (guardedCopy() != 0) {
        std::puts(kUnguardedCopy);
        return false;
    }
    if (!ownPathIsRootsAlone()) return false;
    if (runtimeBypassed()) {
        static_cast<void>(std::fputs(
            "System Integrity Protection is off, so the hardened runtime no longer keeps other "
            "processes of the user out of this run\n",
            stderr));
    }
    if (refuseDebuggers() != 0) {
        std::puts(
            "Quorvane, sysctl.conf edit: Error: a debugger is attached to this run; nothing was "
            "read or changed");
        return false;
    }
    return true;
}

// The file to act on: where the settings path's links lead. Returns false,
// having said so, when anyone but root could turn the links or swap the
// file, or when the links cannot be followed to the end: then nothing is
// read, asked for or launched, since the kernel would follow a chain the
// run could not check.
bool settingsFile(std::string& path) {
    struct stat status {};
    const char* writer = lstat(kSysCtlConfPath, &status) == 0 ? "writeSysCtlConf" : "createSysCtl";
    mode_t mode = 0;
    return findTarget(writer, path, mode) == 0;
}

// Only a regular file is made readable or read; anything else in its place
// is refused as the reader refuses it, its mode untouched.
bool isRegularOrAbsent(const std::string& path, bool& known) {
    struct stat status {};
    known = stat(path.c_str(), &status) == 0;
    if (known && !S_ISREG(status.st_mode)) {
        std::puts(kReadErrorMessage);
        explainReadError(path.c_str(), S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    return true;
}

// What keeps the invoker from opening the file: 0, EACCES or EPERM. Only a
// file that is there counts: root must not be made to change a mode it has
// not checked.
int protection(const std::string& path, bool known) {
    errno = 0;
    // Without O_NONBLOCK a FIFO put in its place meanwhile would hang the run.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return known && (error == EACCES || error == EPERM) ? error : 0;
}

// Root gives everyone read access to the regular file at path, as the
// invoker could not read it; a failure shows when the file is read.
void makeReadable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0444) != 0444) {
        static_cast<void>(fchmod(fd, (status.st_mode & 07777) | 0444));
    }
    close(fd);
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

// What an install gives the run: only a new file that a power cut keeps is a
// rewrite.
ExitStatus afterInstall(InstallOutcome outcome) {
    return outcome == InstallOutcome::kInstalled ? kRewritten : kFailed;
}

// What the written limits do that their names do not say.
std::string describeLimits(const SettingsMap& values) {
    return describeShmmin(values) + describeShmall(values, sysconf(_SC_PAGESIZE));
}

// A setting's change in the log's form, or nothing when it did not change.
std::string describeChange(const std::string& name, const SettingsMap& before, long long after,
                           const Profile& profile) {
    char line[160];
    const char* source = fromProfile(profile, name, after) ? " (profile)" : "";
    const auto found = before.find(name);
    if (found == before.end()) {
        static_cast<void>(std::snprintf(line, sizeof line, "%s: missing -> %lld%s\n", name.c_str(),
                                        after, source));
    } else if (found->second != after) {
        static_cast<void>(std::snprintf(line, sizeof line, "%s: %lld -> %lld%s\n", name.c_str(),
                                        found->second, after, source));
    } else {
        return "";
    }
    return line;
}

std::string describeChanges(const SettingsMap& before, const SettingsMap& after,
                            const Profile& profile) {
    std::string lines;
    for (const auto& [name, value] : after) lines += describeChange(name, before, value, profile);
    return lines;
}

// With now, the running kernel gets the file's values too.
ExitStatus afterFile(ExitStatus outcome, bool now, const SettingsMap& values) {
    if (!now || (outcome != kUnchanged && outcome != kRewritten)) return outcome;
    bool raised = false;
    const int status = raiseRunningValues(values, outcome == kRewritten, raised);
    if (status == kRunningFailed) return kFailed;
    return raised ? kRewritten : outcome;
}

// What the file at path holds and what a run would write, read as the
// caller may read it; readStatus is the reader's. A run and --check plan
// alike.
struct FilePlan {
    int readStatus = 0;
    SettingsReading read;
    SettingsMap before;
    SettingsMap values;
    std::string otherLines;
    std::string reasons;
    bool changed = false;
};

FilePlan planFile(const std::string& path, const SettingsMap& minimums) {
    FilePlan plan;
    plan.readStatus = readSysCtlConf(plan.values, plan.otherLines, path.c_str(), &plan.read);
    plan.before = plan.values;
    // A line a Mac skips at boot sets nothing there, however high its value.
    if (plan.readStatus == 0 || plan.readStatus == ENOENT) {
        plan.changed = raiseToMinimums(plan.values, minimums, &plan.reasons, &plan.read.atBoot) ||
                       !plan.read.unapplied.empty();
    }
    return plan;
}

// Puts the planned file in place: a new one from the minimums where there
// was none. One line a setting, then why a value was written in another
// form; what is in place is logged, whatever failed after it. The lines it
// replaced go to the system log, whole, as the way back.
InstallOutcome install(const FilePlan& plan, bool creation, const Profile& profile) {
    const InstallOutcome outcome =
        creation ? createSysCtl(plan.values)
                 : writeSysCtlConf(plan.values, plan.otherLines, plan.read.identity);
    if (outcome == InstallOutcome::kInstalled || outcome == InstallOutcome::kNotDurable) {
        logChanges(describeChanges(plan.before, plan.values, profile) + plan.reasons +
                   describeUnapplied(plan.read.unapplied, plan.values));
        logToSystem(describeReplaced(plan.read.managedLines));
    }
    return outcome;
}

// Root's pass from the checks to the install, and with now the running
// values. Returns kSettingsChanged, having changed nothing, when another
// process changed the file meanwhile; then the held signals act before the
// next pass.
int enforce(const char*& writer, const RootRunRequest& request, const Profile& profile) {
    std::string path;
    bool known = false;
    if (!settingsFile(path) || !isRegularOrAbsent(path, known)) return finish(kFailed);
    if (request.makeReadable && known) makeReadable(path);
    removeLeftovers(path);
    const FilePlan plan = planFile(path, minimumsInEffect(profile));
    const bool creation = plan.readStatus == ENOENT;
    if (plan.readStatus != 0 && !creation) return finish(kFailed);
    if (!plan.changed) {
        static_cast<void>(std::fputs(describeLimits(plan.values).c_str(), stderr));
        return finish(afterFile(kUnchanged, request.now, plan.values));
    }
    writer = creation ? "createSysCtl" : "writeSysCtlConf";
    const sigset_t held = holdSignals();
    const InstallOutcome outcome = install(plan, creation, profile);
    if (outcome == InstallOutcome::kFileChanged) {
        sigprocmask(SIG_SETMASK, &held, nullptr);
        return kSettingsChanged;
    }
    if (outcome == InstallOutcome::kInstalled && !creation) {
        static_cast<void>(std::fputs(describeLimits(plan.values).c_str(), stderr));
    }
    return finish(afterFile(afterInstall(outcome), request.now, plan.values), &held);
}

int check(const Profile& profile) {
    // What the profile changes comes first: it explains the rest.
    static_cast<void>(std::fputs((profile.notes + describeProfile(profile)).c_str(), stdout));
    std::string path;
    if (!settingsFile(path)) return finish(kFailed);
    const FilePlan plan = planFile(path, minimumsInEffect(profile));
    if (plan.readStatus != 0 && plan.readStatus != ENOENT) return finish(kFailed);
    if (plan.readStatus == ENOENT) std::printf("%s: missing\n", kSysCtlConfPath);
    // The same lines, in the same order, as a run gives on standard error.
    static_cast<void>(
        std::fputs(describeChanges(plan.before, plan.values, profile).c_str(), stdout));
    static_cast<void>(std::fputs(plan.reasons.c_str(), stdout));
    static_cast<void>(
        std::fputs(describeUnapplied(plan.read.unapplied, plan.values).c_str(), stdout));
    static_cast<void>(std::fputs(describeLimits(plan.values).c_str(), stdout));
    // New values apply only at the next restart, or with --now.
    listLowerRunningValues(plan.values);
    std::printf("minimums in effect: %s\n", describeMinimumsInEffect(profile).c_str());
    return finish(plan.changed ? kRewritten : kUnchanged);
}

// Root's passes, read again while the file changes under it.
int enforcePasses(const RootRunRequest& request, const Profile& profile) {
    const char* writer = "writeSysCtlConf";
    for (int pass = 0; pass <= kRereads; ++pass) {
        const int status = enforce(writer, request, profile);
        if (status != kSettingsChanged) return status;
    }
    std::printf(
        "Quorvane, sysctl.conf edit: Error %s: %s kept changing while it was replaced; it "
        "was left as it is\n",
        writer, kSysCtlConfPath);
    return finish(kFailed);
}

// Root's run: what the profile changes comes first, as it explains the rest.
int enforceAll(const RootRunRequest& request, const Profile& profile) {
    logChanges(profile.notes);
    return enforcePasses(request, profile);
}

// What a refusal of the rights prints, by the stage that asked, after the
// framework's messages.
ExitStatus refused(int protectedBy, bool creation) {
    if (protectedBy == EACCES) {
        std::puts("authRef failed, returning: 3");
    } else if (protectedBy == EPERM) {
        std::puts("authRef failed, returning: 3 and exiting");
    } else if (creation) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: %d\n",
            errno);
    } else {
        std::printf("getAuthorization() failed, returning exit code: 3");
    }
    return kNotAuthorized;
}

// The tool's own root run does what needs rights, deciding all of it
// itself; this process relays what it prints.
int inRootRun(const RootRunRequest& request, int protectedBy, bool creation) {
    const int status = runAsRoot(request, creation ? "createSysCtl" : "writeSysCtlConf");
    if (status == kRootRunRefused) return finish(refused(protectedBy, creation));
    return status;
}

// A run by someone other than root: it finds out as the user whether
// anything needs rights, and says so only when nothing does; otherwise the
// root run does the whole run again, on its own, after the profile's notes
// this run gave.
int invoke(bool now, const Profile& profile) {
    logChanges(profile.notes);
    std::string path;
    bool known = false;
    if (!settingsFile(path) || !isRegularOrAbsent(path, known)) return finish(kFailed);
    const int protectedBy = protection(path, known);
    if (protectedBy != 0) {
        std::printf("errno = %s reading file, elevating privileges\n",
                    protectedBy == EACCES ? "EACCES" : "EPERM");
        return inRootRun({.now = now, .makeReadable = true}, protectedBy, false);
    }
    const FilePlan plan = planFile(path, minimumsInEffect(profile));
    if (plan.readStatus == ENOENT) return inRootRun({.now = now}, 0, true);
    if (plan.readStatus != 0) return finish(kFailed);
    if (plan.changed || (now && runningValuesBelow(plan.values))) {
        return inRootRun({.now = now}, 0, false);
    }
    static_cast<void>(std::fputs(describeLimits(plan.values).c_str(), stderr));
    return finish(kUnchanged);
}

// The run an invoker's run has root do: it is root and its binary root's
// alone before it reads anything, and it reads, plans and installs on its
// own. The profile's notes were the invoker's to give.
int rootRun(const RootRunRequest& request) {
    if (const int status = beginRootRun(); status != 0) return endRootRun(status);
    if (!ownPathIsRootsAlone()) return endRootRun(finish(kFailed));
    Profile profile;
    readProfile(kProfilePath, profile);
    return endRootRun(enforcePasses(request, profile));
}

// An allocation that fails ends the run with what it is, after giving up
// its rights; the file is replaced by a rename, so it is the old or the new
// one.
[[noreturn]] void outOfMemory() {
    releaseAuthorization();
    static_cast<void>(std::fputs(
        "Quorvane, sysctl.conf edit: Error: out of memory; the run was ended\n", stdout));
    static_cast<void>(std::fflush(stdout));
    _exit(kFailed);
}

}  // namespace

int main(int argc, char** argv) {
    // A file or socket the run opens must never become its standard output
    // or error, nor a tool's.
    if (openStandardDescriptors() != 0) return kFailed;
    const char* unknown = nullptr;
    RootRunRequest request;
    const Mode mode = modeOf(argc, argv, unknown, request);
    if (mode == Mode::kUnknown || mode == Mode::kConflict) {
        if (mode == Mode::kUnknown) {
            static_cast<void>(std::fprintf(stderr, "unknown option: %s\n", unknown));
        } else {
            static_cast<void>(std::fprintf(stderr, "--check and %s exclude each other\n", unknown));
        }
        static_cast<void>(std::fputs(kUsage, stderr));
        return kUsageError;
    }
    if (mode == Mode::kHelp) return std::fputs(kUsage, stdout) < 0 ? kFailed : 0;
    if (mode == Mode::kVersion) return std::puts(SYSCTL_VERSION) < 0 ? kFailed : 0;
    if (mayAskForRights(mode) && !outOfReach()) {
        // Nothing was done; no exit handler (a leak checker that would trace
        // the process itself) is to run under a debugger.
        static_cast<void>(std::fflush(stdout));
        _exit(kFailed);
    }
    // A caller that ignores SIGCHLD would leave no tool's status to read.
    static_cast<void>(signal(SIGCHLD, SIG_DFL));
    std::set_new_handler(outOfMemory);

    fillDefaults();
    authRef = nullptr;
    if (mode == Mode::kDaemon) {
        return runAsDaemon(
            [](const Profile& profile) { return enforceAll({.now = true}, profile); });
    }
    if (mode == Mode::kRootRun) return rootRun(request);
    Profile profile;
    readProfile(kProfilePath, profile);
    if (mode == Mode::kCheck) return check(profile);
    if (geteuid() != 0) return invoke(mode == Mode::kNow, profile);
    return enforceAll({.now = mode == Mode::kNow}, profile);
}
