// Preloaded into the tool: leaves a mark in the sandbox's notes as soon as
// the dynamic loader runs it, before the program's first instruction.
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMark() {
    const int notes =
        open("/run/sandbox/log/notes", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (notes < 0) return;
    static const char kMark[] = "preloaded code ran\n";
    static_cast<void>(write(notes, kMark, sizeof kMark - 1));
    close(notes);
}
