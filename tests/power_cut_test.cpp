// A power cut during a run or after it: the test's /etc is an ext4 file
// system on a loop device, mounted with noauto_da_alloc (so nothing but what
// was flushed survives, as POSIX promises), and cut off the way a power cut
// cuts it: shut down without flushing its journal, unmounted, mounted again.
// The file must then be the old one or the new one, and the new one whenever
// the run printed 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "scoped_temp_dir.h"
#include "settings_samples.h"

namespace {

// ext4's shutdown call, and its flag for dropping what the journal holds.
constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kNoLogFlush = 0x2;
constexpr const char* kDisk = "/run/power-cut";
constexpr const char* kMountOptions = "noauto_da_alloc";
// What the tools the tool runs need of /etc.
const char* const kEtcFiles[] = {"passwd", "group", "nsswitch.conf", "ld.so.cache"};

bool writeFile(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const bool flushed = fsync(fd) == 0;
    return close(fd) == 0 && written && flushed;
}

// Runs a program; returns its standard output, or nothing when it failed.
std::optional<std::string> runProgram(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

dev_t deviceOf(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 ? status.st_dev : 0;
}

struct Step {
    std::string failure;
    bool operator()(bool ok, const std::string& what) {
        if (!ok && failure.empty()) failure = what + ": " + std::strerror(errno);
        return ok;
    }
};

// The shutdown call stops whatever file system it reaches: on the machine's
// own disk it would stop the machine. It goes only to the loop device's.
bool cut(Step& step, dev_t disk) {
    const int fd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!step(fd >= 0, "open /etc")) return false;
    struct stat status {};
    std::uint32_t flags = kNoLogFlush;
    const bool ours = fstat(fd, &status) == 0 && status.st_dev == disk;
    const bool done = ours && ioctl(fd, kShutdown, &flags) == 0;
    close(fd);
    errno = ours ? errno : EXDEV;
    return step(ours, "/etc is not the loop device's") && step(done, "shutdown");
}

bool mountDisk(Step& step, const std::string& device) {
    return step(mount(device.c_str(), kDisk, "ext4", 0, kMountOptions) == 0, "mount " + device);
}

// The old file and what the tools need, on the disk and flushed.
bool prepareDisk(Step& step, const std::string& before) {
    for (const char* name : kEtcFiles) {
        const std::string path = std::string("/etc/") + name;
        const std::optional<std::string> content = readFile(path);
        if (content && !step(writeFile(std::string(kDisk) + "/" + name, *content), path)) {
            return false;
        }
    }
    const int fd = open(kDisk, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0) close(fd);
    return step(writeFile(std::string(kDisk) + "/sysctl.conf", before), "old file") &&
           step(synced, "syncfs");
}

// /etc becomes the disk and /tmp a tmpfs, each checked before the run.
bool coverEtcAndTmp(Step& step, dev_t disk) {
    const dev_t machinesTmp = deviceOf("/tmp");
    struct statfs tmp {};
    if (!step(mount(kDisk, "/etc", nullptr, MS_BIND, nullptr) == 0, "bind /etc") ||
        !step(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "mount /tmp")) {
        return false;
    }
    errno = EXDEV;
    return step(deviceOf("/etc") == disk, "/etc is not the loop device's") &&
           step(deviceOf("/tmp") != machinesTmp && statfs("/tmp", &tmp) == 0 &&
                    tmp.f_type == TMPFS_MAGIC,
                "/tmp is not the test's own");
}

pid_t startTool(const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 || chdir("/") != 0) _exit(126);
        char* const argv[] = {const_cast<char*>(SYSCTL_TOOL), nullptr};
        char path[] = "PATH=/usr/bin:/bin";
        char* const environment[] = {path, nullptr};
        execve(argv[0], argv, environment);
        _exit(127);
    }
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CutCase {
    bool duringRun;
    int delayMs;  // after the start of the run, or after its end
};

// In a mount namespace of its own: runs the tool, cuts, mounts the disk
// again, and leaves in report the run's output and exit status and the file.
[[noreturn]] void cutChild(const std::string& device, dev_t disk, const std::string& before,
                           const CutCase& c, const std::string& report) {
    Step step;
    const bool ready =
        step(unshare(CLONE_NEWNS) == 0, "unshare") &&
        step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make private") &&
        step(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "mount /run") &&
        step(mkdir(kDisk, 0755) == 0, "mkdir") && mountDisk(step, device) &&
        step(deviceOf(kDisk) == disk, "the disk is not the loop device") &&
        prepareDisk(step, before) && coverEtcAndTmp(step, disk);
    if (!ready) {
        writeFile(report + "/unavailable", step.failure);
        _exit(1);
    }
    const pid_t tool = startTool(report + "/output");
    int exitStatus = -1;
    if (!c.duringRun) exitStatus = waitForExit(tool);
    usleep(static_cast<useconds_t>(c.delayMs) * 1000);
    const bool wasCut = cut(step, disk);
    if (c.duringRun) exitStatus = waitForExit(tool);
    const bool remounted = step(umount("/tmp") == 0, "umount /tmp") &&
                           step(umount("/etc") == 0, "umount /etc") &&
                           step(umount(kDisk) == 0, "umount disk") && mountDisk(step, device);
    if (!wasCut || !remounted) {
        writeFile(report + "/unavailable", step.failure);
        _exit(1);
    }
    writeFile(report + "/status", std::to_string(exitStatus));
    if (const auto settings = readFile(std::string(kDisk) + "/sysctl.conf")) {
        writeFile(report + "/settings", *settings);
    }
    umount(kDisk);
    _exit(0);
}

std::string describeFile(const std::optional<std::string>& file, const std::string& before,
                         const std::string& after) {
    if (!file) return "no file";
    if (*file == before) return "old";
    if (*file == after) return "new";
    return file->empty() ? "empty file, 0 bytes" : std::to_string(file->size()) + " other bytes";
}

class PowerCutTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) SKIP_OR_FAIL_IN_CI("needs root for loop devices and mounts");
        ASSERT_TRUE(work_.ok());
        const std::string image = work_.file("disk.img");
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        close(fd);
        ASSERT_TRUE(runProgram({"/sbin/mkfs.ext4", "-q", "-F", image})) << "mkfs.ext4";
        const auto device = runProgram({"/sbin/losetup", "--find", "--show", image});
        if (!device) SKIP_OR_FAIL_IN_CI("no loop device can be had (losetup --find failed)");
        device_ = device->substr(0, device->find('\n'));
        struct stat status {};
        ASSERT_EQ(stat(device_.c_str(), &status), 0);
        ASSERT_TRUE(S_ISBLK(status.st_mode));
        disk_ = status.st_rdev;
    }
    void TearDown() override {
        if (!device_.empty()) runProgram({"/sbin/losetup", "-d", device_});
    }

    // Cuts a run that rewrites a file needing a change; checks and returns
    // what came back.
    std::string cutRun(const CutCase& c) {
        std::string padding;
        while (padding.size() < 4096) padding += "# " + std::string(60, 'x') + "\n";
        const std::string before = kNeedsShmseg + padding;
        const std::string after = kNeedsShmsegRewritten + padding;
        ScopedTempDir report(SYSCTL_TEST_WORK_DIR);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) cutChild(device_, disk_, before, c, report.path());
        waitForExit(pid);
        if (const auto why = readFile(report.file("unavailable"))) {
            ADD_FAILURE() << "power cut not done: " << *why;
            return "";
        }
        const std::string output = readFile(report.file("output")).value_or("");
        const std::optional<std::string> settings = readFile(report.file("settings"));
        const std::string found = describeFile(settings, before, after);
        EXPECT_TRUE(found == "old" || found == "new") << found;
        if (output == "1") {
            EXPECT_EQ(found, "new") << "the run printed 1";
        }
        std::cout << "cut " << (c.duringRun ? "during the run, " : "after the run, ") << c.delayMs
                  << " ms: printed [" << output << "], exit "
                  << readFile(report.file("status")).value_or("?") << ", file: " << found << "\n";
        return found;
    }

private:
    ScopedTempDir work_{SYSCTL_TEST_WORK_DIR};
    std::string device_;
    dev_t disk_ = 0;
};

TEST_F(PowerCutTest, DuringTheRunLeavesTheOldOrTheNewFile) {
    for (const int ms : {1, 2, 3, 5, 7, 10, 15, 20, 30, 45, 60, 80}) {
        SCOPED_TRACE("cut " + std::to_string(ms) + " ms into the run");
        cutRun({true, ms});
    }
}

class PowerCutAfterTest : public PowerCutTest, public testing::WithParamInterface<int> {};

TEST_P(PowerCutAfterTest, KeepsTheNewFileOnceReported) {
    EXPECT_EQ(cutRun({false, GetParam()}), "new");
}

INSTANTIATE_TEST_SUITE_P(Delays, PowerCutAfterTest,
                         testing::Values(0, 1000, 3000, 6000, 10000, 20000),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "ms";
                         });

}  // namespace
