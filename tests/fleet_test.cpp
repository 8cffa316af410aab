// The fleet examples, run against the built tool in the sandbox as root, as a
// fleet agent runs them: on a compliant file, on one that needs a change, and
// on one that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

enum class File { kCompliant, kNeedsChange, kUnreadable };

struct FleetCase {
    const char* name;
    const char* script;
    File file;
    std::string output;
    std::string errorOutput;
    int exitStatus;
};

void PrintTo(const FleetCase& c, std::ostream* out) { *out << c.name; }

class FleetExampleTest : public testing::TestWithParam<FleetCase> {};

TEST_P(FleetExampleTest, Answers) {
    const FleetCase& c = GetParam();
    SandboxSetup setup;
    setup.script = std::string(SYSCTL_EXAMPLES_DIR) + "/" + c.script;
    if (c.file == File::kCompliant) setup.settings = kSatisfied;
    if (c.file == File::kNeedsChange) setup.settings = kNeedsShmseg;
    if (c.file == File::kUnreadable) setup.settingsIsFifo = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errorOutput, c.errorOutput);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    const bool remediates = std::string(c.script) == "remediate.sh";
    if (c.file == File::kNeedsChange) {
        EXPECT_EQ(run.settings, remediates ? kNeedsShmsegRewritten : kNeedsShmseg);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FleetExampleTest,
    testing::Values(
        FleetCase{"JamfCompliant", "jamf-extension-attribute.sh", File::kCompliant,
                  "<result>compliant</result>\n", "", 0},
        FleetCase{"JamfNeedsChange", "jamf-extension-attribute.sh", File::kNeedsChange,
                  "<result>needs change: kern.sysv.shmseg: missing -> 64</result>\n", "", 0},
        FleetCase{"JamfUnreadable", "jamf-extension-attribute.sh", File::kUnreadable,
                  "<result>error: status 2</result>\n", "", 0},
        FleetCase{"MunkiCompliant", "munki-installcheck.sh", File::kCompliant, "", "", 1},
        FleetCase{"MunkiNeedsChange", "munki-installcheck.sh", File::kNeedsChange, "", "", 0},
        FleetCase{"MunkiUnreadable", "munki-installcheck.sh", File::kUnreadable, "",
                  "sysctl-settings-check --check failed with status 2\n", 1},
        FleetCase{"RemediateCompliant", "remediate.sh", File::kCompliant,
                  "0\nThe shared-memory limits were already met.\n", "", 0},
        FleetCase{"RemediateNeedsChange", "remediate.sh", File::kNeedsChange,
                  "1\nThe shared-memory limits were raised; they take effect at the next "
                  "restart.\n",
                  "", 0},
        FleetCase{"RemediateUnreadable", "remediate.sh", File::kUnreadable, kReadError,
                  "sysctl-settings-check failed with status 2; /etc/sysctl.conf was not "
                  "changed.\n",
                  1}),
    [](const testing::TestParamInfo<FleetCase>& info) { return info.param.name; });

// The play's recap line, "ok=N changed=N unreachable=N failed=N ...".
int recapCount(const std::string& output, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("localhost +: .*\\b" + name + "=([0-9]+)"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

class AnsiblePlaybookTest : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/ansible-playbook", X_OK) != 0) {
            SKIP_OR_FAIL_IN_CI("ansible-playbook is missing (Debian's ansible-core)");
        }
    }

    static SandboxSetup playbook(const std::vector<std::string>& arguments, int runs) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.runs = runs;
        setup.arguments = arguments;
        setup.scriptText =
            "export HOME=/tmp ANSIBLE_LOCAL_TEMP=/tmp/.ansible-local ANSIBLE_NOCOLOR=1\n"
            "exec /usr/bin/ansible-playbook -i localhost, -c local "
            "-e ansible_python_interpreter=/usr/bin/python3 "
            "-e sysctl_settings_check=\"$SYSCTL_SETTINGS_CHECK\" \"$@\" " SYSCTL_EXAMPLES_DIR
            "/ansible-playbook.yml";
        return setup;
    }
};

TEST_F(AnsiblePlaybookTest, ReportsChangedThenOk) {
    RUN_IN_SANDBOX(run, playbook({}, 2));
    ASSERT_EQ(run.runs.size(), 2u);
    EXPECT_EQ(run.runs[0].exitStatus, 0) << run.runs[0].output << run.runs[0].errorOutput;
    EXPECT_EQ(recapCount(run.runs[0].output, "changed"), 1) << run.runs[0].output;
    EXPECT_EQ(recapCount(run.runs[1].output, "changed"), 0) << run.runs[1].output;
    EXPECT_EQ(recapCount(run.runs[1].output, "ok"), 1) << run.runs[1].output;
    EXPECT_EQ(recapCount(run.runs[1].output, "failed"), 0);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

TEST_F(AnsiblePlaybookTest, CheckModeReportsAChangeAndMakesNone) {
    RUN_IN_SANDBOX(run, playbook({"--check"}, 1));
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errorOutput;
    EXPECT_EQ(recapCount(run.output, "changed"), 1) << run.output;
    EXPECT_NE(run.output.find("kern.sysv.shmseg: missing -> 64"), std::string::npos) << run.output;
    EXPECT_EQ(run.settings, kNeedsShmseg);
}

TEST_F(AnsiblePlaybookTest, FailsWhenTheFileCannotBeRead) {
    SandboxSetup setup = playbook({}, 1);
    setup.settings.reset();
    setup.settingsIsFifo = true;
    RUN_IN_SANDBOX(run, setup);
    EXPECT_NE(run.exitStatus, 0) << run.output;
    EXPECT_EQ(recapCount(run.output, "failed"), 1) << run.output;
}

}  // namespace
