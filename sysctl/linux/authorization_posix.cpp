// Authorization Services for systems without it: a reference is a token,
// and the rights are sudo's, asked for once. sudo both asks and starts the
// program, so the tool says beforehand what it will have run as root (its
// own binary, as a root run); asking for the rights starts that root run
// through sudo -k, which writes no ticket that another process of the user
// could use, and the rights are granted once the root run says it is ready.
// The launch then hands back the root run's channel, as the framework hands
// back the pipe of the tool it started. Root is answered as a Mac answers it
// with no one at the screen: the rights need an administrator's password,
// which cannot be asked.
#include "platform/authorization.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/spawn.h"

// The framework's references are const; what they hold changes.
struct AuthorizationOpaqueRef {
    mutable pid_t sudo = -1;      // started with the root run
    mutable int channel = -1;     // the run's end of the root run's channel
    mutable bool handed = false;  // the launch took it
};

namespace {

const char kSudo[] = "/usr/bin/sudo";

// The root run's first record says it runs: its kind, then a length of 0.
constexpr char kReady[] = {'r', 0, 0, 0, 0};

// How long the release waits for sudo to end once the root run's channel
// is closed, before it is killed.
constexpr int kReleaseSeconds = 5;

std::vector<std::string> announced;  // the program, then its arguments

volatile pid_t prompt = -1;

const int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A signal that ends the run ends its prompt too, as the framework's dialog
// goes with the process that asked: a password typed later must not start
// a root run that no one waits for.
extern "C" void endRun(int signal) {
    const int savedErrno = errno;
    if (prompt > 0) static_cast<void>(kill(prompt, SIGTERM));
    errno = savedErrno;
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(raise(signal));
}

void endSudo(const AuthorizationOpaqueRef& authorization) {
    if (authorization.channel >= 0) close(authorization.channel);
    authorization.channel = -1;
    if (authorization.sudo > 0) {
        const Deadline deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kReleaseSeconds);
        static_cast<void>(waitForChild(authorization.sudo, &deadline));
    }
    authorization.sudo = -1;
}

bool readReady(int channel) {
    char bytes[sizeof kReady] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t count = read(channel, bytes + got, sizeof bytes - got);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        got += static_cast<std::size_t>(count);
    }
    return std::memcmp(bytes, kReady, sizeof kReady) == 0;
}

// sudo -k starts the announced root run, asking for the password only when
// interaction is allowed. Its own messages reach the caller's standard
// error, as the framework's helper leaves it to the tool.
OSStatus startRootRun(const AuthorizationOpaqueRef& authorization, bool interactionAllowed) {
    if (announced.empty() || announced.front().empty() || announced.front()[0] != '/') {
        return errAuthorizationInternal;
    }
    std::vector<const char*> argv{kSudo};
    if (!interactionAllowed) argv.push_back("-n");
    argv.push_back("-k");
    argv.push_back("--");
    for (const std::string& argument : announced) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    if (closeOnExecSocketPair(ends) != 0) return errAuthorizationInternal;
    struct sigaction ending {};
    ending.sa_handler = endRun;
    sigemptyset(&ending.sa_mask);
    struct sigaction previous[3]{};
    // A signal the caller ignores stays ignored.
    for (int i = 0; i < 3; ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &ending, nullptr);
    }
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid, ends[1]);
    close(ends[1]);
    prompt = pid;
    const bool ready = error == 0 && readReady(ends[0]);
    prompt = -1;
    for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
    authorization.sudo = pid;
    authorization.channel = ends[0];
    if (ready) return errAuthorizationSuccess;
    endSudo(authorization);
    return errAuthorizationDenied;
}

bool sameAsAnnounced(const char* pathToTool, char* const* arguments) {
    std::vector<std::string> asked{pathToTool};
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        asked.emplace_back(*argument);
    }
    return asked == announced;
}

}  // namespace

void announceExecution(const char* pathToTool, char* const* arguments) {
    announced.clear();
    if (pathToTool == nullptr || arguments == nullptr) return;
    announced.emplace_back(pathToTool);
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        announced.emplace_back(*argument);
    }
}

OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*,
                             AuthorizationFlags, AuthorizationRef* authorization) {
    if (authorization == nullptr) return errAuthorizationInvalidPointer;
    *authorization = new (std::nothrow) AuthorizationOpaqueRef{};
    return *authorization != nullptr ? errAuthorizationSuccess : errAuthorizationInternal;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    // A root run the launch handed over is the caller's to wait for.
    if (!authorization->handed) endSudo(*authorization);
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights*,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (authorizedRights != nullptr) *authorizedRights = nullptr;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    if (authorization->channel >= 0 || authorization->handed) return errAuthorizationSuccess;
    return startRootRun(*authorization, (flags & kAuthorizationFlagInteractionAllowed) != 0);
}

// The root run sudo started is the only program this stand-in can launch,
// once.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
    if (pathToTool == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    if (authorization->channel < 0 || authorization->handed) return errAuthorizationDenied;
    if (!sameAsAnnounced(pathToTool, arguments)) return errAuthorizationToolExecuteFailure;
    authorization->handed = true;
    const int channel = authorization->channel;
    authorization->channel = -1;
    std::FILE* pipe = communicationsPipe != nullptr ? fdopen(channel, "r+") : nullptr;
    // The framework reports success with no pipe when it cannot make one.
    if (pipe == nullptr) close(channel);
    if (communicationsPipe != nullptr) *communicationsPipe = pipe;
    return errAuthorizationSuccess;
}
