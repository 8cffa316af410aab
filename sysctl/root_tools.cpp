#include "root_tools.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/launch_bound.h"
#include "platform/running_values.h"
#include "platform/spawn.h"

#ifdef __APPLE__
#include <Security/AuthorizationTags.h>

extern char** environ;  // no header of macOS declares it
#endif

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";
constexpr int kMaxChildren = 4096;

bool asked = false;

// The parts a tool reads, when it reads any.
using Input = std::initializer_list<std::string_view>;

std::vector<const char*> argumentVector(const char* tool,
                                        std::initializer_list<const char*> arguments) {
    std::vector<const char*> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    return argv;
}

// Set once a step has timed out: all that follows, the clean-up, must end
// by then, so that a run whose every launch is held still ends.
std::optional<Deadline> runDeadline;

Deadline deadlineIn(int seconds) {
    const Deadline own = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return runDeadline ? std::min(own, *runDeadline) : own;
}

Deadline stepDeadline() { return deadlineIn(kStepSeconds); }

// Root runs the tools itself, as the framework's helper would run them.
int runAsRoot(const std::vector<const char*>& argv, const Input* input, int& sendError) {
    int ends[2] = {-1, -1};
    if (input != nullptr && closeOnExecSocketPair(ends) != 0) return errAuthorizationInternal;
    const Deadline deadline = stepDeadline();
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid, ends[1], &deadline);
    if (ends[1] >= 0) close(ends[1]);
    if (ends[0] >= 0) {
        if (error == 0) sendError = feedTool(ends[0], *input, &deadline);
        close(ends[0]);
    }
    if (pid < 0) return errAuthorizationInternal;
    const int status = waitForChild(pid, &deadline);
    if (status == kToolTimedOut) return status;
    return error != 0 ? errAuthorizationToolExecuteFailure : status;
}

// The framework does not say which process it started: it is the one child
// that the launch added. Children the tool inherited are never waited for.
pid_t addedChild(const std::vector<pid_t>& before) {
    std::vector<pid_t> after(kMaxChildren);
    int count = 0;
    if (listChildren(after.data(), kMaxChildren, count) != 0) return -1;
    pid_t added = -1;
    for (int i = 0; i < count; ++i) {
        bool known = false;
        for (const pid_t pid : before) known = known || pid == after[i];
        if (known) continue;
        if (added != -1) return -1;
        added = after[i];
    }
    return added;
}

// The framework hands the tool the caller's environment; it gets ours.
OSStatus launch(const std::vector<const char*>& argv, std::FILE** pipe) {
    char** const callers = environ;
    environ = const_cast<char**>(kToolEnvironment);
    const OSStatus status =
        AuthorizationExecuteWithPrivileges(authRef, argv.front(), kAuthorizationFlagDefaults,
                                           const_cast<char* const*>(argv.data() + 1), pipe);
    const int savedErrno = errno;
    environ = callers;
    errno = savedErrno;
    return status;
}

// The framework may report success and hand back no pipe (when it could
// not wrap the socket): the tool would then wait for input that never
// comes, so it is killed at once, not fed, and the step fails.
int runAuthorized(const std::vector<const char*>& argv, const Input* input, int& sendError) {
    std::vector<pid_t> before(kMaxChildren);
    int count = 0;
    if (listChildren(before.data(), kMaxChildren, count) != 0) return errAuthorizationInternal;
    before.resize(static_cast<std::size_t>(count));
    std::FILE* pipe = nullptr;
    // The framework's helper keeps the caller's real uid, so the caller may
    // stop it before it becomes the tool, and the launch with it. It gets a
    // bound of its own, longer than a step, for a dialog the helper may show.
    const int bound = armLaunchBound(before.data(), count, deadlineIn(kLaunchSeconds));
    if (bound != 0) return errAuthorizationInternal;
    const OSStatus status = launch(argv, input != nullptr ? &pipe : nullptr);
    const int savedErrno = errno;
    const bool late = disarmLaunchBound();
    // The step's own time counts from the launch's return.
    const Deadline deadline = stepDeadline();
    const bool unfed = status == errAuthorizationSuccess && input != nullptr && pipe == nullptr;
    const pid_t launched = addedChild(before);
    if ((unfed || late) && launched > 0) static_cast<void>(kill(launched, SIGKILL));
    if (pipe != nullptr) {
        if (status == errAuthorizationSuccess) {
            sendError = feedTool(fileno(pipe), *input, &deadline);
        }
        static_cast<void>(std::fclose(pipe));
    }
    // A helper that failed is left unreaped by the framework.
    const int toolStatus = launched > 0 ? waitForChild(launched, &deadline) : 0;
    errno = savedErrno;
    if (late) return kToolTimedOut;
    if (status != errAuthorizationSuccess) return status;
    if (unfed || launched <= 0) return errAuthorizationInternal;
    return toolStatus;
}

int run(const char* tool, std::initializer_list<const char*> arguments, const Input* input,
        mode_t mode, int& sendError) {
    if (authRef == nullptr) return errAuthorizationInvalidRef;
    const std::vector<const char*> argv = argumentVector(tool, arguments);
    const mode_t callers = umask(~mode & 0777);
    // A root tool's own messages are not the caller's: the run says what failed.
    const int quiet = silenceStandardError();
    sendError = 0;
    const int status =
        geteuid() == 0 ? runAsRoot(argv, input, sendError) : runAuthorized(argv, input, sendError);
    const int savedErrno = errno;
    if (status == kToolTimedOut && !runDeadline) runDeadline = stepDeadline();
    restoreStandardError(quiet);
    umask(callers);
    errno = savedErrno;
    return status;
}

// Whoever waits at the prompt, or sends the run a signal to end it while it
// is there, is obeyed at once: nothing has been changed yet.
OSStatus copyRights(const AuthorizationRights& rights, AuthorizationFlags flags) {
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ending, signal);
    sigprocmask(SIG_UNBLOCK, &ending, &previous);
    const OSStatus status =
        AuthorizationCopyRights(authRef, &rights, kAuthorizationEmptyEnvironment, flags, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace

void getAuthorization() {
    authRef = nullptr;
    if (asked) return;
    OSStatus status = AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                          kAuthorizationFlagDefaults, &authRef);
    if (status != errAuthorizationSuccess) {
        std::printf("Quorvane, sysctl.conf edit: Error in AuthorizationRef: %ld",
                    static_cast<long>(status));
        authRef = nullptr;
        return;
    }
    if (geteuid() == 0) return;
    asked = true;
    const AuthorizationRights rights = requestedRights();
    const AuthorizationFlags flags = kAuthorizationFlagInteractionAllowed |
                                     kAuthorizationFlagExtendRights |
                                     kAuthorizationFlagPreAuthorize;
    status = copyRights(rights, flags);
    if (status != errAuthorizationSuccess) {
        std::printf("AuthorizationCopyRights error: %ld", static_cast<long>(status));
        AuthorizationFree(authRef, kAuthorizationFlagDefaults);
        authRef = nullptr;
    }
}

// authd evaluates the rights in order, and the first one's rule asks: the
// execute right's rule shares nothing, and the credential it makes also
// satisfies our own right, which falls to the shared default rule. The
// framework's helper needs the execute right for every launch: asked for
// here, it is asked for once.
AuthorizationRights requestedRights() {
    static AuthorizationItem items[] = {{kAuthorizationRightExecute, 0, nullptr, 0},
                                        {kRightName, 0, nullptr, 0}};
    return {2, items};
}

void releaseAuthorization() {
    if (authRef == nullptr) return;
    AuthorizationFree(authRef, kAuthorizationFlagDefaults);
    authRef = nullptr;
}

// A tool that starts and then fails is a failed step: reporting the launch
// alone would call an uninstalled file installed.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments) {
    int sendError = 0;
    return run(tool, arguments, nullptr, 0700, sendError);
}

int runPrivilegedWithInput(const char* tool, std::initializer_list<const char*> arguments,
                           std::initializer_list<std::string_view> input, mode_t mode,
                           int& sendError) {
    return run(tool, arguments, &input, mode, sendError);
}

bool refusedRights(int status) {
    return status == errAuthorizationCanceled || status == errAuthorizationDenied ||
           status == errAuthorizationInteractionNotAllowed;
}

int setRunningValue(const std::string& name, long long value) {
    if (geteuid() == 0) return writeRunningValue(name, value);
    const std::string assignment = sysctlAssignment(name, value);
    return runPrivileged(kSysctlTool, {"-w", assignment.c_str()});
}
