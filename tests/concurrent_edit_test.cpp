// Another process saves the settings file while a run replaces it, as an
// editor saves: a new file renamed over the old one. Its edit is never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

// Shell text for a hook that saves the file, once or every time, at a step
// of the install.
std::string save(const std::string& edit, bool everyTime) {
    const std::string once = everyTime ? "" : "[ -e $log/saved ] || ";
    return once + "{\n: > $log/saved\n" + edit +
           "\n$log/../bin/real-mv /etc/.edit /etc/sysctl.conf\n}";
}

const std::string kAddLine =
    "cat /etc/sysctl.conf > /etc/.edit\necho kern.maxproc=2048 >> /etc/.edit";

struct EditCase {
    const char* name;
    std::string step;  // before which the file is saved
    std::optional<std::string> before;
    std::string save;
    bool everyTime;
    std::string output;
    std::optional<std::string> after;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class ConcurrentEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(ConcurrentEditTest, IsKept) {
    const EditCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = c.before;
    injectFault(setup, c.step + "=hook");
    setup.hook = save(c.save, c.everyTime);
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

// An administrator's file that appeared during a creation, merged.
const std::string kMine =
    "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\nkern.sysv.shmseg=128\n# mine\n";

const std::string kKeptChanging =
    "Quorvane, sysctl.conf edit: Error writeSysCtlConf: /etc/sysctl.conf kept changing while it "
    "was replaced; it was left as it is\n";

INSTANTIATE_TEST_SUITE_P(
    Saves, ConcurrentEditTest,
    testing::Values(
        EditCase{"LineAdded", "open", kNeedsShmseg, kAddLine, false, "1",
                 kNeedsShmsegRewritten + "kern.maxproc=2048\n"},
        EditCase{
            "MadeCompliant", "open", kNeedsShmseg,
            "printf 'kern.sysv.shmseg=128\\n' > /etc/.edit\ncat /etc/sysctl.conf >> /etc/.edit",
            false, "0", "kern.sysv.shmseg=128\n" + kNeedsShmseg},
        EditCase{"FileAppearedDuringCreation", "open", std::nullopt,
                 "printf 'kern.sysv.shmseg=128\\n# mine\\n' > /etc/.edit", false, "1", kMine},
        // Between the last check for a file and the step that puts the new
        // one in place.
        EditCase{"FileAppearedAsTheCreationLinks", "link", std::nullopt,
                 "printf 'kern.sysv.shmseg=128\\n# mine\\n' > /etc/.edit", false, "1", kMine},
        EditCase{"KeptChanging", "open", kNeedsShmseg, kAddLine, true, kKeptChanging,
                 [] {
                     std::string saved = kNeedsShmseg;
                     for (int save = 0; save < 4; ++save) saved += "kern.maxproc=2048\n";
                     return saved;
                 }()}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// A save that leaves the file readable by root alone, in a root run for a
// user who could not read the file: the next pass makes it readable again,
// as the first pass did, with no second prompt.
TEST(ConcurrentEditTest, ProtectedSaveIsMadeReadableOnTheNextPass) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0600;
    setup.asNobody = true;
    setup.sudoRights = true;
    INJECT_FAULT_EVERYWHERE(setup, "open=hook");
    setup.hook = save(kAddLine + "\n$log/../bin/real-chmod 600 /etc/.edit", false);
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "errno = EACCES reading file, elevating privileges\n1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten + "kern.maxproc=2048\n");
    EXPECT_EQ(run.settingsMode, 0644u);
    EXPECT_EQ(run.commands, std::vector<std::string>{kAskedForRights + " --make-readable"})
        << "asked once";
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

}  // namespace

namespace {

// Another root writer saves right after the rename: the run's file is gone
// from the path, so the run starts a new pass over the writer's file rather
// than report a file it no longer holds.
TEST(RenamedOverTest, AFileSavedRightAfterTheRenameIsReadAgain) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    injectFault(setup, "rename=hook-after");
    setup.hook =
        "[ -e $log/saved ] && exit 0\n: > $log/saved\n"
        "printf '# saved by root\\nkern.sysv.shmseg=8\\n' > /etc/.edit\n"
        "$log/../bin/real-mv /etc/.edit /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kMinimums + "# saved by root\n");
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    EXPECT_EQ(run.errorOutput,
              "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
              "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
              "kern.sysv.shmseg: 8 -> 64\n")
        << "a second pass, which alone put its file in place";
}

}  // namespace
