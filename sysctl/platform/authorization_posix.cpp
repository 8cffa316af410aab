// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo. As the framework does, a launch forks a helper that
// becomes the tool; when the tool cannot start, the helper is left for the
// caller to reap. As the framework's helper does, a launch first checks that
// the rights are still held, and refuses without starting anything when
// they are not. A communications pipe is a socket pair whose other end is
// the tool's standard input and output; when it cannot be wrapped in a
// stream, the launch still succeeds with no pipe, as the framework's does.
// Root is answered as a Mac answers it with no one at the screen: the rights
// need an administrator's password, which cannot be asked.
#include "platform/authorization.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/spawn.h"

struct AuthorizationOpaqueRef {};

namespace {

const char kSudo[] = "/usr/bin/sudo";
const char kTimeout[] = "/usr/bin/timeout";

}  // namespace

bool authdSharesCredential(const AuthorizationRights& rights) {
    if (rights.count == 0 || rights.items == nullptr) return false;
    return std::strcmp(rights.items[0].name, kAuthorizationRightExecute) != 0;
}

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

namespace {

volatile pid_t prompt = -1;

// A signal that ends the run ends its prompt too, as the framework's dialog
// goes with the process that asked: a password typed later must not grant
// rights that no run will use.
extern "C" void endPrompt(int signal) {
    if (prompt > 0) static_cast<void>(kill(prompt, SIGTERM));
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(raise(signal));
}

// sudo -v, asking for the password only when interaction is allowed.
bool rightsHeld(bool interactionAllowed) {
    std::vector<const char*> argv{kSudo};
    if (!interactionAllowed) argv.push_back("-n");
    argv.push_back("-v");
    argv.push_back(nullptr);
    struct sigaction ending {};
    ending.sa_handler = endPrompt;
    sigemptyset(&ending.sa_mask);
    struct sigaction previous[3]{};
    const int signals[] = {SIGTERM, SIGHUP, SIGINT};
    // A signal the caller ignores stays ignored.
    for (int i = 0; i < 3; ++i) {
        sigaction(signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) sigaction(signals[i], &ending, nullptr);
    }
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid);
    prompt = pid;
    const int status = pid > 0 ? waitForChild(pid) : -1;
    prompt = -1;
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &previous[i], nullptr);
    return error == 0 && status == 0;
}

}  // namespace

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights*,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (authorizedRights != nullptr) *authorizedRights = nullptr;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    const bool interactionAllowed = (flags & kAuthorizationFlagInteractionAllowed) != 0;
    return rightsHeld(interactionAllowed) ? errAuthorizationSuccess : errAuthorizationDenied;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
    if (pathToTool == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    if (!rightsHeld(false)) return errAuthorizationDenied;

    // Root's side bounds the tool too, a second under the run's 30-second
    // step: a run that ends sudo at its deadline must not leave the tool
    // running, to rename the file after the run has looked at it.
    std::vector<const char*> argv{kSudo, "-n", "--", kTimeout, "-s", "KILL", "29", pathToTool};
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        argv.push_back(*argument);
    }
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    if (communicationsPipe != nullptr && closeOnExecSocketPair(ends) != 0) {
        return errAuthorizationInternal;
    }
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid, ends[1]);
    if (ends[1] >= 0) close(ends[1]);
    if (error != 0) {
        if (ends[0] >= 0) close(ends[0]);
        return pid < 0 ? errAuthorizationInternal : errAuthorizationToolExecuteFailure;
    }
    if (communicationsPipe == nullptr) return errAuthorizationSuccess;
    // The framework leaves its end open when the stream cannot be made: the
    // tool then waits for input that never comes.
    *communicationsPipe = fdopen(ends[0], "r+");
    return errAuthorizationSuccess;
}
