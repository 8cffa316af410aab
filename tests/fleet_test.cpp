// The fleet examples, run against the built tool in the sandbox as root, as a
// fleet agent runs them: on a compliant file, on one that needs a change, and
// on one that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "program.h"
#include "sandbox.h"
#include "settings_samples.h"

namespace {

// The states a Mac of the fleet can be in.
enum class State {
    kCompliant,
    kNeedsChange,
    kNotAppliedAtBoot,
    kRewrittenForm,
    // The file is right but a running value is too low in a way the tool can raise at once, so the
    // reports expect "needs change" here, not a pending restart.
    kRestartPending,
    // Unlike kRestartPending, only kern.sysv.shmmni lags, and the reports expect this to count as
    // compliant.
    kShmmniPending,
    kToolMissing,
    kUnreadable,
    // The new file gets into place but cannot be flushed, so remediate.sh must report a failure
    // even though the file has changed.
    kNotFlushed
};

// High enough, but a Mac skips the commented line at boot.
const std::string kNotApplied = kSatisfied + "kern.sysv.shmall=131072 # for the database\n";
// The cases wrap this text in each script's own prefix and ending, so a change to the tool's
// wording is made once here. The value 131072 is above the 65536 minimum and is carried over, not
// lowered.
const std::string kNotAppliedLine =
    "'kern.sysv.shmall=131072 # for the database' is not applied at boot (text after the "
    "number), written as kern.sysv.shmall=131072";
// High enough, and applied, but only a rewrite makes it plain: no value
// changes, and only the line's reason says so.
const std::string kRewrittenFormLine =
    "'kern.sysv.shmseg.=128' sets kern.sysv.shmseg at boot (the kernel drops a \".\" after a "
    "name), written as kern.sysv.shmseg=128";

void arrange(State state, SandboxSetup& setup) {
    setup.settings = kSatisfied;
    switch (state) {
        case State::kCompliant:
            break;
        case State::kNeedsChange:
            setup.settings = kNeedsShmseg;
            break;
        case State::kNotAppliedAtBoot:
            setup.settings = kNotApplied;
            break;
        case State::kRewrittenForm:
            setup.settings = kSatisfied + "kern.sysv.shmseg.=128\n";
            break;
        case State::kRestartPending:
            setup.kernelValues = {{"shmmax", "4194304"}};
            break;
        case State::kShmmniPending:
            // All but kern.sysv.shmmni applied: what waits for a restart once
            // shared memory is in use.
            setup.kernelValues = {{"shmmni", "32"}};
            break;
        case State::kToolMissing:
            setup.toolMissing = true;
            break;
        case State::kUnreadable:
            setup.settings.reset();
            setup.settingsIsFifo = true;
            break;
        case State::kNotFlushed:
            // The new file is in place, but /etc cannot be flushed.
            setup.settings = kNeedsShmseg;
            injectFault(setup, "fsync-dir=5");
            break;
    }
}

struct FleetCase {
    // It becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there, such as letters and digits.
    const char* name;
    const char* script;
    State state;
    std::string output;
    // An empty text is the stricter case, not the looser one: the test then requires standard
    // error to be empty.
    std::string errorOutputEnd;  // the end of standard error
    int exitStatus;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FleetCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FleetCase& c, std::ostream* out) { *out << c.name; }

class FleetExampleTest : public testing::TestWithParam<FleetCase> {};

// The size is compared first because the subtraction is unsigned: with a text of 2 characters and
// an end of 3, it would wrap to a huge position and compare would throw. An empty end matches
// every text.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each case runs one script in one state and compares standard output and exit status exactly, but
// standard error only by its end. The settings file is compared afterwards for the two states
// where a report and a remediation must leave different content.
TEST_P(FleetExampleTest, Answers) {
    const FleetCase& c = GetParam();
    SandboxSetup setup;
    setup.script = std::string(SYSCTL_EXAMPLES_DIR) + "/" + c.script;
    arrange(c.state, setup);
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(endsWith(run.errorOutput, c.errorOutputEnd))
        << "standard error: [" << run.errorOutput << "]";
    // endsWith accepts any text when the end is empty, so silence on standard error has to be
    // checked separately.
    if (c.errorOutputEnd.empty()) {
        EXPECT_EQ(run.errorOutput, "");
    }
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    // The script is a char pointer, so it is made a string to compare the text rather than the
    // address. Only remediate.sh may change the file; the other three scripts are reports.
    const bool remediates = std::string(c.script) == "remediate.sh";
    if (c.state == State::kNeedsChange) {
        EXPECT_EQ(run.settings, remediates ? kNeedsShmsegRewritten : kNeedsShmseg);
    }
    // Remediation turns the commented line into a plain one at the head of the file: shmall keeps
    // its 131072, and the text after the number goes. A report must leave the file byte for byte
    // as it was.
    if (c.state == State::kNotAppliedAtBoot) {
        EXPECT_EQ(run.settings,
                  remediates ? "kern.sysv.shmall=131072\nkern.sysv.shmmax=33554432\n"
                               "kern.sysv.shmmin=1\nkern.sysv.shmmni=256\nkern.sysv.shmseg=128\n"
                             : kNotApplied);
    }
}

// Message and cause are kept apart because the scripts join them differently: Jamf's with a
// semicolon, Munki's and Kandji's with a line break, while remediate.sh is expected to give only
// the message on standard output.
const std::string kReadMessage =
    "Quorvane, sysctl.conf read in readSysCtlConf: Encountered an error reading sysctl.conf file. "
    "Exiting.";
// Why, which the tool says on standard error after the message.
const std::string kReadCause = "/etc/sysctl.conf: not a regular file";
const std::string kAlreadyMet = "0\nThe shared-memory limits were already met.\n";
// The percent sign marks where notChanged puts the status. It must stay in the text, since replace
// throws when find returns npos.
const std::string kNotChanged =
    "sysctl-settings-check failed with status %; /etc/sysctl.conf was not changed.\n";

// The replacement works on a copy, so the template can be used again: notChanged(2) gives "failed
// with status 2; /etc/sysctl.conf was not changed."
std::string notChanged(int status) {
    std::string text = kNotChanged;
    return text.replace(text.find('%'), 1, std::to_string(status));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FleetExampleTest,
    testing::Values(
        FleetCase{"JamfCompliant", "jamf-extension-attribute.sh", State::kCompliant,
                  "<result>compliant</result>\n", "", 0},
        FleetCase{"JamfNeedsChange", "jamf-extension-attribute.sh", State::kNeedsChange,
                  "<result>needs change: kern.sysv.shmseg: missing -> 64</result>\n", "", 0},
        FleetCase{"JamfNotAppliedAtBoot", "jamf-extension-attribute.sh", State::kNotAppliedAtBoot,
                  "<result>needs change: " + kNotAppliedLine + "</result>\n", "", 0},
        FleetCase{"JamfRewrittenForm", "jamf-extension-attribute.sh", State::kRewrittenForm,
                  "<result>needs change: " + kRewrittenFormLine + "</result>\n", "", 0},
        FleetCase{"JamfRunningValueLow", "jamf-extension-attribute.sh", State::kRestartPending,
                  "<result>needs change: kern.sysv.shmmax: 4194304 running, 33554432 after "
                  "restart</result>\n",
                  "", 0},
        FleetCase{"JamfRestartPending", "jamf-extension-attribute.sh", State::kShmmniPending,
                  "<result>compliant, restart pending</result>\n", "", 0},
        FleetCase{"JamfToolMissing", "jamf-extension-attribute.sh", State::kToolMissing,
                  "<result>not installed</result>\n", "", 0},
        FleetCase{"JamfUnreadable", "jamf-extension-attribute.sh", State::kUnreadable,
                  "<result>error: " + kReadMessage + "; " + kReadCause + "</result>\n", "", 0},
        FleetCase{"MunkiCompliant", "munki-installcheck.sh", State::kCompliant, "", "", 1},
        FleetCase{"MunkiNeedsChange", "munki-installcheck.sh", State::kNeedsChange, "",
                  "would change kern.sysv.shmseg: missing -> 64\n", 0},
        FleetCase{"MunkiNotAppliedAtBoot", "munki-installcheck.sh", State::kNotAppliedAtBoot, "",
                  "would change " + kNotAppliedLine + "\n", 0},
        FleetCase{"MunkiRewrittenForm", "munki-installcheck.sh", State::kRewrittenForm, "",
                  "would change " + kRewrittenFormLine + "\n", 0},
        FleetCase{"MunkiRunningValueLow", "munki-installcheck.sh", State::kRestartPending, "",
                  "would change kern.sysv.shmmax: 4194304 running, 33554432 after restart\n", 0},
        FleetCase{"MunkiRestartPending", "munki-installcheck.sh", State::kShmmniPending, "", "", 1},
        FleetCase{"MunkiToolMissing", "munki-installcheck.sh", State::kToolMissing, "",
                  "sysctl-settings-check is not installed at /run/sandbox/bin/none\n", 0},
        FleetCase{"MunkiUnreadable", "munki-installcheck.sh", State::kUnreadable, "",
                  "sysctl-settings-check --check failed with status 2: " + kReadMessage + "\n" +
                      kReadCause + "\n",
                  0},
        FleetCase{"KandjiCompliant", "kandji-audit.sh", State::kCompliant, "compliant\n", "", 0},
        FleetCase{"KandjiNeedsChange", "kandji-audit.sh", State::kNeedsChange,
                  "needs change: kern.sysv.shmseg: missing -> 64\n", "", 1},
        FleetCase{"KandjiNotAppliedAtBoot", "kandji-audit.sh", State::kNotAppliedAtBoot,
                  "needs change: " + kNotAppliedLine + "\n", "", 1},
        FleetCase{"KandjiRewrittenForm", "kandji-audit.sh", State::kRewrittenForm,
                  "needs change: " + kRewrittenFormLine + "\n", "", 1},
        FleetCase{"KandjiRunningValueLow", "kandji-audit.sh", State::kRestartPending,
                  "needs change: kern.sysv.shmmax: 4194304 running, 33554432 after restart\n", "",
                  1},
        FleetCase{"KandjiRestartPending", "kandji-audit.sh", State::kShmmniPending, "compliant\n",
                  "", 0},
        FleetCase{"KandjiToolMissing", "kandji-audit.sh", State::kToolMissing,
                  "sysctl-settings-check is not installed at /run/sandbox/bin/none\n", "", 1},
        FleetCase{"KandjiUnreadable", "kandji-audit.sh", State::kUnreadable,
                  "sysctl-settings-check --check failed with status 2: " + kReadMessage + "\n" +
                      kReadCause + "\n",
                  "", 1},
        FleetCase{"RemediateCompliant", "remediate.sh", State::kCompliant, kAlreadyMet, "", 0},
        FleetCase{"RemediateNeedsChange", "remediate.sh", State::kNeedsChange,
                  "1\nThe shared-memory limits were raised.\n", "kern.sysv.shmseg: missing -> 64\n",
                  0},
        FleetCase{"RemediateNotAppliedAtBoot", "remediate.sh", State::kNotAppliedAtBoot,
                  "1\nThe shared-memory limits were raised.\n", kNotAppliedLine + "\n", 0},
        FleetCase{"RemediateRunningValueLow", "remediate.sh", State::kRestartPending,
                  "1\nThe shared-memory limits were raised.\n",
                  "kern.sysv.shmmax: 4194304 -> 33554432 running\n", 0},
        FleetCase{"RemediateToolMissing", "remediate.sh", State::kToolMissing, "",
                  "sysctl-settings-check is not installed at /run/sandbox/bin/none; "
                  "/etc/sysctl.conf was not changed.\n",
                  1},
        FleetCase{"RemediateUnreadable", "remediate.sh", State::kUnreadable, kReadMessage + "\n",
                  notChanged(2), 1},
        FleetCase{
            "RemediateNotFlushed", "remediate.sh", State::kNotFlushed,
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't flush /etc to disk, errno: "
            "5 (Input/output error); the new file is in place but may not survive a power "
            "cut\n",
            "sysctl-settings-check failed with status 2: the new /etc/sysctl.conf is in place "
            "but was not flushed to disk; run this again to be sure it survives a power "
            "cut.\n",
            1}),
    [](const testing::TestParamInfo<FleetCase>& info) { return info.param.name; });

// Every example that runs the tool as root first makes sure no one but root
// could have replaced it: a stand-in tool that notes each run is never run
// from a directory others may write, nor when others may write the tool.
TEST(GuardTest, RootRunsNoToolOthersCouldReplace) {
    struct Script {
        const char* name;
        std::string refusedOutput;
        std::string refusedErrorOutput;
        // Munki's script still answers 0 on a refusal, which asks for the install; the item's
        // postinstall script, remediate.sh, then refuses with 2.
        int refusedStatus;
    };
    // Three scripts share this sentence, Kandji's on standard output and the other two on standard
    // error. Jamf's puts its own wording in the result tag.
    const auto notRun = [](const std::string& path) {
        return "sysctl-settings-check was not run: " + path +
               " can be written by others than root\n";
    };
    const std::string bin = "/run/sandbox/bin";
    const std::string tool = bin + "/sysctl-settings-check";
    // Only the first place is accepted, as 0755 lets the owner alone write. For the directory,
    // 0777 opens it to group and others, 01777 adds the sticky bit, which does not lift the
    // refusal, and 0775 opens it to the group alone. In the last two places the directory is fine
    // but the tool is writable, by others with 0757 and by the group with 0775, so the refusal
    // must name the tool instead.
    struct Place {
        mode_t dirMode;
        mode_t toolMode;
        std::string unsafe;  // empty where the tool may run
    } const places[] = {
        {0755, 0755, ""},  {0777, 0755, bin},  {01777, 0755, bin},
        {0775, 0755, bin}, {0755, 0757, tool}, {0755, 0775, tool},
    };
    for (const Place& place : places) {
        // The table is built anew for each place because the expected texts contain the refused
        // path. For the accepted place that path is empty and the texts are not used.
        const Script scripts[] = {
            {"jamf-extension-attribute.sh",
             "<result>error: " + place.unsafe + " can be written by others than root</result>\n",
             "", 0},
            {"munki-installcheck.sh", "", notRun(place.unsafe), 0},
            {"remediate.sh", "", notRun(place.unsafe), 2},
            {"kandji-audit.sh", notRun(place.unsafe), "", 2},
        };
        for (const Script& script : scripts) {
            SandboxSetup setup;
            setup.settings = kSatisfied;
            setup.script = std::string(SYSCTL_EXAMPLES_DIR) + "/" + script.name;
            // Each call appends its arguments to the notes, which is how the test learns whether
            // the tool ran. The 0 printed is the real tool's answer for a file that needs no
            // change.
            setup.standInTool = "echo \"ran $*\" >> /run/sandbox/log/notes\nprintf 0";
            setup.toolDirMode = place.dirMode;
            setup.toolMode = place.toolMode;
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(script.name);
            SCOPED_TRACE(describe(run));
            SCOPED_TRACE(place.unsafe);
            if (place.unsafe.empty()) {
                EXPECT_FALSE(run.notes.empty()) << "the tool in a directory of root's is run";
                continue;
            }
            // The notes are checked besides the messages, because a script could run the tool
            // first and still print the refusal.
            EXPECT_EQ(run.notes, "") << "the tool was run";
            EXPECT_EQ(run.output, script.refusedOutput);
            EXPECT_EQ(run.errorOutput, script.refusedErrorOutput);
            EXPECT_EQ(run.exitStatus, script.refusedStatus);
        }
    }
}

// The text of the file at path from the line that starts with start up to
// the end of the first shell function after it, which each copy must hold
// alike; nothing when either is missing.
std::optional<std::string> sectionOf(const std::string& path, const std::string& start) {
    // A file that cannot be read becomes an empty text, in which the start is not found, so the
    // caller sees the same empty result as for a missing section.
    const std::string text = readFile(path).value_or("");
    const std::size_t begin = text.find(start);
    if (begin == std::string::npos) return std::nullopt;
    // Only a closing brace alone at the start of a line ends the section, so indented braces
    // inside the function are passed over. The text returned stops just before that brace's line.
    const std::size_t end = text.find("\n}\n", begin);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(begin, end - begin);
}

// Each example that runs the tool as root stands alone (Jamf, Munki and
// Kandji take a script as it is), so each carries the guard: the same text
// in every one as in the package's own, which its postinstall and daemon
// read.
TEST(GuardTest, IsTheSameInEveryExample) {
    // The package's own copy is listed first and becomes the reference, so a failure names the
    // example that differs from it.
    std::optional<std::string> first;
    const std::string examples = SYSCTL_EXAMPLES_DIR;
    for (const std::string& name :
         {std::string(SYSCTL_SOURCE_DIR) + "/packaging/macos/root-only.sh",
          examples + "/jamf-extension-attribute.sh", examples + "/munki-installcheck.sh",
          examples + "/remediate.sh", examples + "/kandji-audit.sh"}) {
        const std::optional<std::string> guard = sectionOf(name, "# Root runs the tool only where");
        // The test must stop here when the section is missing, since the lines below dereference
        // the optional.
        ASSERT_TRUE(guard) << name;
        if (!first) first = guard;
        EXPECT_EQ(*guard, *first) << name;
    }
}

// The two reports that read the package's receipt carry the same version
// check, naming this release.
TEST(VersionCheckTest, IsTheSameInBothReports) {
    const std::string examples = SYSCTL_EXAMPLES_DIR;
    std::optional<std::string> first;
    for (const std::string& name :
         {examples + "/jamf-extension-attribute.sh", examples + "/kandji-audit.sh"}) {
        const std::optional<std::string> check =
            sectionOf(name, "# The release this copy ships with");
        ASSERT_TRUE(check) << name;
        // The line breaks on both sides make the whole line match, so a release number that merely
        // begins with this one does not pass.
        EXPECT_NE(check->find("\npackage_version=" SYSCTL_VERSION "\n"), std::string::npos) << name;
        if (!first) first = check;
        EXPECT_EQ(*check, *first) << name;
    }
}

// Munki reads the item as a property list: its scripts must be the examples.
TEST(MunkiPkginfoTest, IsANopkgItemRunningTheExamples) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    const std::string examples = SYSCTL_EXAMPLES_DIR;
    std::string output;
    // Parsing the property list undoes its XML escaping, so each embedded script can be compared
    // with its file as plain text. The keys are sorted to fix the order of the printed lines, and
    // a missing key raises an error that shows up in the exit status.
    const int status = runProgram(
        {"/usr/bin/python3", "-c",
         "import plistlib, sys\n"
         "item = plistlib.load(open(sys.argv[1] + \"/munki-pkginfo.plist\", \"rb\"))\n"
         "scripts = {\"installcheck_script\": \"munki-installcheck.sh\",\n"
         "           \"postinstall_script\": \"remediate.sh\"}\n"
         "for key, name in sorted(scripts.items()):\n"
         "    same = item[key] == open(sys.argv[1] + \"/\" + name).read()\n"
         "    print(key, \"is\" if same else \"is not\", name)\n"
         "print(item[\"installer_type\"], item[\"requires\"], item[\"unattended_install\"],\n"
         "      \"RestartAction\" in item)\n",
         examples},
        &output);
    EXPECT_EQ(status, 0) << output;
    // The last line reads: no package to install, a dependency on the tool's own item, an
    // unattended install, and no RestartAction key, so Munki asks for no restart.
    EXPECT_EQ(output,
              "installcheck_script is munki-installcheck.sh\n"
              "postinstall_script is remediate.sh\n"
              "nopkg ['sysctl-settings-check'] True False\n");
}

// The play's recap line, "ok=N changed=N unreachable=N failed=N ...".
int recapCount(const std::string& output, const std::string& name) {
    std::smatch match;
    // The dot does not match a line break, so the search stays on the recap line for localhost,
    // and the word boundary keeps a name from matching the tail of a longer one. In "localhost :
    // ok=1 changed=0", the name "changed" gives 0.
    if (!std::regex_search(output, match, std::regex("localhost +: .*\\b" + name + "=([0-9]+)"))) {
        // A play that never reached its recap gives -1, which no expected count equals, so it
        // cannot pass for a count of 0.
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
        // The runs share one settings file, so a second run starts from what the first one left.
        setup.runs = runs;
        setup.arguments = arguments;
        // The comma after localhost makes it a host list rather than the name of an inventory
        // file, and the local connection needs no SSH. Colour is off because recapCount searches
        // the recap as plain text. The arguments, such as --check, arrive through "$@", and exec
        // makes the playbook's exit status that of the script.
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
    // The tool itself exits with 1 after a change, so a status of 0 here shows that the playbook
    // does not take that for a failure.
    EXPECT_EQ(run.runs[0].exitStatus, 0) << run.runs[0].output << run.runs[0].errorOutput;
    EXPECT_EQ(recapCount(run.runs[0].output, "changed"), 1) << run.runs[0].output;
    EXPECT_EQ(recapCount(run.runs[1].output, "changed"), 0) << run.runs[1].output;
    // No change alone would also fit a play that skipped its task; the ok count shows that the
    // task ran.
    EXPECT_EQ(recapCount(run.runs[1].output, "ok"), 1) << run.runs[1].output;
    EXPECT_EQ(recapCount(run.runs[1].output, "failed"), 0);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

TEST_F(AnsiblePlaybookTest, CheckModeReportsAChangeAndMakesNone) {
    RUN_IN_SANDBOX(run, playbook({"--check"}, 1));
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errorOutput;
    EXPECT_EQ(recapCount(run.output, "changed"), 1) << run.output;
    // Check mode must still say what would change, and the unchanged file below shows that it was
    // only a report.
    EXPECT_NE(run.output.find("kern.sysv.shmseg: missing -> 64"), std::string::npos) << run.output;
    EXPECT_EQ(run.settings, kNeedsShmseg);
}

TEST_F(AnsiblePlaybookTest, ReportsEveryOtherState) {
    struct {
        State state;
        int changed;
        int failed;
    } const cases[] = {
        {State::kCompliant, 0, 0},
        {State::kRestartPending, 1, 0},
        {State::kToolMissing, 0, 1},
        {State::kUnreadable, 0, 1},
    };
    for (const auto& c : cases) {
        // The order matters: playbook puts in a file that needs a change, and arrange then
        // replaces it with the state under test.
        SandboxSetup setup = playbook({}, 1);
        arrange(c.state, setup);
        RUN_IN_SANDBOX(run, setup);
        // A scoped enum has no stream output, so the trace shows its position: 4 is
        // kRestartPending, 6 kToolMissing and 7 kUnreadable. A state added before them shifts
        // these numbers.
        SCOPED_TRACE(static_cast<int>(c.state));
        // Only zero or nonzero is compared, so the test does not depend on which failure status
        // ansible-playbook picks.
        EXPECT_EQ(run.exitStatus == 0, c.failed == 0) << run.output;
        EXPECT_EQ(recapCount(run.output, "changed"), c.changed) << run.output;
        EXPECT_EQ(recapCount(run.output, "failed"), c.failed) << run.output;
    }
}

}  // namespace
