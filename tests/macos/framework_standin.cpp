// Authorization Services as a Mac's Security framework behaves, for a twin
// of the tool that runs its Mac launch here (see authtrampoline.cpp). The
// framework's rights come from /run/sandbox/rights: "deny" refuses them at
// the prompt (AuthorizationCopyRights, as a cancelled dialog), anything else
// grants them. The launch, as the framework's client code does it: one
// fork; the child makes one end of a socket pair its standard input and
// output, keeps standard error and the caller's environment and signal
// mask, adds __AUTHORIZATION and one extra open descriptor, and execs the
// setuid-root helper, which execs the tool in the same process with the
// caller's real uid. The call returns once that exec succeeded or failed,
// reading a notify pipe, and never reaps the child.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/authorization.h"

struct AuthorizationOpaqueRef {
    mutable bool granted = false;
};

namespace {

constexpr const char* kHelper = "/run/sandbox/bin/authtrampoline";

bool denied() {
    std::FILE* file = std::fopen("/run/sandbox/rights", "re");
    if (file == nullptr) return false;
    char word[16] = {};
    const bool deny =
        std::fgets(word, sizeof word, file) != nullptr && std::strncmp(word, "deny", 4) == 0;
    std::fclose(file);
    return deny;
}

[[noreturn]] void becomeHelper(int io, int notify, const char* pathToTool, char* const* arguments) {
    dup2(io, STDIN_FILENO);
    dup2(io, STDOUT_FILENO);
    // The descriptor the helper leaves open.
    const int extra = open("/dev/null", O_RDONLY);
    static_cast<void>(extra);
    setenv("__AUTHORIZATION", "stand-in", 1);
    char notifyText[16];
    std::snprintf(notifyText, sizeof notifyText, "%d", notify);
    std::vector<char*> argv{const_cast<char*>(kHelper), notifyText, const_cast<char*>(pathToTool)};
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        argv.push_back(*argument);
    }
    argv.push_back(nullptr);
    execve(kHelper, argv.data(), environ);
    const OSStatus status = errAuthorizationToolExecuteFailure;
    static_cast<void>(write(notify, &status, sizeof status));
    _exit(1);
}

}  // namespace

void announceExecution(const char*, char* const*) {}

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
                                 const AuthorizationEnvironment*, AuthorizationFlags,
                                 AuthorizationRights**) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (denied()) return errAuthorizationCanceled;
    authorization->granted = true;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
    if (pathToTool == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
    int ends[2] = {-1, -1};
    int notify[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 || pipe(notify) != 0) {
        return errAuthorizationInternal;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(notify[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        close(notify[0]);
        becomeHelper(ends[1], notify[1], pathToTool, arguments);
    }
    close(ends[1]);
    close(notify[1]);
    OSStatus status = pid < 0 ? errAuthorizationInternal : errAuthorizationSuccess;
    ssize_t count = -1;
    OSStatus reported = 0;
    while (pid > 0 && (count = read(notify[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
    }
    close(notify[0]);
    if (count == sizeof reported) status = reported;
    if (status != errAuthorizationSuccess) {
        close(ends[0]);
        return status;
    }
    if (communicationsPipe != nullptr) *communicationsPipe = fdopen(ends[0], "r+");
    return errAuthorizationSuccess;
}
