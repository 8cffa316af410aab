#include "platform/no_debugger.h"

#include <cerrno>

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>
#if __has_include(<sys/ptrace.h>)
#include <sys/ptrace.h>
#else
// As xnu's bsd/sys/ptrace.h declares it, for a libc that lacks the header.
extern "C" int ptrace(int request, pid_t pid, caddr_t address, int data);
#define PT_DENY_ATTACH 31
#endif
#else
#include <sys/prctl.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace {

#ifdef __APPLE__
// P_TRACED in the kernel's process flags (xnu's sysctl KERN_PROC_PID).
bool traced() {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, getpid()};
    struct kinfo_proc info {};
    size_t size = sizeof info;
    if (sysctl(name, 4, &info, &size, nullptr, 0) != 0) return true;
    return (info.kp_proc.p_flag & P_TRACED) != 0;
}
#else
// A tracer shows as a non-zero TracerPid in /proc/self/status; a status that
// cannot be read counts as traced.
bool traced() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return true;
}
#endif

}  // namespace

int refuseDebuggers() {
#ifdef __APPLE__
    // A process already traced exits here (xnu's mach_process.c).
    static_cast<void>(ptrace(PT_DENY_ATTACH, 0, nullptr, 0));
#else
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
#endif
    return traced() ? EPERM : 0;
}
