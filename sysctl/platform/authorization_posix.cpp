// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo. Tools run directly when the process is already root.
// As the framework does, a launch forks a helper that becomes the tool; when
// the tool cannot start, the helper says so and is left for the caller to reap.
#include "platform/authorization.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

struct AuthorizationOpaqueRef {};

namespace {

const char kSudo[] = "/usr/bin/sudo";

// The tools get a fixed environment, never the caller's.
char kToolPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
char* const kToolEnvironment[] = {kToolPath, nullptr};

// The child's side of a launch: standard input and output go to /dev/null, as
// the framework does without a communications pipe, so nothing a tool prints
// reaches our standard output. A successful exec closes report; a failed one
// writes its errno there.
[[noreturn]] void becomeTool(const std::vector<const char*>& argv, int report) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && dup2(null, STDIN_FILENO) >= 0 && dup2(null, STDOUT_FILENO) >= 0) {
        execve(argv.front(), const_cast<char* const*>(argv.data()), kToolEnvironment);
    }
    const int error = errno;
    static_cast<void>(write(report, &error, sizeof error));
    _exit(127);
}

// Forks a child that becomes argv's program. Returns 0 once it runs, or the
// errno that stopped it; a child that could not become the program is left
// to be reaped, as the framework leaves its helper.
int launch(const std::vector<const char*>& argv, pid_t& pid) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // Our messages first, then whatever the tool or a sudo prompt shows.
    static_cast<void>(std::fflush(stdout));
    pid = fork();
    if (pid == 0) becomeTool(argv, report[1]);
    const int forkError = errno;
    close(report[1]);
    int error = 0;
    ssize_t count = 0;
    while ((count = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (pid < 0) return forkError;
    return count > 0 ? error : 0;
}

bool succeeds(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*,
                             AuthorizationFlags, AuthorizationRef* authorization) {
    if (authorization == nullptr) return errAuthorizationInvalidPointer;
    *authorization = new (std::nothrow) AuthorizationOpaqueRef{};
    return *authorization != nullptr ? errAuthorizationSuccess : errAuthorizationInternal;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights*,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (authorizedRights != nullptr) *authorizedRights = nullptr;
    if (geteuid() == 0) return errAuthorizationSuccess;

    std::vector<const char*> argv{kSudo};
    if ((flags & kAuthorizationFlagInteractionAllowed) == 0) argv.push_back("-n");
    argv.push_back("-v");
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = launch(argv, pid);
    if (pid < 0 || !succeeds(pid) || error != 0) return errAuthorizationDenied;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
    if (pathToTool == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
    // Nothing here needs a pipe to the tool, so none is offered.
    if (communicationsPipe != nullptr) return errAuthorizationInternal;

    std::vector<const char*> argv;
    if (geteuid() != 0) argv.insert(argv.end(), {kSudo, "-n", "--"});
    argv.push_back(pathToTool);
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        argv.push_back(*argument);
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (launch(argv, pid) != 0) {
        return pid < 0 ? errAuthorizationInternal : errAuthorizationToolExecuteFailure;
    }
    return errAuthorizationSuccess;
}
