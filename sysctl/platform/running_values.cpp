/*
 * Reads and sets the kernel's running System V shared memory limits, through sysctlbyname on Apple
 * platforms and through files under /proc/sys/kernel elsewhere. Both builds offer the same two
 * functions, which return 0 or an errno value. In the /proc build a name is first turned into a
 * path, and one without a counterpart ends in ENOENT before any file is opened. No state is kept
 * between calls.
 */
#include "platform/running_values.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <unistd.h>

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
int writeRunningValue(const std::string& name, long long value) {
    // The five are 64-bit values to the kernel.
    std::int64_t wide = value;
    return sysctlbyname(name.c_str(), nullptr, nullptr, &wide, sizeof wide) == 0 ? 0 : errno;
}

int readRunningValue(const std::string& name, long long& value) {
    unsigned char bytes[8] = {};
    std::size_t size = sizeof bytes;
    if (sysctlbyname(name.c_str(), bytes, &size, nullptr, 0) != 0) return errno;
    // The kernel sets size to the width it wrote, which decides how the bytes are read. Any width
    // but 8 or 4 ends in EINVAL with value untouched.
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
namespace {

// Linux's counterpart of name, or an empty string: it has no shmmin or shmseg.
std::string linuxName(const std::string& name) {
    for (const char* limit : {"shmmax", "shmall", "shmmni"}) {
        if (name == std::string("kern.sysv.") + limit) return std::string("kernel.") + limit;
    }
    return "";
}

std::string procFile(const std::string& name) {
    const std::string counterpart = linuxName(name);
    // substr(7) drops "kernel.", so kern.sysv.shmmax becomes kernel.shmmax and then
    // /proc/sys/kernel/shmmax.
    return counterpart.empty() ? "" : "/proc/sys/kernel/" + counterpart.substr(7);
}

}  // namespace

int writeRunningValue(const std::string& name, long long value) {
    const std::string file = procFile(name);
    if (file.empty()) return ENOENT;
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const std::string text = std::to_string(value) + "\n";
    const ssize_t written = write(fd, text.data(), text.size());
    int error = written < 0 ? errno : 0;
    if (close(fd) != 0 && error == 0) error = errno;
    // A short write sets no errno, so it is reported as EIO, unless close has already given an
    // error.
    if (error == 0 && written != static_cast<ssize_t>(text.size())) error = EIO;
    return error;
}

int readRunningValue(const std::string& name, long long& value) {
    const std::string path = procFile(name);
    if (path.empty()) return ENOENT;
    const char* file = path.c_str();
    std::FILE* in = std::fopen(file, "re");
    if (in == nullptr) return errno;
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, in) != nullptr;
    static_cast<void>(std::fclose(in));
    if (!read) return EIO;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would turn a good number into
    // LLONG_MAX.
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps, so -1 would otherwise be read as the greatest
    // value.
    if (end == text || text[0] == '-') return EINVAL;
    value = errno == ERANGE ? LLONG_MAX : saturated(number);
    return 0;
}
#endif
