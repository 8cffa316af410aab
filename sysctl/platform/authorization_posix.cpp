// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo, asked for once, as one root process for the run
// alone (rights_broker.h). It writes no ticket that another process of the
// user could use, and ends with the reference or with the run. A launch
// hands the request to it, and once the tool has started forks a helper
// that stands for the tool, as the framework's does, and ends as it ended.
// As the framework's helper does, a launch first checks that the rights are
// still held, and refuses without starting anything when they are not. A
// communications pipe is a socket pair whose other end is the tool's
// standard input and output; when it cannot be wrapped in a stream, the
// launch still succeeds with no pipe, as the framework's does. Root is
// answered as a Mac answers it with no one at the screen: the rights need an
// administrator's password, which cannot be asked.
#include "platform/authorization.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/rights_broker.h"
#include "platform/spawn.h"

// The framework's references are const; what they hold changes.
struct AuthorizationOpaqueRef {
    mutable pid_t sudo = -1;   // started with the broker, ended with it
    mutable int control = -1;  // the run's end of the broker's socket
};

namespace {

const char kSudo[] = "/usr/bin/sudo";

// How long the release waits for sudo to end once the broker's socket is
// closed, before it is killed.
constexpr int kReleaseSeconds = 5;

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

const int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A signal that ends the run ends its prompt too, as the framework's dialog
// goes with the process that asked: a password typed later must not grant
// rights that no run will use. Rights already given go with the run, as
// its end of the broker's socket closes.
extern "C" void endRun(int signal) {
    const int savedErrno = errno;
    if (prompt > 0) static_cast<void>(kill(prompt, SIGTERM));
    errno = savedErrno;
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(raise(signal));
}

bool brokerHeld(const AuthorizationOpaqueRef& authorization) {
    if (authorization.control < 0) return false;
    pollfd state = {authorization.control, 0, 0};
    return poll(&state, 1, 0) == 0;
}

void endBroker(const AuthorizationOpaqueRef& authorization) {
    if (authorization.control >= 0) close(authorization.control);
    authorization.control = -1;
    if (authorization.sudo > 0) {
        const Deadline deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kReleaseSeconds);
        static_cast<void>(waitForChild(authorization.sudo, &deadline));
    }
    authorization.sudo = -1;
}

// The helper sits beside the running program, and root runs it: it must be
// root's alone, as the program is.
bool helperPath(std::string& path) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    path.assign(self, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    path += kRightsHelperName;
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & 022) == 0;
}

// sudo -k starts root's process for this run, asking for the password only
// when interaction is allowed, and writes no ticket.
OSStatus startBroker(const AuthorizationOpaqueRef& authorization, bool interactionAllowed) {
    std::string helper;
    if (!helperPath(helper)) return errAuthorizationInternal;
    std::vector<const char*> argv{kSudo};
    if (!interactionAllowed) argv.push_back("-n");
    for (const char* argument : {"-k", "--", helper.c_str()}) argv.push_back(argument);
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return errAuthorizationInternal;
    }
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
    char ready = 0;
    ssize_t count = -1;
    while (error == 0 && (count = recv(ends[0], &ready, 1, 0)) < 0 && errno == EINTR) {
    }
    prompt = -1;
    for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
    authorization.sudo = pid;
    authorization.control = ends[0];
    if (error == 0 && count == 1 && ready == kBrokerReady) return errAuthorizationSuccess;
    endBroker(authorization);
    return errAuthorizationDenied;
}

}  // namespace

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    endBroker(*authorization);
    delete authorization;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights*,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (authorizedRights != nullptr) *authorizedRights = nullptr;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    if (brokerHeld(*authorization)) return errAuthorizationSuccess;
    endBroker(*authorization);
    return startBroker(*authorization, (flags & kAuthorizationFlagInteractionAllowed) != 0);
}

namespace {

int readInt(int fd, int& value) {
    ssize_t count = -1;
    while ((count = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return count == sizeof value ? 0 : -1;
}

// The launch's helper, a child of the run's that stands for the tool: it
// ends as the tool ended. It holds nothing else: the broker still sees the
// run end, and, stopped, it holds no tool back from starting.
[[noreturn]] void standForTool(int control, int answers, int pipe) {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
            action.sa_handler != SIG_DFL) {
            static_cast<void>(std::signal(signal, SIG_DFL));
        }
    }
    close(control);
    if (pipe >= 0) close(pipe);
    int status = 128 + SIGKILL;
    static_cast<void>(readInt(answers, status));
    _exit(status & 0xff);
}

void closeBoth(int ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) close(ends[i]);
        ends[i] = -1;
    }
}

}  // namespace

// The run hands the request to root's process itself, and learns from it
// whether the tool started: no process of the user's can hold a launch back
// from starting, or from being told; a tool that could not start leaves no
// helper behind.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe) {
    if (authorization == nullptr) return errAuthorizationInvalidRef;
    if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
    if (pathToTool == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
    if (geteuid() == 0) return errAuthorizationInteractionNotAllowed;
    if (!brokerHeld(*authorization)) return errAuthorizationDenied;

    BrokerRequest request;
    request.umask = umask(077);
    umask(request.umask);
    request.argv.emplace_back(pathToTool);
    for (char* const* argument = arguments; *argument != nullptr; ++argument) {
        request.argv.emplace_back(*argument);
    }
    int ends[2] = {-1, -1};
    int answers[2] = {-1, -1};
    if ((communicationsPipe != nullptr && closeOnExecSocketPair(ends) != 0) ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
        closeBoth(ends);
        return errAuthorizationInternal;
    }
    const int sent = sendRequest(authorization->control, request, answers[1], ends[1]);
    close(answers[1]);
    if (ends[1] >= 0) close(ends[1]);
    int started = 0;
    if (sent != 0 || readInt(answers[0], started) != 0 || started != 0) {
        close(answers[0]);
        if (ends[0] >= 0) close(ends[0]);
        return sent != 0 || started == 0 ? errAuthorizationDenied
                                         : errAuthorizationToolExecuteFailure;
    }
    const pid_t pid = fork();
    if (pid == 0) standForTool(authorization->control, answers[0], ends[0]);
    close(answers[0]);
    if (pid < 0) {
        if (ends[0] >= 0) close(ends[0]);
        return errAuthorizationInternal;
    }
    if (communicationsPipe == nullptr) return errAuthorizationSuccess;
    // The framework leaves its end open when the stream cannot be made: the
    // tool then waits for input that never comes.
    *communicationsPipe = fdopen(ends[0], "r+");
    return errAuthorizationSuccess;
}
