#include "root_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/spawn.h"

#ifdef __APPLE__
extern char** environ;  // no header of macOS declares it
#endif

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";
constexpr int kMaxChildren = 4096;

// The parts a tool reads, when it reads any.
using Input = std::initializer_list<std::string_view>;

std::vector<const char*> argumentVector(const char* tool,
                                        std::initializer_list<const char*> arguments) {
    std::vector<const char*> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    return argv;
}

// Root runs the tools itself, as the framework's helper would run them.
int runAsRoot(const std::vector<const char*>& argv, const Input* input, int& sendError) {
    int ends[2] = {-1, -1};
    if (input != nullptr && closeOnExecSocketPair(ends) != 0) return errAuthorizationInternal;
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid, ends[1]);
    if (ends[1] >= 0) close(ends[1]);
    if (ends[0] >= 0) {
        if (error == 0) sendError = feedTool(ends[0], *input);
        close(ends[0]);
    }
    if (pid < 0) return errAuthorizationInternal;
    const int status = waitForChild(pid);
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

int runAuthorized(const std::vector<const char*>& argv, const Input* input, int& sendError) {
    std::vector<pid_t> before(kMaxChildren);
    int count = 0;
    if (listChildren(before.data(), kMaxChildren, count) != 0) return errAuthorizationInternal;
    before.resize(static_cast<std::size_t>(count));
    std::FILE* pipe = nullptr;
    const OSStatus status = launch(argv, input != nullptr ? &pipe : nullptr);
    const int savedErrno = errno;
    if (pipe != nullptr) {
        if (status == errAuthorizationSuccess) sendError = feedTool(fileno(pipe), *input);
        static_cast<void>(std::fclose(pipe));
    }
    const pid_t launched = addedChild(before);
    // A helper that failed is left unreaped by the framework.
    const int toolStatus = launched > 0 ? waitForChild(launched) : 0;
    errno = savedErrno;
    if (status != errAuthorizationSuccess) return status;
    return launched > 0 ? toolStatus : errAuthorizationInternal;
}

// A file the tools create is root's alone until it is given its mode.
int run(const char* tool, std::initializer_list<const char*> arguments, const Input* input,
        int& sendError) {
    if (authRef == nullptr) return errAuthorizationInvalidRef;
    const std::vector<const char*> argv = argumentVector(tool, arguments);
    const mode_t callers = umask(077);
    const int quiet = input != nullptr ? silenceStandardError() : -1;
    sendError = 0;
    const int status =
        geteuid() == 0 ? runAsRoot(argv, input, sendError) : runAuthorized(argv, input, sendError);
    const int savedErrno = errno;
    restoreStandardError(quiet);
    umask(callers);
    errno = savedErrno;
    return status;
}

}  // namespace

void getAuthorization() {
    authRef = nullptr;
    OSStatus status = AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                          kAuthorizationFlagDefaults, &authRef);
    if (status != errAuthorizationSuccess) {
        std::printf("Quorvane, sysctl.conf edit: Error in AuthorizationRef: %ld",
                    static_cast<long>(status));
        authRef = nullptr;
        return;
    }
    if (geteuid() == 0) return;
    AuthorizationItem right = {kRightName, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    const AuthorizationFlags flags = kAuthorizationFlagInteractionAllowed |
                                     kAuthorizationFlagExtendRights |
                                     kAuthorizationFlagPreAuthorize;
    status =
        AuthorizationCopyRights(authRef, &rights, kAuthorizationEmptyEnvironment, flags, nullptr);
    if (status != errAuthorizationSuccess) {
        std::printf("AuthorizationCopyRights error: %ld", static_cast<long>(status));
        AuthorizationFree(authRef, kAuthorizationFlagDefaults);
        authRef = nullptr;
    }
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
    return run(tool, arguments, nullptr, sendError);
}

int runPrivilegedWithInput(const char* tool, std::initializer_list<const char*> arguments,
                           std::initializer_list<std::string_view> input, int& sendError) {
    return run(tool, arguments, &input, sendError);
}
