#include "platform/no_debugger.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifdef __APPLE__
#include <stdint.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#if __has_include(<sys/ptrace.h>)
#include <sys/ptrace.h>
#else
// As xnu's bsd/sys/ptrace.h declares it, for a libc that lacks the header.
extern "C" int ptrace(int request, pid_t pid, caddr_t address, int data);
#define PT_DENY_ATTACH 31
#endif
// In no public header; as xnu's bsd/sys/codesign.h and bsd/sys/csr.h declare
// them (libsystem exports both).
extern "C" int csops(pid_t pid, unsigned int ops, void* useraddr, size_t usersize);
extern "C" int csr_check(uint32_t mask);
#else
#include <sys/prctl.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace {

#ifdef __APPLE__
// xnu's csr.h and cs_blobs.h.
constexpr uint32_t kCsrAllowTaskForPid = 1U << 2;
constexpr unsigned int kCsOpsStatus = 0;
constexpr unsigned int kCsGetTaskAllow = 0x4;
constexpr unsigned int kCsRuntime = 0x10000;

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

int guardedCopy() {
#ifdef __APPLE__
    // Without the hardened runtime, task_for_pid by the same user and
    // DYLD_INSERT_LIBRARIES both reach the run, whatever PT_DENY_ATTACH says.
    unsigned int flags = 0;
    if (csops(getpid(), kCsOpsStatus, &flags, sizeof flags) != 0) return EACCES;
    return (flags & kCsRuntime) != 0 && (flags & kCsGetTaskAllow) == 0 ? 0 : EACCES;
#else
    // execve leaves a process undumpable when its user cannot read the file,
    // before its first instruction. The kernel's answer counts, not the
    // file's mode now: 1 (SUID_DUMP_USER) means the user's other processes
    // could reach the run; 0, or 2 where fs.suid_dumpable is 2, that they
    // could not.
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? EACCES : 0;
#endif
}

int refuseDebuggers() {
#ifdef __APPLE__
    // PT_DENY_ATTACH ends a process that is already traced at once, with
    // status 45 and no message (xnu's mach_process.c): look first.
    if (traced()) return EPERM;
    static_cast<void>(ptrace(PT_DENY_ATTACH, 0, nullptr, 0));
    return 0;
#else
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    return traced() ? EPERM : 0;
#endif
}

bool runtimeBypassed() {
#ifdef __APPLE__
    // csr_check answers 0 when the configuration allows what the mask asks.
    return csr_check(kCsrAllowTaskForPid) == 0;
#else
    return false;
#endif
}
