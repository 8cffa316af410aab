#include "platform/running_values.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <cstdio>
#include <cstdlib>
#endif

namespace {

long long saturated(unsigned long long value) {
    return value > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                              : static_cast<long long>(value);
}

}  // namespace

#ifdef __APPLE__
int readRunningValue(const std::string& name, long long& value) {
    unsigned char bytes[8] = {};
    std::size_t size = sizeof bytes;
    if (sysctlbyname(name.c_str(), bytes, &size, nullptr, 0) != 0) return errno;
    if (size == sizeof(std::uint64_t)) {
        std::uint64_t wide = 0;
        std::memcpy(&wide, bytes, sizeof wide);
        value = saturated(wide);
    } else if (size == sizeof(std::uint32_t)) {
        std::uint32_t narrow = 0;
        std::memcpy(&narrow, bytes, sizeof narrow);
        value = narrow;
    } else {
        return EINVAL;
    }
    return 0;
}
#else
// Linux's System V limits, per IPC namespace; it has no shmmin or shmseg.
int readRunningValue(const std::string& name, long long& value) {
    const char* file = nullptr;
    if (name == "kern.sysv.shmmax") file = "/proc/sys/kernel/shmmax";
    if (name == "kern.sysv.shmall") file = "/proc/sys/kernel/shmall";
    if (name == "kern.sysv.shmmni") file = "/proc/sys/kernel/shmmni";
    if (file == nullptr) return ENOENT;
    std::FILE* in = std::fopen(file, "re");
    if (in == nullptr) return errno;
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, in) != nullptr;
    static_cast<void>(std::fclose(in));
    if (!read) return EIO;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (end == text || text[0] == '-') return EINVAL;
    value = errno == ERANGE ? LLONG_MAX : saturated(number);
    return 0;
}
#endif
