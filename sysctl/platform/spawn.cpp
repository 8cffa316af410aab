#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef __APPLE__
#include <libproc.h>
#else
#include <dirent.h>

#include <fstream>
#endif

namespace {

char kToolPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

// A successful exec closes report; a failed one writes its errno there.
[[noreturn]] void becomeTool(const char* const* argv, int io, int report) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int in = io >= 0 ? io : null;
    if (null >= 0 && dup2(in, STDIN_FILENO) >= 0 && dup2(in, STDOUT_FILENO) >= 0) {
        execve(argv[0], const_cast<char* const*>(argv), kToolEnvironment);
    }
    const int error = errno;
    static_cast<void>(write(report, &error, sizeof error));
    _exit(127);
}

int closeOnExec(int fds[2]) {
    if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0) {
        return 0;
    }
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return error;
}

int sendAll(int socket, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
    constexpr int kFlags = MSG_NOSIGNAL;
#else
    constexpr int kFlags = 0;
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return errno;
#endif
    while (!bytes.empty()) {
        const ssize_t count = send(socket, bytes.data(), bytes.size(), kFlags);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

#ifndef __APPLE__
// Linux lists each thread's children in /proc.
int addThreadChildren(const std::string& file, pid_t* children, int capacity, int& count) {
    std::ifstream in(file);
    if (!in) return errno != 0 ? errno : EIO;
    for (long pid = 0; in >> pid;) {
        if (count == capacity) return ENOBUFS;
        children[count++] = static_cast<pid_t>(pid);
    }
    return 0;
}
#endif

}  // namespace

char* const kToolEnvironment[] = {kToolPath, nullptr};

int closeOnExecSocketPair(int ends[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return errno;
    return closeOnExec(ends);
}

int spawnTool(const char* const* argv, pid_t& pid, int io) {
    pid = -1;
    int report[2];
    if (pipe(report) != 0) return errno;
    if (const int error = closeOnExec(report); error != 0) return error;
    // Our messages first, then whatever the tool shows.
    static_cast<void>(std::fflush(stdout));
    pid = fork();
    if (pid == 0) becomeTool(argv, io, report[1]);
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

int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

#ifdef __APPLE__
// Counts zombies too, so a child that has already ended is still found. A
// failed call returns 0, as no children would, but sets errno.
int listChildren(pid_t* children, int capacity, int& count) {
    errno = 0;
    const int listed =
        proc_listchildpids(getpid(), children, capacity * static_cast<int>(sizeof(pid_t)));
    if (listed < 0 || (listed == 0 && errno != 0)) return errno != 0 ? errno : EIO;
    if (listed >= capacity) return ENOBUFS;
    count = listed;
    return 0;
}
#else
int listChildren(pid_t* children, int capacity, int& count) {
    count = 0;
    const std::string tasks = "/proc/self/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return errno;
    int error = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        error =
            addThreadChildren(tasks + "/" + entry->d_name + "/children", children, capacity, count);
        if (error != 0) break;
    }
    closedir(dir);
    return error;
}
#endif

int feedTool(int socket, std::initializer_list<std::string_view> parts) {
    int error = 0;
    for (const std::string_view part : parts) {
        if (error == 0) error = sendAll(socket, part);
    }
    if (shutdown(socket, SHUT_WR) != 0 && error == 0) error = errno;
    char said[512];
    for (;;) {
        const ssize_t count = read(socket, said, sizeof said);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
    }
    return error;
}

int silenceStandardError() {
    static_cast<void>(std::fflush(stderr));
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        static_cast<void>(dup2(null, STDERR_FILENO));
        close(null);
    }
    return saved;
}

void restoreStandardError(int saved) {
    if (saved < 0) return;
    static_cast<void>(dup2(saved, STDERR_FILENO));
    close(saved);
}
