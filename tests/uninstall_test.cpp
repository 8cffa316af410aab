// The uninstaller the package ships, run as root in the Mac sandbox (see
// tests/macos/sandbox) against a volume of the sandbox's own and a receipt
// that pkgutil's stand-in reads: it removes the package's own files that
// the receipt lists, nothing shared, nothing through a link, and nothing on
// a volume it cannot trust.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mac_sandbox.h"
#include "sandbox.h"

namespace {

const std::string kSource = SYSCTL_SOURCE_DIR;
const std::string kVolume = "/Volumes/Mac";
const std::string kId = "com.quorvane.pkg.sysctl-settings-check";

// The receipt of volume, listing the package's files and the shared
// directories, as pkgutil --files does, and, as a trap, /etc/sysctl.conf.
std::string receipt(const std::string& volume, const std::string& extra = "") {
    std::string name = volume == "/" ? "" : volume;
    for (char& c : name) c = c == '/' ? '_' : c;
    return "mkdir -p /run/mac/state/receipts" + name +
           "\nprintf '%s\\n' Library "
           "Library/LaunchDaemons Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist "
           "usr usr/local usr/local/quorvane usr/local/quorvane/bin usr/local/quorvane/log "
           "usr/local/quorvane/bin/sysctl-settings-check "
           "usr/local/quorvane/bin/uninstall-sysctl-settings-check usr/local/quorvane/share "
           "usr/local/quorvane/share/man usr/local/quorvane/share/man/man8 "
           "usr/local/quorvane/share/man/man8/sysctl-settings-check.8 etc etc/sysctl.conf " +
           extra + " > /run/mac/state/receipts" + name + "/" + kId + "\n";
}

// What the package put on volume, and another package's page beside ours.
std::string installed(const std::string& volume) {
    const std::string v = volume == "/" ? "" : volume;
    return "v=" + v +
           "\nmkdir -p $v/Library/LaunchDaemons $v/Library/Logs $v/usr/local/quorvane/bin "
           "$v/usr/local/quorvane/log "
           "$v/usr/local/quorvane/share/man/man8 $v/usr/local/share/man/man8 $v/etc\n"
           "for f in Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist "
           "usr/local/quorvane/bin/sysctl-settings-check "
           "usr/local/quorvane/bin/uninstall-sysctl-settings-check "
           "usr/local/quorvane/share/man/man8/sysctl-settings-check.8 "
           "usr/local/quorvane/log/sysctl-settings-check.log "
           "usr/local/quorvane/log/sysctl-settings-check-status.plist "
           "usr/local/share/man/man8/other.8 etc/sysctl.conf; do echo x > $v/$f; done\n";
}

// The checkout may be where another user cannot reach it (a clone in
// /root): the uninstaller runs from a copy of its own.
const std::string kUninstallerCopy = "/run/mac/tool/uninstall-sysctl-settings-check";
const std::string kCopyUninstaller = "mkdir -p /run/mac/tool\ninstall -m 0755 " + kSource +
                                     "/packaging/macos/uninstall-sysctl-settings-check " +
                                     kUninstallerCopy + "\n";
const std::string kUninstall = "sh " + kUninstallerCopy;

struct Ran {
    int status = -1;
    std::string output;              // the uninstaller's standard output and error
    std::string left;                // what is left on the volume, one path a line
    std::vector<std::string> calls;  // of pkgutil and launchctl
};

// Runs call after prepare, and lists what is left on volume and the calls
// of pkgutil and launchctl.
Ran uninstall(const std::string& prepare, const std::string& call, const std::string& volume) {
    const MacRun run =
        runAsMac(kCopyUninstaller + prepare, call +
                                                 " > /tmp/said 2>&1\ns=$?\ncat /tmp/said\n"
                                                 "echo '--- left'\ncd " +
                                                 volume + " && find . | LC_ALL=C sort\nexit $s");
    Ran ran;
    ran.status = run.status;
    const std::size_t left = run.output.rfind("--- left\n");
    ran.output = run.output.substr(0, left);
    if (left != std::string::npos) ran.left = run.output.substr(left + 9);
    for (const std::string& line : run.log) {
        if (line.rfind("pkgutil", 0) == 0 || line.rfind("launchctl", 0) == 0) {
            ran.calls.push_back(line);
        }
    }
    return ran;
}

const std::string kRemoved = "remove " + kVolume +
                             "/Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/bin/sysctl-settings-check\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/bin/uninstall-sysctl-settings-check\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/share/man/man8/sysctl-settings-check.8\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/log/sysctl-settings-check.log\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/log/sysctl-settings-check-status.plist\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/share/man/man8 if empty\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/share/man if empty\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/share if empty\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/bin if empty\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane/log if empty\n"
                             "remove " +
                             kVolume +
                             "/usr/local/quorvane if empty\n"
                             "forget " +
                             kId + "\n";

const std::string kShared =
    ".\n./Library\n./Library/LaunchDaemons\n./Library/Logs\n./etc\n./etc/sysctl.conf\n./usr\n"
    "./usr/local\n./usr/local/share\n./usr/local/share/man\n./usr/local/share/man/man8\n"
    "./usr/local/share/man/man8/other.8\n";

const std::string kEverything =
    ".\n./Library\n./Library/LaunchDaemons\n"
    "./Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n./Library/Logs\n"
    "./etc\n./etc/sysctl.conf\n./usr\n./usr/local\n"
    "./usr/local/quorvane\n./usr/local/quorvane/bin\n"
    "./usr/local/quorvane/bin/sysctl-settings-check\n"
    "./usr/local/quorvane/bin/uninstall-sysctl-settings-check\n./usr/local/quorvane/log\n"
    "./usr/local/quorvane/log/sysctl-settings-check-status.plist\n"
    "./usr/local/quorvane/log/sysctl-settings-check.log\n./usr/local/quorvane/share\n"
    "./usr/local/quorvane/share/man\n./usr/local/quorvane/share/man/man8\n"
    "./usr/local/quorvane/share/man/man8/sysctl-settings-check.8\n./usr/local/share\n"
    "./usr/local/share/man\n./usr/local/share/man/man8\n./usr/local/share/man/man8/other.8\n";

// Every file of the package that the receipt lists goes, and the tool's own
// directories; the shared directories, another package's page and
// /etc/sysctl.conf stay.
TEST(UninstallerTest, RemovesThePackagesFilesAndNothingShared) {
    SKIP_UNLESS_ROOT();
    const Ran ran = uninstall(installed(kVolume) + receipt(kVolume),
                              kUninstall + " --volume " + kVolume, kVolume);
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.output, kRemoved + "Forgot package '" + kId + "' on '" + kVolume + "'.\n");
    EXPECT_EQ(ran.left, kShared);
    EXPECT_EQ(ran.calls,
              (std::vector<std::string>{"pkgutil --volume " + kVolume + " --files " + kId,
                                        "pkgutil --volume " + kVolume + " --forget " + kId}));
}

TEST(UninstallerTest, ListsWhatItWouldRemoveAndRemovesNothing) {
    SKIP_UNLESS_ROOT();
    for (const std::string& as : {std::string(""), std::string("setpriv --reuid=65534 "
                                                               "--regid=65534 --clear-groups ")}) {
        const Ran ran = uninstall(installed(kVolume) + receipt(kVolume),
                                  as + kUninstall + " -n --volume " + kVolume, kVolume);
        SCOPED_TRACE(ran.output);
        EXPECT_EQ(ran.status, 0) << as;
        EXPECT_EQ(ran.output, kRemoved) << as;
        EXPECT_EQ(ran.left, kEverything) << as;
    }
}

TEST(UninstallerTest, NeedsRootToRemove) {
    SKIP_UNLESS_ROOT();
    const Ran ran = uninstall(
        installed(kVolume) + receipt(kVolume),
        "setpriv --reuid=65534 --regid=65534 --clear-groups " + kUninstall + " --volume " + kVolume,
        kVolume);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "uninstall-sysctl-settings-check needs root; try sudo, or -n to list\n");
    EXPECT_EQ(ran.left, kEverything);
}

// A volume another user prepared, or whose receipt names paths outside it:
// nothing but the package's own files is ever removed, and a volume that is
// not root's, or ignores owners, is refused whole.
TEST(UninstallerTest, TrustsNeitherTheReceiptNorTheVolume) {
    SKIP_UNLESS_ROOT();
    const std::string victims =
        "echo keep > /etc/precious.conf\nmkdir -p /etc/sudoers.d\necho keep > "
        "/etc/sudoers.d/README\nln -s / " +
        kVolume + "/x\n";
    const Ran hostile = uninstall(
        installed(kVolume) + victims +
            receipt(kVolume, "x x/etc x/etc/precious.conf ../../etc/sudoers.d/README"),
        kUninstall + " --volume " + kVolume + "\ncat /etc/precious.conf /etc/sudoers.d/README",
        kVolume);
    SCOPED_TRACE(hostile.output);
    EXPECT_EQ(hostile.status, 0);
    EXPECT_TRUE(hostile.output.ends_with("keep\nkeep\n"));

    const struct {
        const char* what;
        std::string prepare;
        std::string said;
    } refused[] = {
        {"not root's", "chown 65534 " + kVolume + "\n", kVolume + " is not root's"},
        {"owners ignored",
         "echo '/dev/disk4s1 on " + kVolume +
             " (apfs, local, nodev, nosuid, journaled, noowners)' > /run/mac/state/mounts\n",
         kVolume + " is mounted with owners ignored"},
    };
    for (const auto& c : refused) {
        const Ran ran = uninstall(installed(kVolume) + receipt(kVolume) + c.prepare,
                                  kUninstall + " --volume " + kVolume, kVolume);
        EXPECT_EQ(ran.status, 1) << c.what;
        EXPECT_EQ(ran.output,
                  "uninstall-sysctl-settings-check: " + c.said + "; nothing was removed\n")
            << c.what;
        EXPECT_EQ(ran.left, kEverything) << c.what;
    }
}

// With no receipt left, the daemon is still booted out; here nothing of the
// package's is on the volume, and nothing is left.
TEST(UninstallerTest, BootsOutTheDaemonWithNoReceipt) {
    SKIP_UNLESS_ROOT();
    const Ran ran = uninstall(
        "mkdir -p /run/mac/state/launchd/loaded\n"
        "echo 0 > /run/mac/state/launchd/loaded/com.quorvane.sysctl-settings-check\n",
        kUninstall + "\nlaunchctl print system/com.quorvane.sysctl-settings-check || true", "/tmp");
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.output,
              "boot out system/com.quorvane.sysctl-settings-check\n"
              "clear the launchctl override of system/com.quorvane.sysctl-settings-check\n"
              "no receipt of " +
                  kId +
                  " on /; removing its known files\nCould not find service "
                  "\"com.quorvane.sysctl-settings-check\" in domain for system\n");
    EXPECT_EQ(ran.calls, (std::vector<std::string>{
                             "launchctl bootout system/com.quorvane.sysctl-settings-check",
                             "launchctl enable system/com.quorvane.sysctl-settings-check",
                             "pkgutil --volume / --files " + kId,
                             "launchctl print system/com.quorvane.sysctl-settings-check"}));
}

// An administrator switched the daemon off (launchctl disable), then removed
// and reinstalled the package, the usual mend: the uninstall took the
// switch with it, so the reinstall loads the daemon.
TEST(UninstallerTest, AReinstallLoadsTheDaemonADisableHadKeptOff) {
    SKIP_UNLESS_ROOT();
    const std::string state = "/run/mac/state/launchd";
    const Ran ran = uninstall(
        "mkdir -p " + state + "/loaded " + state + "/disabled\n: > " + state +
            "/disabled/com.quorvane.sysctl-settings-check\n",
        kUninstall +
            " >/dev/null 2>&1\nmkdir -p /usr/local/quorvane/bin\n"
            "install -m 0755 /dev/null /usr/local/quorvane/bin/sysctl-settings-check\ncp " +
            kSource +
            "/packaging/macos/com.quorvane.sysctl-settings-check.plist /Library/LaunchDaemons/\n"
            "echo 0 > " +
            state + "/busy-seconds\nsh " + kSource +
            "/packaging/macos/postinstall /tmp/x.pkg / / / >/dev/null 2>&1\n"
            "launchctl print system/com.quorvane.sysctl-settings-check >/dev/null && echo loaded",
        "/tmp");
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.output, "loaded\n");
}

// After pkgutil --forget, a common way to force a reinstall, no receipt is
// left: the package's own known files go all the same, under the same
// checks, and what could not go is said, and fails the removal.
TEST(UninstallerTest, RemovesWhatIsOursWithNoReceipt) {
    SKIP_UNLESS_ROOT();
    const Ran ran = uninstall(installed(kVolume), kUninstall + " --volume " + kVolume, kVolume);
    SCOPED_TRACE(ran.output);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.left, kShared);

    const Ran kept = uninstall(
        installed(kVolume) + "chmod 777 " + kVolume + "/usr/local/quorvane/share/man/man8\n",
        kUninstall + " --volume " + kVolume, kVolume);
    SCOPED_TRACE(kept.output);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.output.find("left " + kVolume +
                               "/usr/local/quorvane/share/man/man8/sysctl-settings-check.8\n"),
              std::string::npos);
}

// A volume named with a trailing "/", or by a directory below its mount
// point, is judged by the mount point's flags.
TEST(UninstallerTest, JudgesTheVolumeByItsMountPoint) {
    SKIP_UNLESS_ROOT();
    const std::string noOwners = "echo '/dev/disk4s1 on " + kVolume +
                                 " (apfs, local, nodev, nosuid, journaled, noowners)' > "
                                 "/run/mac/state/mounts\n";
    for (const std::string& named : {kVolume + "/", kVolume + "/usr"}) {
        const Ran ran = uninstall(installed(kVolume) + receipt(kVolume) + noOwners,
                                  kUninstall + " --volume " + named, kVolume);
        EXPECT_EQ(ran.status, 1) << named;
        EXPECT_EQ(ran.output, "uninstall-sysctl-settings-check: " + named +
                                  " is mounted with owners ignored; nothing was removed\n")
            << named;
        EXPECT_EQ(ran.left, kEverything) << named;
    }
}

}  // namespace
