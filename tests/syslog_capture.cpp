// Preloaded into the tool: what it sends to the system log is written to the
// sandbox's notes instead, as "IDENT[pid]: MESSAGE", so a test can read it.
#include <stdarg.h>

#include <cstdio>
#include <string>

namespace {

std::string ident;

void capture(const char* format, va_list arguments) {
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (std::FILE* notes = std::fopen("/run/sandbox/log/notes", "a")) {
        std::fprintf(notes, "%s[pid]: %s\n", ident.c_str(), message);
        std::fclose(notes);
    }
}

}  // namespace

extern "C" void openlog(const char* name, int, int) { ident = name != nullptr ? name : ""; }

extern "C" void closelog() {}

extern "C" void syslog(int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture(format, arguments);
    va_end(arguments);
}

extern "C" void __syslog_chk(int, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture(format, arguments);
    va_end(arguments);
}
