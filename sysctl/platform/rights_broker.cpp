/*
 * Lets a run have tools started by a separate process, and holds both ends of that exchange.
 * sendRequest packs a request with encodeRequest and attaches the descriptors; serveRights loops
 * over receiveRequest, which unpacks them, and serve, which starts the tool and leaves the
 * watching to waitForTool. Requests are served one at a time, so a later packet waits in the
 * socket. The descriptors of an accepted request belong to serve, which closes them;
 * receiveRequest closes those of a refused one.
 */
#include "platform/rights_broker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/spawn.h"

namespace {

// Sender and receiver share this limit: sendRequest refuses anything larger, so a packet it sends
// fits the receiver's buffer whole.
constexpr std::size_t kMostRequestBytes = 8192;

// Without MSG_NOSIGNAL, an answer to a run that has gone would raise SIGPIPE rather than return
// EPIPE.
int sendInt(int socket, int value) {
    return send(socket, &value, sizeof value, MSG_NOSIGNAL) == sizeof value ? 0 : errno;
}

void closeAll(const int* fds, int count) {
    for (int i = 0; i < count; ++i) close(fds[i]);
}

// A request's descriptors: the answers' socket, then the tool's input and
// output when there is one. -1 for a packet that is not a request.
int receiveRequest(int control, BrokerRequest& request, int& answers, int& io) {
    char bytes[kMostRequestBytes];
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))];
    iovec part = {bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    ssize_t size = -1;
    // Close-on-exec is set as the descriptors arrive, so a tool does not inherit the request's
    // sockets by accident.
    while ((size = recvmsg(control, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (size <= 0) return 0;
    int fds[2] = {-1, -1};
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t held = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < held; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (count < 2) {
                fds[count++] = fd;
            } else {
                // The kernel has already installed these descriptors here, so surplus ones would
                // pile up in the broker if they were merely ignored.
                close(fd);
            }
        }
    }
    const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!whole || count == 0 || !decodeRequest(bytes, static_cast<std::size_t>(size), request)) {
        closeAll(fds, count);
        return -1;
    }
    answers = fds[0];
    io = fds[1];
    return 1;
}

// A tool killed by SIGKILL, signal 9, gives 137.
int exitStatusOf(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 128 + SIGKILL;
    }
    return exitStatusOf(status);
}

// Waits for the tool until it ends, its time is up, or the run or the
// request's socket goes; then it is killed. runGone says which.
int waitForTool(pid_t pid, int answers, int control, bool& runGone) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kBrokerToolSeconds);
    // A pidfd turns readable when the process ends, so poll can wait for the tool and the sockets
    // together.
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        // Rounded up, so that a remaining 0.4 ms counts as 1 and not as time run out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            status = -1;
            break;
        }
        // With no pidfd (before Linux 5.3), short naps.
        pollfd ready[3] = {{answers, 0, 0}, {control, 0, 0}, {watch, POLLIN, 0}};
        const int timeout = watch >= 0 ? static_cast<int>(left.count()) : 5;
        // The sockets ask for no events, yet poll reports a hang-up or an error unasked. A further
        // request waiting on control therefore does not kill the tool.
        if (poll(ready, watch >= 0 ? 3 : 2, timeout) > 0 &&
            (ready[0].revents != 0 || ready[1].revents != 0)) {
            runGone = ready[1].revents != 0;
            kill(pid, SIGKILL);
            status = -1;
            break;
        }
    }
    if (watch >= 0) close(watch);
    // -1 marks a child not yet collected. Reaping it here yields its status and leaves no zombie.
    return status == -1 ? reap(pid) : exitStatusOf(status);
}

// Runs one request; false once the run has gone.
bool serve(const BrokerRequest& request, int answers, int io, int control) {
    std::vector<const char*> argv;
    for (const std::string& argument : request.argv) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    umask(request.umask);
    pid_t pid = -1;
    const int error = spawnTool(argv.data(), pid, io);
    // The tool has its own copy. Were this one kept, the run would see no end of output when the
    // tool finishes.
    if (io >= 0) close(io);
    bool runGone = false;
    if (error != 0 || pid < 0) {
        static_cast<void>(sendInt(answers, error != 0 ? error : EAGAIN));
        if (pid > 0) reap(pid);
    } else {
        static_cast<void>(sendInt(answers, 0));
        // The wait runs before the send, so this second answer goes out only once the tool has
        // ended.
        static_cast<void>(sendInt(answers, waitForTool(pid, answers, control, runGone)));
    }
    close(answers);
    return !runGone;
}

// Calls that a signal interrupts fail with EINTR, which is why the waiting loops here retry.
extern "C" void holdOn(int) {}

// The signals sudo passes on from the user's processes do not end the
// broker while it holds a tool; the run's socket does. Handlers, unlike
// ignoring, do not pass to the tools.
void keepSignalsOff() {
    struct sigaction hold {};
    hold.sa_handler = holdOn;
    sigemptyset(&hold.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                             SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaction(signal, &hold, nullptr);
    }
}

// The run's socket moves off the standard descriptors, which become
// /dev/null: no tool gets it, and no tool's chatter reaches the user.
int ownControl(int control) {
    const int kept = fcntl(control, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (kept < 0 || null < 0) return -1;
    // dup2 leaves close-on-exec off on the copies, so the tools inherit them.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null, fd);
    close(null);
    return kept;
}

}  // namespace

// The umask takes 4 bytes, then each argument ends in a zero byte: /bin/ls with -l makes 4 + 8 + 3
// = 15. An argument must hold no zero byte itself, or it would be read back as two.
std::string encodeRequest(const BrokerRequest& request) {
    const std::uint32_t mask = request.umask & 0777;
    std::string bytes(reinterpret_cast<const char*>(&mask), sizeof mask);
    for (const std::string& argument : request.argv) {
        bytes += argument;
        bytes += '\0';
    }
    return bytes;
}

bool decodeRequest(const char* bytes, std::size_t size, BrokerRequest& request) {
    std::uint32_t mask = 0;
    // At least one byte after the mask, and a zero at the end: this keeps strlen within the packet
    // and gives argv a first element for the check below.
    if (size <= sizeof mask || bytes[size - 1] != '\0') return false;
    std::memcpy(&mask, bytes, sizeof mask);
    request.umask = static_cast<mode_t>(mask & 0777);
    request.argv.clear();
    for (std::size_t at = sizeof mask; at < size;) {
        const std::size_t length = std::strlen(bytes + at);
        request.argv.emplace_back(bytes + at, length);
        at += length + 1;
    }
    return request.argv.front().starts_with('/');
}

int sendRequest(int control, const BrokerRequest& request, int answers, int io) {
    std::string bytes = encodeRequest(request);
    if (bytes.size() > kMostRequestBytes) return E2BIG;
    const int fds[2] = {answers, io};
    const int count = io >= 0 ? 2 : 1;
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))]{};
    iovec part = {bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    ssize_t sent = -1;
    while ((sent = sendmsg(control, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(bytes.size()) ? 0 : errno != 0 ? errno : EIO;
}

int serveRights(int control) {
    keepSignalsOff();
    control = ownControl(control);
    if (control < 0) return 1;
    if (send(control, &kBrokerReady, 1, MSG_NOSIGNAL) != 1) return 1;
    for (;;) {
        BrokerRequest request;
        int answers = -1;
        int io = -1;
        const int got = receiveRequest(control, request, answers, io);
        if (got == 0) return 0;
        // A malformed packet costs only itself; the broker goes on to the next.
        if (got < 0) continue;
        if (!serve(request, answers, io, control)) return 0;
    }
}
