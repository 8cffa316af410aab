#include "platform/spawn.h"

#include <fcntl.h>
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

// The tools get a fixed environment, never the caller's.
char kToolPath[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
char* const kToolEnvironment[] = {kToolPath, nullptr};

// A successful exec closes report; a failed one writes its errno there.
[[noreturn]] void becomeTool(const char* const* argv, int report) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0 && dup2(null, STDIN_FILENO) >= 0 && dup2(null, STDOUT_FILENO) >= 0) {
        execve(argv[0], const_cast<char* const*>(argv), kToolEnvironment);
    }
    const int error = errno;
    static_cast<void>(write(report, &error, sizeof error));
    _exit(127);
}

int closeOnExecPipe(int fds[2]) {
    if (pipe(fds) != 0) return errno;
    if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0)
        return 0;
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return error;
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

int spawnTool(const char* const* argv, pid_t& pid) {
    pid = -1;
    int report[2];
    if (const int error = closeOnExecPipe(report); error != 0) return error;
    // Our messages first, then whatever the tool shows.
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

int waitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

#ifdef __APPLE__
// Counts zombies too, so a child that has already ended is still found.
int listChildren(pid_t* children, int capacity, int& count) {
    const int listed =
        proc_listchildpids(getpid(), children, capacity * static_cast<int>(sizeof(pid_t)));
    if (listed < 0) return errno != 0 ? errno : EIO;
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
