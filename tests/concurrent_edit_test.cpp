// Another process saves the settings file while a run replaces it, as an
// editor saves: a new file renamed over the old one. Its edit is never lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

// Shell text for a stand-in of cp that saves the file, once or every time,
// before it copies.
std::string saveBeforeCopying(const std::string& save, bool everyTime) {
    const std::string once = everyTime ? "" : "[ -e $log/saved ] || ";
    return once + "{\n: > $log/saved\n" + save +
           "\n$log/../bin/real-mv /etc/.edit /etc/sysctl.conf\n}\nexec \"$real\" \"$@\"";
}

const std::string kAddLine =
    "cat /etc/sysctl.conf > /etc/.edit\necho kern.maxproc=2048 >> /etc/.edit";

struct EditCase {
    const char* name;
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
    setup.toolBodies = {{"cp", saveBeforeCopying(c.save, c.everyTime)}};
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.settings, c.after);
    EXPECT_EQ(leftovers(run), std::vector<std::string>{});
}

const std::string kKeptChanging =
    "Quorvane, sysctl.conf edit: Error writeSysCtlConf: /etc/sysctl.conf kept changing while it "
    "was replaced; it was left as it is\n";

INSTANTIATE_TEST_SUITE_P(
    Saves, ConcurrentEditTest,
    testing::Values(
        EditCase{"LineAdded", kNeedsShmseg, kAddLine, false, "1",
                 kNeedsShmsegRewritten + "kern.maxproc=2048\n"},
        EditCase{
            "MadeCompliant", kNeedsShmseg,
            "printf 'kern.sysv.shmseg=128\\n' > /etc/.edit\ncat /etc/sysctl.conf >> /etc/.edit",
            false, "0", "kern.sysv.shmseg=128\n" + kNeedsShmseg},
        EditCase{"FileAppearedDuringCreation", std::nullopt,
                 "printf 'kern.sysv.shmseg=128\\n# mine\\n' > /etc/.edit", false, "1",
                 "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
                 "kern.sysv.shmmni=256\nkern.sysv.shmseg=128\n# mine\n"},
        EditCase{"KeptChanging", kNeedsShmseg, kAddLine, true, kKeptChanging,
                 [] {
                     std::string saved = kNeedsShmseg;
                     for (int save = 0; save < 4; ++save) saved += "kern.maxproc=2048\n";
                     return saved;
                 }()}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

}  // namespace
