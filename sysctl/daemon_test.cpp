#include "daemon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "program.h"
#include "scoped_temp_dir.h"

namespace {

// What Python's plistlib reads of the daemon's status: each key's value, one
// a line, dictionaries and arrays in order.
const std::string kRead = R"(import plistlib, sys
with open(sys.argv[1], 'rb') as f: top = plistlib.load(f)
for key, value in top.items():
    if key == 'Time': value = value.isoformat()
    print(key, value)
)";

// The status is a property list that any reader takes whole, whatever a
// profile's note holds: markup, ampersands and bytes that are not ASCII.
TEST(DaemonStatusTest, IsAPropertyListWhateverTheNotesHold) {
    fillDefaults();
    Profile profile;
    profile.minimums = {{"kern.sysv.shmseg", 128}};
    profile.enforceAtBoot = false;
    profile.notes = "profile: '<key>&amp;' is not a key the tool reads; ignored\nbyte \xff\x01\n";
    DaemonRun run;
    run.exitStatus = 2;
    run.time = 1766059200;  // 2025-12-18T12:00:00Z
    run.runningValues = {{"kern.sysv.shmmax", 4194304}};
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("status.plist")) << daemonStatus(run, profile);
    std::string output;
    ASSERT_EQ(runProgram({"python3", "-c", kRead, dir.file("status.plist")}, &output), 0) << output;
    fillDefaults();
    EXPECT_EQ(output,
              "EnforceAtBoot False\nExitStatus 2\nFileValues {}\nMinimumSources "
              "{'kern.sysv.shmall': 'built-in', 'kern.sysv.shmmax': 'built-in', "
              "'kern.sysv.shmmin': 'built-in', 'kern.sysv.shmmni': 'built-in', "
              "'kern.sysv.shmseg': 'profile'}\nMinimums {'kern.sysv.shmall': 65536, "
              "'kern.sysv.shmmax': 33554432, 'kern.sysv.shmmin': 1, 'kern.sysv.shmmni': 256, "
              "'kern.sysv.shmseg': 128}\nMinimumsInEffect kern.sysv.shmall 65536 (built-in), "
              "kern.sysv.shmmax 33554432 (built-in), kern.sysv.shmmin 1 (built-in), "
              "kern.sysv.shmmni 256 (built-in), kern.sysv.shmseg 128 (profile)\nProfileNotes "
              "[\"profile: '<key>&amp;' is not a key the tool reads; ignored\", "
              "'byte \\\\xff\\\\x01']\nRunningValues {'kern.sysv.shmmax': 4194304}\n"
              "Time 2025-12-18T12:00:00\nVersion " SYSCTL_VERSION "\n");
}

}  // namespace
