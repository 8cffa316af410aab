// The uninstaller the package ships, run as root in the sandbox against a
// volume of the sandbox's own and a receipt of ours: pkgutil and launchctl
// are stand-ins that print the receipt and note what they are asked.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

const std::string kVolume = "/run/sandbox/vol";

// The receipt lists the shared directories too, as pkgutil --files does,
// and, as a trap, /etc/sysctl.conf.
const std::string kPrepare =
    "v=" + kVolume +
    "\n"
    "mkdir -p $v/Library/LaunchDaemons $v/usr/local/quorvane/bin $v/usr/local/share/man/man8 "
    "$v/etc /run/sandbox/fake\n"
    "for f in Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist "
    "usr/local/quorvane/bin/sysctl-settings-check "
    "usr/local/quorvane/bin/uninstall-sysctl-settings-check "
    "usr/local/share/man/man8/sysctl-settings-check.8 usr/local/share/man/man8/other.8 "
    "etc/sysctl.conf; do echo x > $v/$f; done\n"
    "cat > /run/sandbox/fake/pkgutil <<'EOF'\n"
    "#!/bin/sh\n"
    "echo \"pkgutil $*\" >> /run/sandbox/log/notes\n"
    "case $* in *--files*) printf '%s\\n' Library Library/LaunchDaemons "
    "Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist usr usr/local "
    "usr/local/quorvane usr/local/quorvane/bin usr/local/quorvane/bin/sysctl-settings-check "
    "usr/local/quorvane/bin/uninstall-sysctl-settings-check usr/local/share usr/local/share/man "
    "usr/local/share/man/man8 usr/local/share/man/man8/sysctl-settings-check.8 etc "
    "etc/sysctl.conf ;; esac\n"
    "EOF\n"
    "chmod 755 /run/sandbox/fake/pkgutil\n"
    // The checkout may lie where nobody cannot read.
    "cp " SYSCTL_SOURCE_DIR
    "/packaging/macos/uninstall-sysctl-settings-check /run/sandbox/fake/\n"
    "chmod 755 /run/sandbox/fake/uninstall-sysctl-settings-check\n";

const std::string kScript =
    "export SYSCTL_UNINSTALL_PKGUTIL=/run/sandbox/fake/pkgutil\n"
    "exec /bin/sh /run/sandbox/fake/uninstall-sysctl-settings-check \"$@\" "
    "--volume " +
    kVolume;

const std::string kInspect = "cd " + kVolume + " && find . | LC_ALL=C sort >> \"$log/notes\"";

const std::string kSaid = "remove " + kVolume +
                          "/Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n"
                          "remove " +
                          kVolume +
                          "/usr/local/quorvane/bin/sysctl-settings-check\n"
                          "remove " +
                          kVolume +
                          "/usr/local/quorvane/bin/uninstall-sysctl-settings-check\n"
                          "remove " +
                          kVolume +
                          "/usr/local/share/man/man8/sysctl-settings-check.8\n"
                          "remove " +
                          kVolume +
                          "/usr/local/quorvane/bin if empty\n"
                          "remove " +
                          kVolume +
                          "/usr/local/quorvane if empty\n"
                          "forget com.quorvane.pkg.sysctl-settings-check\n";

const std::string kEverything =
    ".\n./Library\n./Library/LaunchDaemons\n"
    "./Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n./etc\n"
    "./etc/sysctl.conf\n./usr\n./usr/local\n./usr/local/quorvane\n./usr/local/quorvane/bin\n"
    "./usr/local/quorvane/bin/sysctl-settings-check\n"
    "./usr/local/quorvane/bin/uninstall-sysctl-settings-check\n./usr/local/share\n"
    "./usr/local/share/man\n./usr/local/share/man/man8\n./usr/local/share/man/man8/other.8\n"
    "./usr/local/share/man/man8/sysctl-settings-check.8\n";

// Every file of the receipt goes, and the tool's own directory; the shared
// directories, another package's page and /etc/sysctl.conf stay.
TEST(UninstallerTest, RemovesTheReceiptsFilesAndNothingShared) {
    SandboxSetup setup;
    setup.prepare = kPrepare;
    setup.scriptText = kScript;
    setup.inspect = kInspect;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(run.errorOutput);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, kSaid);
    EXPECT_EQ(
        run.notes,
        "pkgutil --volume " + kVolume +
            " --files com.quorvane.pkg.sysctl-settings-check\n"
            "pkgutil --volume " +
            kVolume +
            " --forget com.quorvane.pkg.sysctl-settings-check\n"
            ".\n./Library\n./Library/LaunchDaemons\n./etc\n./etc/sysctl.conf\n./usr\n"
            "./usr/local\n./usr/local/share\n./usr/local/share/man\n./usr/local/share/man/man8\n"
            "./usr/local/share/man/man8/other.8\n");
}

TEST(UninstallerTest, ListsWhatItWouldRemoveAndRemovesNothing) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.prepare = kPrepare;
        setup.scriptText = kScript;
        setup.inspect = kInspect;
        setup.arguments = {"-n"};
        setup.asNobody = asNobody;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(run.errorOutput);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, kSaid);
        EXPECT_EQ(run.notes, "pkgutil --volume " + kVolume +
                                 " --files com.quorvane.pkg.sysctl-settings-check\n" + kEverything);
    }
}

TEST(UninstallerTest, NeedsRootToRemove) {
    SandboxSetup setup;
    setup.prepare = kPrepare;
    setup.scriptText = kScript;
    setup.inspect = kInspect;
    setup.asNobody = true;
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errorOutput,
              "uninstall-sysctl-settings-check needs root; try sudo, or -n to list\n");
    EXPECT_EQ(run.notes, kEverything);
}

}  // namespace
