// Authorization Services for systems without it: a reference is a token, and
// rights come from sudo, asked for once, as one root process for the run
// alone (see rights_broker.h), which writes no ticket that another process
// of the user could use, and ends with the run's reference or the run. As
// the framework does, a launch forks a helper that stands for the tool: it
// hands the request to root's process and ends as the tool ended; when the
// tool cannot start, the helper is left for the caller to reap. As the
// framework's helper does, a launch first checks that the rights are still
// held, and refuses without starting anything when they are not. A
// communications pipe is a socket pair whose other end is the tool's
// standard input and output; when it cannot be wrapped in a stream, the
// launch still succeeds with no pipe, as the framework's does. Root is
// answered as a Mac answers it with no one at the screen: the rights need an
// administrator's password, which cannot be asked.
#include "platform/authorization.h"

#include <fcntl.h>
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

// What the launch's helper tells the launch when root's process has gone.
constexpr int kRightsGone = -1;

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

// The launch's helper, a child of the run's: it hands the request to root's
// process, tells the launch whether the tool started, and ends as the tool
// ended. Nothing of it keeps the broker's socket open once the request is
// sent, so the broker still sees the run end.
[[noreturn]] void standForTool(int control, const BrokerRequest& request, int io, int report) {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
            action.sa_handler != SIG_DFL) {
            std::signal(signal, SIG_DFL);
        }
    }
    int answers[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) _exit(127);
    const int sent = sendRequest(control, request, answers[1], io);
    close(control);
    close(answers[1]);
    if (io >= 0) close(io);
    int started = kRightsGone;
    if (sent != 0 || readInt(answers[0], started) != 0) started = kRightsGone;
    static_cast<void>(write(report, &started, sizeof started));
    close(report);
    if (started != 0) _exit(127);
    int status = 128 + SIGKILL;
    static_cast<void>(readInt(answers[0], status));
    _exit(status & 0xff);
}

}  // namespace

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
    if (communicationsPipe != nullptr && closeOnExecSocketPair(ends) != 0) {
        return errAuthorizationInternal;
    }
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (ends[0] >= 0) close(ends[0]);
        if (ends[1] >= 0) close(ends[1]);
        return errAuthorizationInternal;
    }
    static_cast<void>(std::fflush(stdout));
    const pid_t pid = fork();
    if (pid == 0) standForTool(authorization->control, request, ends[1], report[1]);
    close(report[1]);
    if (ends[1] >= 0) close(ends[1]);
    int started = kRightsGone;
    const bool told = pid > 0 && readInt(report[0], started) == 0;
    close(report[0]);
    if (!told || started != 0) {
        if (ends[0] >= 0) close(ends[0]);
        if (pid < 0) return errAuthorizationInternal;
        if (started != kRightsGone) return errAuthorizationToolExecuteFailure;
        static_cast<void>(waitForChild(pid));
        return errAuthorizationDenied;
    }
    if (communicationsPipe == nullptr) return errAuthorizationSuccess;
    // The framework leaves its end open when the stream cannot be made: the
    // tool then waits for input that never comes.
    *communicationsPipe = fdopen(ends[0], "r+");
    return errAuthorizationSuccess;
}
