// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo. Tools run directly when the process is already root.
// As the framework does, a launch forks a helper that becomes the tool; when
// the tool cannot start, the helper says so and is left for the caller to reap.
#include "platform/authorization.h"

#include <fcntl.h>
#include <spawn.h>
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

// Standard input and output go to /dev/null, as the framework does without a
// communications pipe: nothing a tool prints may reach our standard output.
int spawnQuietly(const std::vector<const char*>& argv, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) return error;
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) {
        error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == 0) {
        // Our messages first, then whatever the tool or a sudo prompt shows.
        static_cast<void>(std::fflush(stdout));
        error = posix_spawn(pid, argv.front(), &actions, nullptr,
                            const_cast<char* const*>(argv.data()), kToolEnvironment);
    }
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The helper's side of a launch: the tool gets /dev/null for standard input
// and output, as without a communications pipe. A successful exec closes
// report; a failed one writes its errno there.
[[noreturn]] void becomeTool(const std::vector<const char*>& argv, int report) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && dup2(null, STDIN_FILENO) >= 0 && dup2(null, STDOUT_FILENO) >= 0) {
        execve(argv.front(), const_cast<char* const*>(argv.data()), kToolEnvironment);
    }
    const int error = errno;
    static_cast<void>(write(report, &error, sizeof error));
    _exit(127);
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
    pid_t pid = 0;
    if (spawnQuietly(argv, &pid) != 0 || !succeeds(pid)) return errAuthorizationDenied;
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

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errAuthorizationInternal;
    static_cast<void>(std::fflush(stdout));
    const pid_t pid = fork();
    if (pid == 0) becomeTool(argv, report[1]);
    close(report[1]);
    int error = 0;
    ssize_t count = 0;
    while ((count = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (pid < 0) return errAuthorizationInternal;
    return count > 0 ? errAuthorizationToolExecuteFailure : errAuthorizationSuccess;
}
