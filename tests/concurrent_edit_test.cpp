// Another process saves the settings file while a run replaces it, as an
// editor saves: a new file renamed over the old one. Its edit is never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

// Shell text for a stand-in of a tool that saves the file, once or every
// time, before it runs.
std::string saveBeforeCopying(const std::string& save, bool everyTime) {
    const std::string once = everyTime ? "" : "[ -e $log/saved ] || ";
    return once + "{\n: > $log/saved\n" + save +
           "\n$log/../bin/real-mv /etc/.edit /etc/sysctl.conf\n}\nexec \"$real\" \"$@\"";
}

const std::string kAddLine =
    "cat /etc/sysctl.conf > /etc/.edit\necho kern.maxproc=2048 >> /etc/.edit";

struct EditCase {
    const char* name;
    std::vector<std::string> tools;  // that save the file first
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
    for (const std::string& tool : c.tools) {
        setup.toolBodies[tool] = saveBeforeCopying(c.save, c.everyTime);
    }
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
        EditCase{"LineAdded",
                 {"dd"},
                 kNeedsShmseg,
                 kAddLine,
                 false,
                 "1",
                 kNeedsShmsegRewritten + "kern.maxproc=2048\n"},
        EditCase{
            "MadeCompliant",
            {"dd"},
            kNeedsShmseg,
            "printf 'kern.sysv.shmseg=128\\n' > /etc/.edit\ncat /etc/sysctl.conf >> /etc/.edit",
            false,
            "0",
            "kern.sysv.shmseg=128\n" + kNeedsShmseg},
        EditCase{"FileAppearedDuringCreation",
                 {"dd"},
                 std::nullopt,
                 "printf 'kern.sysv.shmseg=128\\n# mine\\n' > /etc/.edit",
                 false,
                 "1",
                 kMine},
        // Between the last check for a file and the step that puts the new
        // one in place: ln now, mv before.
        EditCase{"FileAppearedAsTheCreationLinks",
                 {"ln", "mv"},
                 std::nullopt,
                 "printf 'kern.sysv.shmseg=128\\n# mine\\n' > /etc/.edit",
                 false,
                 "1",
                 kMine},
        EditCase{"KeptChanging",
                 {"dd"},
                 kNeedsShmseg,
                 kAddLine,
                 true,
                 kKeptChanging,
                 [] {
                     std::string saved = kNeedsShmseg;
                     for (int save = 0; save < 4; ++save) saved += "kern.maxproc=2048\n";
                     return saved;
                 }()}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// A save that leaves the file readable by root alone: the next pass makes it
// readable again, as the first pass would, with the rights already held.
TEST(ConcurrentEditTest, ProtectedSaveIsMadeReadableOnTheNextPass) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.toolBodies = {{"dd", saveBeforeCopying(kAddLine + "\nchmod 600 /etc/.edit", false)}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "errno = EACCES reading file, elevating privileges\n1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten + "kern.maxproc=2048\n");
    EXPECT_EQ(std::count(run.commands.begin(), run.commands.end(), kAskedForRights), 1)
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
    setup.toolBodies["mv"] =
        "\"$real\" \"$@\" || exit\n"
        "[ -e $log/saved ] && exit 0\n: > $log/saved\n"
        "printf '# saved by root\\nkern.sysv.shmseg=8\\n' > /etc/.edit\n"
        "\"$real\" /etc/.edit /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kMinimums + "# saved by root\n");
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    std::vector<std::string> twice = kRootInstall;
    twice.insert(twice.end(), kRootInstall.begin(), kRootInstall.end());
    EXPECT_EQ(run.commands, twice) << "a second pass, and no removal of a renamed copy";
}

}  // namespace
