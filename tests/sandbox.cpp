/*
 * Runs a program in its own mount and IPC namespaces, with private /run, /etc and /tmp, and
 * gathers what it did there. runInSandbox forks a child, which builds the sandbox, forks once more
 * for each run of the tool, and leaves its findings as small files in a report directory. The
 * parent, which stays in the machine's namespaces, learns the outcome from the child's exit status
 * and parses those files into a SandboxRun. The order of the setup matters: namespaces first, then
 * /run, /etc and the wrapped tools, and /tmp last. Nothing is unmounted, since the mounts go away
 * with the namespace's last process.
 */
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "scoped_temp_dir.h"

namespace {

// Serves as both uid and gid when a run drops root.
constexpr uid_t kNobody = 65534;
constexpr const char* kRoot = "/run/sandbox";  // on the sandbox's own /run
constexpr const char* kFiller = ".sandbox-filler";
const char* const kWrappedTools[] = {"chmod", "dd", "ln", "chown", "mv", "rm", "sudo"};

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Unlinking first and then creating with O_EXCL means the content goes to a new file, never
// through a link or into a file that something else still holds open. A short write counts as
// failure, and close comes first in the result so the descriptor is released either way.
bool writeFile(const std::string& path, const std::string& content, mode_t mode) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The mode given to open is cut by the umask, so it is set again here; 0666 under umask 022
    // would otherwise end as 0644 and keep other users from appending to the log.
    return close(fd) == 0 && written && chmod(path.c_str(), mode) == 0;
}

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const std::optional<std::string> content = readFile(from);
    return content && writeFile(to, *content, mode);
}

// Setup steps throw nothing and report the first failure through this.
struct Failure {
    std::string message;
    // Hands ok back so that steps chain with && and ||. It reads errno at the moment of the call,
    // so a check that makes no system call of its own has to set errno beforehand, as mountedOver
    // does.
    bool operator()(bool ok, const std::string& what) {
        if (!ok && message.empty()) message = errnoText(what);
        return ok;
    }
};

dev_t deviceOf(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 ? status.st_dev : 0;
}

// Nothing is written in /etc or /tmp until they are mounts of the sandbox's.
bool mountedOver(Failure& check, const char* path, dev_t machines) {
    // Comparing device numbers sets no errno, so one is chosen for the message in case the check
    // fails.
    errno = EXDEV;
    return check(deviceOf(path) != machines, std::string(path) + " is not the sandbox's own");
}

// No MS_NOSUID or MS_NOEXEC here: the tools and the setuid copy of sudo run from the tmpfs on
// /run, and with nosuid sudo could not become root.
bool mountTmpfs(const std::string& where, const std::string& options) {
    return mount("tmpfs", where.c_str(), "tmpfs", MS_NOATIME, options.c_str()) == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

std::string etcLayer() { return std::string(kRoot) + "/etc"; }

// The wrapper logs its caller's uid and arguments, then runs a copy of the real
// program, which its bind mount hides, or what the test put in its place.
bool wrapTool(Failure& check, const std::string& name, const SandboxSetup& setup) {
    // For rm, the copy is /run/sandbox/bin/real-rm and the wrapper /run/sandbox/bin/rm. A call of
    // "rm -f x" by root is logged as "0 rm -f x".
    const std::string real = std::string(kRoot) + "/bin/real-" + name;
    const std::string wrapper = std::string(kRoot) + "/bin/" + name;
    const std::string target = realPath((name == "sudo" ? "/usr/bin/" : "/bin/") + name);
    // Copying carries over only the content, so sudo's setuid bit has to be given to the copy
    // explicitly.
    const mode_t realMode = name == "sudo" ? 04755 : 0755;
    std::string body = "exec \"$real\" \"$@\"\n";
    for (const std::string& tool : setup.failingTools) {
        if (tool == name) body = "exit 1\n";
    }
    // Looked up after failingTools, so a tool named in both gets the custom body. That body can
    // use $real and $log, which the script sets first.
    if (const auto custom = setup.toolBodies.find(name); custom != setup.toolBodies.end()) {
        body = custom->second + "\n";
    }
    const std::string script = "#!/bin/sh\nreal=" + real + " log=" + kRoot + "/log\n" +
                               "echo \"$(/usr/bin/id -u) " + name + " $*\" >> \"$log/commands\"\n" +
                               body;
    // The order is fixed: once the wrapper is bound over the target, reading the target gives the
    // wrapper, so the real program must be copied before that. The && chain stops at the first
    // failed step.
    return check(copyFile(target, real, realMode), "copy " + target) &&
           check(writeFile(wrapper, script, 0755), "write " + wrapper) &&
           check(mount(wrapper.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0,
                 "bind " + target);
}

bool plantInTmp(Failure& check, const SandboxSetup& setup) {
    for (const auto& [name, content] : setup.plantedFiles) {
        if (!check(writeFile("/tmp/" + name, content, 0644), "plant " + name)) return false;
    }
    for (const auto& [name, target] : setup.plantedLinks) {
        if (!check(symlink(target.c_str(), ("/tmp/" + name).c_str()) == 0, "plant " + name)) {
            return false;
        }
    }
    return true;
}

// Uses up the space left on the size-limited /tmp. The filler stays in place, because removing it
// would free the space again; writeReport leaves it out of the listing.
bool fillTmp(Failure& check) {
    const std::string path = std::string("/tmp/") + kFiller;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!check(fd >= 0, "create filler")) return false;
    const std::string block(4096, 'x');
    // A write that only partly fits returns a smaller positive count and the loop goes on; the
    // next one returns -1 and ends it.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Saved before close, which may change errno. Any error other than a full filesystem means the
    // setup failed.
    const bool full = errno == ENOSPC;
    close(fd);
    return check(full, "fill /tmp");
}

// Where the link leads; a relative link starts from /etc.
std::string linkedPath(const SandboxSetup& setup) {
    // The link text must not be empty, which both callers see to. "/run/x" stays as it is, while
    // "conf/x" becomes "/etc/conf/x".
    return setup.linkTo.front() == '/' ? setup.linkTo : "/etc/" + setup.linkTo;
}

bool makeSettingsLink(Failure& check, const SandboxSetup& setup) {
    const std::string directory = std::filesystem::path(linkedPath(setup)).parent_path();
    struct stat status {};
    // Only a missing parent directory is created, and only that one level; an existing one keeps
    // its mode. The chmod undoes what the umask took from mkdir's mode.
    if (stat(directory.c_str(), &status) != 0 &&
        (!check(mkdir(directory.c_str(), setup.linkDirMode) == 0, "mkdir " + directory) ||
         !check(chmod(directory.c_str(), setup.linkDirMode) == 0, "chmod " + directory))) {
        return false;
    }
    return check(symlink(setup.linkTo.c_str(), "/etc/sysctl.conf") == 0, "link settings");
}

bool prepareSettings(Failure& check, const SandboxSetup& setup) {
    // A machine without the file is fine, so ENOENT passes; any other error ends the setup.
    if (unlink("/etc/sysctl.conf") != 0 && !check(errno == ENOENT, "remove settings")) return false;
    if (setup.settingsIsDirectory) return check(mkdir("/etc/sysctl.conf", 0755) == 0, "mkdir");
    if (setup.settingsIsFifo) return check(mkfifo("/etc/sysctl.conf", 0644) == 0, "mkfifo");
    // With a link but no settings the function returns after this step, and the link points at
    // whatever is there, or at nothing.
    if (!setup.linkTo.empty() && !makeSettingsLink(check, setup)) return false;
    if (!setup.settings) return true;
    // The content is written to the link's target, not to /etc/sysctl.conf, because writeFile
    // unlinks its path first and would replace the link with a plain file.
    const std::string path = setup.linkTo.empty() ? "/etc/sysctl.conf" : linkedPath(setup);
    return check(writeFile(path, *setup.settings, setup.settingsMode), "settings") &&
           check(chown(path.c_str(), setup.settingsOwner, setup.settingsOwner) == 0,
                 "chown settings");
}

// /etc becomes an overlay of the real one whose changes land in the sandbox,
// on a tmpfs of their own when their room is limited.
bool overlayEtc(Failure& check, const SandboxSetup& setup) {
    const std::string layer = etcLayer();
    // Overlayfs needs upper and work on the same filesystem, so both are made inside the layer,
    // after the optional tmpfs is mounted there; made earlier, they would be hidden by it.
    if (!check(mkdir(layer.c_str(), 0755) == 0, "mkdir layer") ||
        (!setup.etcSize.empty() &&
         !check(mountTmpfs(layer, "mode=0755,size=" + setup.etcSize), "mount layer")) ||
        !check(mkdir((layer + "/upper").c_str(), 0755) == 0, "mkdir upper") ||
        !check(mkdir((layer + "/work").c_str(), 0755) == 0, "mkdir work")) {
        return false;
    }
    const std::string overlay =
        "lowerdir=/etc,upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    return check(mount("overlay", "/etc", "overlay", 0, overlay.c_str()) == 0, "overlay /etc");
}

bool mountTmp(Failure& check, const SandboxSetup& setup) {
    // Taken before the mount, so that mountedOver can tell the new filesystem from the machine's.
    const dev_t machines = deviceOf("/tmp");
    using TmpLimit = SandboxSetup::TmpLimit;
    char mode[16];
    // Four octal digits keep the sticky bit: 01777 gives "mode=1777" and 0755 gives "mode=0755".
    std::snprintf(mode, sizeof mode, "mode=%04o", static_cast<unsigned>(setup.tmpMode));
    std::string options = mode;
    if (setup.tmpLimit == TmpLimit::kNoSpace) options += ",size=64k";
    // The root directory of the tmpfs takes the single inode, so no file can be created, planted
    // ones included.
    if (setup.tmpLimit == TmpLimit::kNoInodes) options += ",nr_inodes=1";
    // Files are planted before the filler is written, while there is still room for them.
    return check(mountTmpfs("/tmp", options), "mount /tmp") &&
           mountedOver(check, "/tmp", machines) &&
           check(chown("/tmp", setup.tmpOwner, setup.tmpOwner) == 0, "chown /tmp") &&
           plantInTmp(check, setup) && (setup.tmpLimit != TmpLimit::kNoSpace || fillTmp(check));
}

// Runs text with /bin/sh as root, with $log set; true when it exits 0.
bool runShell(const std::string& text) {
    if (text.empty()) return true;
    const std::string log = std::string(kRoot) + "/log";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("log", log.c_str(), 1);
        // With -e the shell stops at the first failing command, so a failure in the middle of the
        // text reaches the caller as a nonzero status.
        execl("/bin/sh", "sh", "-ec", text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What the shell ran is not the tool's doing.
    writeFile(log + "/commands", "", 0666);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the link text that identifies a namespace, in the form "ipc:[number]", or an empty string
// on failure. readlink adds no terminator; the zeroed buffer and the byte held back provide it.
std::string namespaceOf(const char* kind) {
    char link[64] = {};
    const std::string path = std::string("/proc/self/ns/") + kind;
    return readlink(path.c_str(), link, sizeof link - 1) > 0 ? link : "";
}

// Written only once the IPC namespace is checked to be the sandbox's own.
bool setKernelValues(Failure& check, const SandboxSetup& setup, const std::string& machines) {
    errno = EXDEV;
    // An empty name from before unshare proves nothing, so it fails the check just as an unchanged
    // namespace does.
    if (!check(!machines.empty() && namespaceOf("ipc") != machines, "IPC namespace not its own")) {
        return false;
    }
    for (const auto& [name, value] : setup.kernelValues) {
        const int fd = open(("/proc/sys/kernel/" + name).c_str(), O_WRONLY | O_CLOEXEC);
        const bool written =
            fd >= 0 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        if (fd >= 0) close(fd);
        if (!check(written, "set " + name)) return false;
    }
    return true;
}

bool buildSandbox(Failure& check, const SandboxSetup& setup, const std::string& tool) {
    const std::string root = kRoot;
    // Must be read before unshare, since afterwards /proc/self/ns shows the new namespace.
    const std::string machinesIpc = namespaceOf("ipc");
    // Making every mount private has to come before the first new mount: with shared propagation,
    // the mounts below would also appear in the machine's namespace. The tmpfs on /run hides the
    // machine's /run, so kRoot is created only after it.
    if (!check(unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0, "unshare") ||
        !setKernelValues(check, setup, machinesIpc) ||
        !check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make private") ||
        !check(mountTmpfs("/run", "mode=0755"), "mount /run") ||
        !check(mkdir(kRoot, 0755) == 0, "mkdir sandbox")) {
        return false;
    }
    const dev_t machinesEtc = deviceOf("/etc");
    for (const char* dir : {"/bin", "/log"}) {
        if (!check(mkdir((root + dir).c_str(), 0755) == 0, "mkdir")) return false;
    }
    // The log directory and command file are open to all, because the wrappers append as whichever
    // user calls them, nobody included. As the directory is writable too, test scripts can put
    // further files such as notes in it.
    if (!overlayEtc(check, setup) || !mountedOver(check, "/etc", machinesEtc) ||
        !check(chmod((root + "/log").c_str(), 0777) == 0, "chmod log") ||
        !check(writeFile(root + "/log/commands", "", 0666), "log")) {
        return false;
    }
    struct stat status {};
    // sudo keeps state of its own here, so the directory gets an empty tmpfs where it exists.
    if (stat("/var/lib/sudo", &status) == 0 &&
        !check(mountTmpfs("/var/lib/sudo", "mode=0711"), "mount /var/lib/sudo")) {
        return false;
    }
    for (const char* name : kWrappedTools) {
        if (!wrapTool(check, name, setup)) return false;
    }
    const std::string installed = root + "/bin/sysctl-settings-check";
    const bool placed =
        setup.standInTool.empty()
            ? copyFile(tool, installed, setup.toolMode)
            // A shell must read a script to run it.
            : writeFile(installed, "#!/bin/sh\n" + setup.standInTool + "\n", setup.toolMode | 0444);
    // bin gets its final mode before the optional files are copied into it, which works because
    // this process is root. The sources are read while the machine's /tmp is still visible;
    // mountTmp hides it later.
    if (!check(placed, "place tool") ||
        !check(chmod((root + "/bin").c_str(), setup.toolDirMode) == 0, "chmod bin") ||
        (!setup.preload.empty() &&
         !check(copyFile(setup.preload, root + "/bin/preload.so", 0755), "copy preload")) ||
        (!setup.fault.empty() &&
         !check(copyFile(SYSCTL_FAULT_INJECT, root + "/bin/fault.so", 0755), "copy fault")) ||
        (setup.macLaunch &&
         !check(copyFile(SYSCTL_AUTHTRAMPOLINE, root + "/bin/authtrampoline", 04755),
                "copy the framework's helper")) ||
        (setup.underValgrind &&
         !check(copyFile(std::string(SYSCTL_SOURCE_DIR) + "/tests/valgrind.supp",
                         root + "/bin/valgrind.supp", 0644),
                "copy suppressions")) ||
        (!setup.script.empty() &&
         !check(copyFile(setup.script, root + "/bin/script", 0755), "copy script")) ||
        (!setup.scriptText.empty() &&
         !check(writeFile(root + "/bin/script", "#!/bin/sh\n" + setup.scriptText + "\n", 0755),
                "write script")) ||
        !prepareSettings(check, setup)) {
        return false;
    }
    if (!setup.hook.empty() &&
        !check(writeFile(root + "/bin/hook", setup.hook + "\n", 0755), "write hook")) {
        return false;
    }
    // /etc/ld.so.preload reaches every dynamically linked program started from now on, including
    // those that sudo starts with a cleaned environment. The fault's text therefore goes into a
    // file here, and execTool leaves SYSCTL_FAULT unset.
    if (setup.faultEverywhere &&
        (!check(writeFile(root + "/fault", setup.fault + "\n", 0644), "write fault") ||
         !check(writeFile("/etc/ld.so.preload", root + "/bin/fault.so\n", 0644), "preload"))) {
        return false;
    }
    // sudo reads this directory in sorted order and the last matching rule wins, so the name is
    // chosen to sort late.
    if (setup.sudoRights &&
        !check(writeFile("/etc/sudoers.d/zz-sandbox", "nobody ALL=(ALL:ALL) NOPASSWD: ALL\n", 0440),
               "sudoers")) {
        return false;
    }
    // Comes after the last file the setup itself writes to /etc. The bind remount changes only
    // this mount, so the upper layer stays readable for the report. The prepare text already runs
    // against the read-only /etc.
    if (setup.readOnlyEtc &&
        !check(mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
               "read-only /etc")) {
        return false;
    }
    return mountTmp(check, setup) && check(runShell(setup.prepare), "prepare");
}

// A script takes the tool's place as the program and finds the tool through SYSCTL_SETTINGS_CHECK.
// The first element must be a full path, because execve does not search PATH.
std::vector<std::string> commandLine(const SandboxSetup& setup, const std::string& tool) {
    std::vector<std::string> argv;
    if (setup.underValgrind) {
        argv = {"/usr/bin/valgrind",
                "--suppressions=" + std::string(kRoot) + "/bin/valgrind.supp",
                "--quiet",
                "--leak-check=full",
                "--show-leak-kinds=all",
                "--errors-for-leak-kinds=all",
                "--error-exitcode=99",
                "--track-fds=yes"};
    }
    const bool script = !setup.script.empty() || !setup.scriptText.empty();
    argv.push_back(script ? std::string(kRoot) + "/bin/script" : tool);
    argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
    return argv;
}

// This process's peak memory so far (VmHWM), which execve carries into what
// wait4 reports for the program it runs.
std::string peakResidentKiB() {
    const std::string status = readFile("/proc/self/status").value_or("");
    const std::size_t at = status.find("VmHWM:");
    if (at == std::string::npos) return "0";
    // Skips the six characters of "VmHWM:"; strtol then passes over the blanks and stops at the
    // unit, so "VmHWM:    5120 kB" gives "5120".
    return std::to_string(std::strtol(status.c_str() + at + 6, nullptr, 10));
}

// Runs the tool with no terminal, so sudo can never prompt, with nothing open
// but its standard descriptors, and with a time limit.
[[noreturn]] void execTool(const SandboxSetup& setup, const std::string& report, int run) {
    // The report files are created and opened while still root; after the change to nobody the
    // descriptors stay usable although the files have mode 0600.
    writeFile(report + "/start." + std::to_string(run), peakResidentKiB(), 0600);
    // Besides dropping the terminal, this makes the run the leader of its own process group, which
    // is what runTool and waitFor address with kill(-pid).
    setsid();
    umask(setup.umask);
    const std::string suffix = "." + std::to_string(run);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((report + "/stdout" + suffix).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((report + "/stderr" + suffix).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The descriptors are moved to 0, 1 and 2 first, so that closing everything from 3 upwards
    // removes only the leftovers.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        close_range(3, ~0U, 0) != 0) {
        _exit(126);
    }
    // setuid has to be last, since after it the process may no longer change its groups or gid.
    if (setup.asNobody &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(126);
    }
    if (chdir("/") != 0) _exit(126);
    // Closed only after the redirection, so a test can start the tool without, say, descriptor 1.
    for (const int fd : setup.closedDescriptors) close(fd);
    // A pending alarm survives execve. It fires before the limits of 120 and 330 seconds in
    // runTool, so a run that does not block it ends with SIGALRM rather than SIGKILL.
    alarm(setup.underValgrind ? 300 : 100);
    const std::string tool = std::string(kRoot) + "/bin/sysctl-settings-check";
    std::vector<std::string> args = commandLine(setup, tool);
    std::vector<char*> argv;
    // argv and the environment hold bare pointers into these strings, which must stay alive and
    // unchanged until execve.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::string named =
        "SYSCTL_SETTINGS_CHECK=" + (setup.toolMissing ? std::string(kRoot) + "/bin/none" : tool);
    // The libraries it runs with: a test's own, and the fault's.
    std::string libraries;
    if (!setup.preload.empty()) libraries = std::string(kRoot) + "/bin/preload.so";
    if (!setup.fault.empty() && !setup.faultEverywhere) {
        // Entries are joined with a colon: with both set, the list is
        // "/run/sandbox/bin/preload.so:/run/sandbox/bin/fault.so".
        libraries += (libraries.empty() ? "" : ":") + std::string(kRoot) + "/bin/fault.so";
    }
#ifdef SYSCTL_ASAN_RUNTIME
    // An unreadable run's /proc/self/environ, where the sanitizer looks for
    // its options, is root's: its runtime must come first without them.
    std::string preload = "LD_PRELOAD=" SYSCTL_ASAN_RUNTIME ":" + libraries;
#else
    std::string preload = "LD_PRELOAD=" + libraries;
#endif
    // The sanitizers' runtime would otherwise insist on coming first.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    std::string fault = "SYSCTL_FAULT=" + setup.fault;
    std::vector<char*> environment = {path.data(), named.data()};
    // Without libraries LD_PRELOAD is left out altogether, so an ordinary run sees only PATH and
    // SYSCTL_SETTINGS_CHECK.
    if (!libraries.empty()) {
        environment.push_back(preload.data());
        environment.push_back(asan.data());
    }
    if (!setup.fault.empty() && !setup.faultEverywhere) environment.push_back(fault.data());
    environment.push_back(nullptr);
    execve(argv.front(), argv.data(), environment.data());
    _exit(127);
}

// Waits for one run and notes how it ended, how long it took and its peak
// memory.
// A run that holds its signals ignores its alarm: one that hangs past the
// limit is killed with its process group, and shows as killed.
void waitFor(pid_t pid, const timespec& start, const std::string& report, int run,
             int limitSeconds) {
    int waitStatus = 0;
    rusage usage{};
    for (int waited = 0; pid > 0;) {
        const pid_t ended = wait4(pid, &waitStatus, WNOHANG, &usage);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        // Each empty poll is followed by a sleep of a tenth of a second, so a limit of 120 allows
        // 1200 polls, or about two minutes. After the kill a blocking wait collects the status and
        // the usage.
        if (ended == 0 && ++waited > limitSeconds * 10) {
            kill(-pid, SIGKILL);
            while (wait4(pid, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
            }
            break;
        }
        if (ended == 0) usleep(100 * 1000);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::ostringstream result;
    // Exit status, signal, seconds and peak KiB, in the order readReport extracts them. A run
    // killed by SIGKILL starts with "-1 9". The nanosecond part may be negative: from 10.9 s to
    // 12.1 s is 2 - 0.8 = 1.2.
    result << (WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1) << ' '
           << (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0) << ' '
           << (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9 << ' '
           << usage.ru_maxrss;
    writeFile(report + "/status." + std::to_string(run), result.str(), 0600);
}

void runTool(const SandboxSetup& setup, const std::string& report) {
    const int etc = setup.holdEtcLock ? open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    // The lock belongs to this open descriptor, so it holds through all runs, until the close at
    // the end. The children closing their inherited copies does not release it.
    if (etc >= 0) flock(etc, LOCK_EX);
    std::vector<std::pair<pid_t, timespec>> started;
    const int limit = setup.underValgrind ? 330 : 120;
    for (int run = 0; run < setup.runs; ++run) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        const pid_t pid = fork();
        if (pid == 0) execTool(setup, report, run);
        // Only the first run is signalled. With concurrent runs the delay also holds back the
        // start of the second.
        if (run == 0 && setup.signal != 0) {
            usleep(static_cast<useconds_t>(setup.signalAfterMicroseconds));
            kill(-pid, setup.signal);
        }
        if (setup.concurrent) {
            started.emplace_back(pid, start);
        } else {
            waitFor(pid, start, report, run, limit);
        }
    }
    for (std::size_t run = 0; run < started.size(); ++run) {
        waitFor(started[run].first, started[run].second, report, static_cast<int>(run), limit);
    }
    if (etc >= 0) close(etc);
}

void writeSettingsReport(const std::string& report) {
    char link[PATH_MAX] = {};
    // readlink fails on anything but a link, so settings.link exists only when the settings are
    // one. The stat below follows the link and describes its target.
    if (readlink("/etc/sysctl.conf", link, sizeof link - 1) > 0) {
        writeFile(report + "/settings.link", link, 0600);
    }
    struct stat status {};
    if (stat("/etc/sysctl.conf", &status) == 0) {
        std::ostringstream meta;
        // The mode is written in decimal and read back the same way: 0644 appears as 420. Anything
        // that is neither a directory nor a regular file is only named "other", since opening a
        // FIFO to copy it would block.
        meta << (S_ISDIR(status.st_mode)   ? "dir"
                 : S_ISREG(status.st_mode) ? "file"
                                           : "other")
             << ' ' << (status.st_mode & 07777) << ' ' << status.st_uid << ' ' << status.st_gid;
        writeFile(report + "/settings.meta", meta.str(), 0600);
        // A sparse giant is reported by its metadata alone.
        if (S_ISREG(status.st_mode) && status.st_size < (off_t{1} << 30)) {
            copyFile("/etc/sysctl.conf", report + "/settings", 0600);
        }
    }
    std::ostringstream changes;
    // The upper layer holds only what was created, changed or deleted in /etc, which includes the
    // files the setup put there itself.
    const std::string upper = etcLayer() + "/upper";
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(upper, error)) {
        changes << std::filesystem::relative(entry.path(), upper).string() << '\n';
    }
    writeFile(report + "/etc.changes", changes.str(), 0600);
}

void writeReport(const std::string& report) {
    writeSettingsReport(report);
    struct stat status {};
    std::ostringstream listing;
    mkdir((report + "/tmp").c_str(), 0700);
    if (DIR* dir = opendir("/tmp")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == kFiller) continue;
            const std::string path = "/tmp/" + name;
            // lstat, so that a link is listed as itself and its target is recorded in a ".link"
            // file instead of being copied.
            if (lstat(path.c_str(), &status) != 0) continue;
            listing << name << ' ' << (status.st_mode & 07777) << '\n';
            if (S_ISREG(status.st_mode)) copyFile(path, report + "/tmp/" + name, 0600);
            char target[PATH_MAX] = {};
            if (S_ISLNK(status.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0) {
                writeFile(report + "/tmp/" + name + ".link", target, 0600);
            }
        }
        closedir(dir);
    }
    writeFile(report + "/tmp.list", listing.str(), 0600);
    copyFile(std::string(kRoot) + "/log/commands", report + "/commands", 0600);
    copyFile(std::string(kRoot) + "/log/notes", report + "/notes", 0600);
}

[[noreturn]] void runChild(const SandboxSetup& setup, const std::string& report) {
    Failure check;
    const char* tool = setup.macLaunch     ? SYSCTL_MAC_LAUNCH_TOOL
                       : setup.dynamicTool ? SYSCTL_DYNAMIC_TOOL
                                           : SYSCTL_TOOL;
    if (!buildSandbox(check, setup, tool)) {
        // The parent reads this message when the exit status is not 0.
        writeFile(report + "/unavailable", check.message, 0600);
        _exit(1);
    }
    runTool(setup, report);
    // runShell empties the command log, so the tool's commands are read before the inspect text
    // runs and are put back for writeReport.
    const std::string commands = readFile(std::string(kRoot) + "/log/commands").value_or("");
    runShell(setup.inspect);
    writeFile(std::string(kRoot) + "/log/commands", commands, 0666);
    writeReport(report);
    // _exit skips the destructors and exit handlers copied from the parent, which still needs its
    // report directory.
    _exit(0);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

SandboxRun readReport(const std::string& report, int runs) {
    SandboxRun run;
    for (int index = 0; index < runs; ++index) {
        const std::string suffix = "." + std::to_string(index);
        ToolRun tool;
        tool.output = readFile(report + "/stdout" + suffix).value_or("");
        tool.errorOutput = readFile(report + "/stderr" + suffix).value_or("");
        // With no status file only exitStatus is set, to -1; the later extractions fail and leave
        // the other fields as ToolRun initialises them.
        std::istringstream result(readFile(report + "/status" + suffix).value_or("-1"));
        result >> tool.exitStatus >> tool.signal >> tool.seconds >> tool.maxResidentKiB;
        std::istringstream start(readFile(report + "/start" + suffix).value_or("0"));
        start >> tool.startResidentKiB;
        run.runs.push_back(tool);
    }
    // The first run also fills the single-run fields, so setup.runs must be at least 1.
    run.output = run.runs.front().output;
    run.errorOutput = run.runs.front().errorOutput;
    run.exitStatus = run.runs.front().exitStatus;
    if (const auto meta = readFile(report + "/settings.meta")) {
        std::istringstream in(*meta);
        std::string kind;
        unsigned mode = 0;
        in >> kind >> mode >> run.settingsOwner >> run.settingsGroup;
        run.settingsMode = mode;
        run.settingsIsDirectory = kind == "dir";
        // Stays empty when no copy was made, as for a directory, a FIFO or a very large file,
        // which differs from a settings file with no content.
        run.settings = readFile(report + "/settings");
    }
    run.settingsLink = readFile(report + "/settings.link").value_or("");
    for (const std::string& line : lines(readFile(report + "/etc.changes").value_or(""))) {
        run.etcChanges.push_back(maskTempName(line));
    }
    // Directory iteration has no fixed order. Sorting after the masking also keeps the random part
    // of a name from affecting it.
    std::sort(run.etcChanges.begin(), run.etcChanges.end());
    run.notes = readFile(report + "/notes").value_or("");
    for (const std::string& line : lines(readFile(report + "/tmp.list").value_or(""))) {
        // The mode follows the last space, so a name may contain spaces: "a b 420" is the file "a
        // b" with mode 0644.
        const std::size_t space = line.rfind(' ');
        const std::string name = line.substr(0, space);
        // Keyed by the masked name, while the report's files are found by the real one. Names that
        // differ only in the masked part share one entry, and the later overwrites the earlier.
        TmpEntry& entry = run.tmp[maskTempName(name)];
        entry.mode = static_cast<mode_t>(std::stoul(line.substr(space + 1)));
        entry.content = readFile(report + "/tmp/" + name).value_or("");
        entry.linkTarget = readFile(report + "/tmp/" + name + ".link").value_or("");
    }
    for (const std::string& line : lines(readFile(report + "/commands").value_or(""))) {
        run.commands.push_back(maskTempName(line));
    }
    return run;
}

}  // namespace

// Tells a file that cannot be opened (nullopt) from an empty one (an empty string). Most callers
// turn the former into a default with value_or.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string maskTempName(const std::string& text) {
    // Compiled once, on first use. Both ".sysctl.conf.sysctl-settings-check.1234.aB3xY9" and the
    // form with a second number, "1234.7.aB3xY9", are masked. The lookahead demands exactly six
    // characters at the end, so a longer suffix stays as it is.
    static const std::regex temp(
        "\\.sysctl\\.conf\\.sysctl-settings-check\\.[0-9]+(\\.[0-9]+)?\\.[A-Za-z0-9]{6}(?![A-Za-z0-9])");
    return std::regex_replace(text, temp, ".sysctl.conf.sysctl-settings-check.PID.XXXXXX");
}

SandboxRun runInSandbox(const SandboxSetup& setup) {
    SandboxRun run;
    if (geteuid() != 0) {
        run.unavailable = "needs root to make mount namespaces";
        return run;
    }
    // Has to lie outside /run, /etc and /tmp: the child mounts over these, and files it wrote
    // there would not reach the parent.
    ScopedTempDir report(SYSCTL_TEST_WORK_DIR);
    if (!report.ok()) {
        run.unavailable = errnoText("report directory");
        return run;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) runChild(setup, report.path());
    int waitStatus = 0;
    while (pid > 0 && waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) {
        // The fallback text covers a failed fork and a child that ended without leaving a message.
        run.unavailable = readFile(report.file("unavailable")).value_or("sandbox process failed");
        return run;
    }
    return readReport(report.path(), setup.runs);
}
