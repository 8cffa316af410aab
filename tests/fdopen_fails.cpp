// Preloaded into the tool: fdopen fails as it does when memory runs out, so
// that the stand-in framework hands back no communications pipe, as the real
// one does then.
#include <cerrno>
#include <cstdio>

extern "C" std::FILE* fdopen(int, const char*) {
    errno = ENOMEM;
    return nullptr;
}
