// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo. As the framework does, a launch forks a helper that
// becomes the tool; when the tool cannot start, the helper is left for the
// caller to reap. As the framework's helper does, a launch first checks that
// the rights are still held, and refuses without starting anything when
// they are not. A communications pipe is a socket pair whose other end is
// the tool's standard input and output; when it cannot be wrapped in a
// stream, the launch still succeeds with no pipe, as the framework's does.
// Root is answered as a Mac answers it with no one at the screen: the rights
// need an administrator's password, which cannot be asked. sudo's ticket
// lives only as long as the reference: freeing it, or a signal that ends the
// run while it is held, forgets the ticket (sudo -k), as the framework's
// credential goes with the process.
#include "platform/authorization.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/spawn.h"

struct AuthorizationOpaqueRef {
    mutable bool granted = false;
};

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

namespace {

volatile pid_t prompt = -1;
volatile sig_atomic_t ticketHeld = 0;

const int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction beforeTicket[3]{};

// sudo -k, which never asks; only calls that are safe in a signal handler.
void forgetTicket() {
    const pid_t pid = fork();
    if (pid == 0) {
        char* const argv[] = {const_cast<char*>(kSudo), const_cast<char*>("-k"), nullptr};
        char* const environment[] = {nullptr};
        execve(kSudo, argv, environment);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A signal that ends the run ends its prompt too, as the framework's dialog
// goes with the process that asked: a password typed later must not grant
// rights that no run will use. A ticket already given goes with the run.
extern "C" void endRun(int signal) {
    const int savedErrno = errno;
    if (prompt > 0) static_cast<void>(kill(prompt, SIGTERM));
    if (ticketHeld != 0) forgetTicket();
    errno = savedErrno;
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(raise(signal));
}

// While a ticket is held, the signals that end a run forget it first; a
// signal the caller ignores stays ignored.
void holdTicket() {
    struct sigaction ending {};
    ending.sa_handler = endRun;
    sigemptyset(&ending.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(kEndingSignals[i], nullptr, &beforeTicket[i]);
        if (beforeTicket[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &ending, nullptr);
    }
    ticketHeld = 1;
}

void releaseTicket() {
    forgetTicket();
    ticketHeld = 0;
    for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &beforeTicket[i], nullptr);
}

}  // namespace

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (authorization->granted) releaseTicket();
    delete authorization;
    return errAuthorizationSuccess;
}

namespace {

// sudo -v, asking for the password only when interaction is allowed.
bool rightsHeld(bool interactionAllowed) {
    std::vector<const char*> argv{kSudo};
    if (!interactionAllowed) argv.push_back("-n");
    argv.push_back("-v");
    argv.push_back(nullptr);
    struct sigaction ending {};
    ending.sa_handler = endRun;
    sigemptyset(&ending.sa_mask);
    struct sigaction previous[3]{};
    const int* signals = kEndingSignals;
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
    if (!rightsHeld(interactionAllowed)) return errAuthorizationDenied;
    if (!authorization->granted) holdTicket();
    authorization->granted = true;
    return errAuthorizationSuccess;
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
