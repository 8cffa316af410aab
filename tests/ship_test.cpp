// What ships beside the binary: the manual page, the install rules and the
// example setup script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mac_sandbox.h"
#include "program.h"
#include "sandbox.h"
#include "scoped_temp_dir.h"
#include "settings_samples.h"

namespace {

// The page has to pass twice over: mandoc must exit with 0, and the output caught from it must be
// empty. A finding that changes only one of the two still fails the test.
TEST(ManPageTest, LintsClean) {
    if (access("/usr/bin/mandoc", X_OK) != 0) SKIP_OR_FAIL_IN_CI("mandoc is missing");
    std::string output;
    // Warnings and worse: the style notes depend on which other pages are installed.
    EXPECT_EQ(runProgram({"/usr/bin/mandoc", "-Tlint", "-W", "warning", SYSCTL_MAN_PAGE}, &output),
              0);
    EXPECT_EQ(output, "");
}

// The statuses a document's table lists: the rows, between the line that
// starts the section and the next section, that start with rowStart and then
// a number.
std::set<int> documentedStatuses(const char* path, const std::string& section,
                                 const std::string& nextSection, const std::string& rowStart) {
    // A path that cannot be opened reads as no lines, so the result is an empty set, which then
    // fails the comparison with the statuses seen in real runs.
    std::ifstream in(path);
    std::set<int> statuses;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Closing comes before opening because the section's own heading also starts with
        // nextSection: ".Sh EXIT STATUS" begins with ".Sh ". That line first sets the flag to
        // false and then to true; in the other order the section would close on its own heading
        // and no row would be read.
        if (line.rfind(nextSection, 0) == 0) inSection = false;
        if (line == section) inSection = true;
        // The length test keeps the index in range when a line is rowStart and nothing more. The
        // digit test passes over a table's header and rule. With rowStart "| ", the row "| 64 |
        // usage" has '6' at index 2, and stoi reads 64 and stops at the space.
        if (inSection && line.rfind(rowStart, 0) == 0 && line.size() > rowStart.size() &&
            std::isdigit(static_cast<unsigned char>(line[rowStart.size()])) != 0) {
            statuses.insert(std::stoi(line.substr(rowStart.size())));
        }
    }
    return statuses;
}

// Collects the statuses that real runs end with and compares that set for equality with each
// document's table. A status the tool gives but a table lacks fails, and so does a listed status
// that no run here produces, so a new status needs a run here and a row in both tables.
TEST(ExitStatusTest, ManualPageAndReadmeListWhatTheToolExitsWith) {
    // Each key is the status its run must end with. The runs for 3 and 77 use the same file and
    // the same user; only --daemon tells them apart.
    const std::map<int, std::function<void(SandboxSetup&)>> runs = {
        {0, [](SandboxSetup& s) { s.settings = kSatisfied; }},
        {1, [](SandboxSetup& s) { s.settings = kNeedsShmseg; }},
        {2, [](SandboxSetup& s) { s.settingsIsFifo = true; }},
        {3,
         [](SandboxSetup& s) {
             s.settings = kNeedsShmseg;
             s.asNobody = true;
         }},
        {64, [](SandboxSetup& s) { s.arguments = {"--dry-run"}; }},

        {77,
         [](SandboxSetup& s) {
             s.settings = kNeedsShmseg;
             s.asNobody = true;
             s.arguments = {"--daemon"};
         }},
    };
    std::set<int> statuses;
    for (const auto& [status, arrange] : runs) {
        SandboxSetup setup;
        arrange(setup);
        RUN_IN_SANDBOX(run, setup);
        EXPECT_EQ(run.exitStatus, status) << run.output;
        // The status seen goes into the set, not the one expected, so the tables are held to what
        // the tool did.
        statuses.insert(run.exitStatus);
    }
    // The daemon's run, where the Mac has no directory for its log and status.
    const MacRun daemon =
        runAsMac("mkdir -p /usr/local/quorvane/bin\ninstall -m 0755 " + std::string(SYSCTL_TOOL) +
                     " /usr/local/quorvane/bin/sysctl-settings-check\n",
                 "/usr/local/quorvane/bin/sysctl-settings-check --daemon >/dev/null 2>&1; echo $?");
    EXPECT_EQ(daemon.output, "74\n");
    // The script's last command echoes $?, with the tool's own output sent to /dev/null, so the
    // status arrives as text; stoi stops at the newline of "74\n".
    statuses.insert(std::stoi(daemon.output));
    EXPECT_EQ(documentedStatuses(SYSCTL_MAN_PAGE, ".Sh EXIT STATUS", ".Sh ", ".It "), statuses);
    EXPECT_EQ(documentedStatuses(SYSCTL_README, "## Exit status", "## ", "| "), statuses);
}

// The text between the first line after heading that is open and the next
// line that closes the block.
std::string sectionBlock(const std::string& text, const std::string& heading,
                         const std::string& open) {
    // The newlines on both sides make the heading match as a whole line, so a longer heading or a
    // mention within a sentence is passed over.
    const std::size_t section = text.find("\n" + heading + "\n");
    if (section == std::string::npos) return "";
    const std::size_t start = text.find("\n" + open + "\n", section);
    if (start == std::string::npos) return "";
    // The 2 counts the newline before the open line and the one after it. For "```" found at
    // offset 100, the body starts at 105.
    const std::size_t body = start + open.size() + 2;
    // The search starts one character back, on the newline that ends the open line, so a block
    // with no lines still finds its closing fence and gives an empty string. The end + 1 keeps the
    // newline of the last line, which the comparison with the output of --help needs.
    const std::size_t end = text.find("\n```\n", body - 1);
    return end == std::string::npos ? "" : text.substr(body, end + 1 - body);
}

// The README shows the whole of --help.
TEST(ReadmeTest, UsageIsWhatHelpPrints) {
    const auto readme = readFile(SYSCTL_README);
    ASSERT_TRUE(readme.has_value());
    const std::string usage = sectionBlock(*readme, "## Usage", "```");
    // An empty string is also what a missing heading or fence gives, so the test stops here before
    // it compares anything.
    ASSERT_FALSE(usage.empty());
    SandboxSetup setup;
    setup.arguments = {"--help"};
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(usage, run.output);
}

// The README's first example is a run of the tool, byte for byte: the file
// before, what the run says on standard error, its digit, and the file after.
TEST(ReadmeTest, TheExampleIsWhatARunDoes) {
    const auto readme = readFile(SYSCTL_README);
    ASSERT_TRUE(readme.has_value());
    const std::size_t start = readme->find("```console\n");
    ASSERT_NE(start, std::string::npos);
    // 11 is the length of "```console\n". The + 1 keeps the newline that ends the block's last
    // line, as the settings file after the run has it too.
    const std::string block =
        readme->substr(start + 11, readme->find("\n```\n", start) + 1 - (start + 11));
    const std::string cat = "$ cat /etc/sysctl.conf\n";
    const std::string sudo = "$ sudo sysctl-settings-check\n";
    const std::size_t run = block.find(sudo);
    // The tool ends its output with a digit and no newline, so the next prompt stands on the same
    // line, as "1$ cat /etc/sysctl.conf". Looking for the digit and prompt together cannot match
    // the first cat, which opens the block, and digit is then the offset of the 1 itself.
    const std::size_t digit = block.find("1" + cat);
    ASSERT_TRUE(block.starts_with(cat) && run != std::string::npos && digit != std::string::npos)
        << block;
    SandboxSetup setup;
    // The two prompts and the digit cut the block into three: the file before lies between cat and
    // sudo, standard error between sudo and the digit, and the file after follows the second cat.
    setup.settings = block.substr(cat.size(), run - cat.size());
    RUN_IN_SANDBOX(result, setup);
    EXPECT_EQ(result.errorOutput, block.substr(run + sudo.size(), digit - run - sudo.size()));
    EXPECT_EQ(result.output, "1");
    EXPECT_EQ(result.settings, block.substr(digit + 1 + cat.size()));
}

// The words of a shell command written over lines ending in a backslash.
std::vector<std::string> shellWords(std::string command) {
    // A continuation becomes a space, not nothing, so it parts two words even when the next line
    // has no indent. The extra spaces do no harm, since empty words are dropped below.
    for (std::size_t at; (at = command.find("\\\n")) != std::string::npos;) {
        command.replace(at, 2, " ");
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (const char c : command) {
        // Quotes are dropped and only switch splitting off, so -DX="a b" gives the single word
        // -DX=a b. An unquoted newline parts words like a space, so a block of several commands
        // comes back as one flat list.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\n')) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it when the text ends without a newline.
    if (!word.empty()) words.push_back(word);
    return words;
}

// The README's uninstall of a source install names the manifest of the tree
// its install builds.
TEST(ReadmeTest, UninstallNamesTheManifestOfTheInstallsTree) {
    const auto readme = readFile(SYSCTL_README);
    ASSERT_TRUE(readme.has_value());
    const std::vector<std::string> configure =
        shellWords(sectionBlock(*readme, "## Install", "```sh"));
    const auto tree = std::find(configure.begin(), configure.end(), "-B");
    // Both checks are needed before tree + 1 is read: -B may be absent, or may be the last word.
    ASSERT_TRUE(tree != configure.end() && tree + 1 != configure.end());
    const std::size_t uninstall = readme->find("\n## Uninstall\n");
    ASSERT_NE(uninstall, std::string::npos);
    // Searching from the Uninstall heading keeps a mention earlier in the README from satisfying
    // the test. With -B build, the text looked for is build/install_manifest.txt between
    // backquotes.
    EXPECT_NE(readme->find("`" + *(tree + 1) + "/install_manifest.txt`", uninstall),
              std::string::npos);
}

// The README's install turns the tests off in its build tree; scripts/test,
// configuring that same tree, turns them on again whatever the cache holds.
TEST(BuildTreeTest, TestsConfigureAfterTheReadmesInstall) {
    const auto readme = readFile(SYSCTL_README);
    const auto test = readFile(std::string(SYSCTL_SOURCE_DIR) + "/scripts/test");
    ASSERT_TRUE(readme.has_value() && test.has_value());
    const std::string install = sectionBlock(*readme, "## Install", "```sh");
    // Only the first command is wanted, so the block is cut at the next line that starts with
    // cmake; if there is none, find gives npos and the whole block is kept.
    std::vector<std::string> configure = shellWords(install.substr(0, install.find("\ncmake")));
    // Five words are the least that cmake, -S with its directory and -B with its directory take
    // up.
    ASSERT_GE(configure.size(), 5u) << install;
    ASSERT_EQ(configure[0], "cmake");
    ScopedTempDir tree(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(tree.ok());
    configure[0] = SYSCTL_CMAKE;
    // Only the program, the source and the tree are replaced; the README's other options stay as
    // written, since they are what fills the cache. The bound i + 1 leaves room for the value
    // after a flag.
    for (std::size_t i = 1; i + 1 < configure.size(); ++i) {
        if (configure[i] == "-S") configure[i + 1] = SYSCTL_SOURCE_DIR;
        if (configure[i] == "-B") configure[i + 1] = tree.path();
    }
    std::string output;
    ASSERT_EQ(runProgram(configure, &output), 0) << output;

    const std::size_t options = test->find("\ntest_options=(");
    ASSERT_NE(options, std::string::npos);
    const std::size_t start = options + std::string("\ntest_options=(").size();
    // The tree is the one just configured, so this second run meets the cache that the README's
    // options left there.
    std::vector<std::string> again = {SYSCTL_CMAKE, "-S", SYSCTL_SOURCE_DIR, "-B", tree.path()};
    // The options are read out of the script itself, up to the first closing parenthesis after
    // test_options=(, so a change there is tested without a copy here. An option that contains a
    // parenthesis would cut the list short.
    for (const std::string& word :
         shellWords(test->substr(start, test->find(')', start) - start))) {
        again.push_back(word);
    }
    ASSERT_EQ(runProgram(again, &output), 0) << output;
    const auto tests = readFile(tree.file("CTestTestfile.cmake"));
    ASSERT_TRUE(tests.has_value()) << "no tests configured";
    EXPECT_NE(tests->find("sysctl_tests"), std::string::npos) << *tests;
}

// DESTDIR puts the whole install below a temporary directory, so the absolute /usr/local paths are
// checked without touching the machine's own. The tool's path is then looked for in each example
// as its default, which ties the install rules and the scripts to one string.
TEST(InstallTest, PutsToolWhereTheExamplesLook) {
    ScopedTempDir dest(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dest.ok());
    std::string output;
    ASSERT_EQ(runProgram({SYSCTL_CMAKE, "--install", SYSCTL_BUILD_DIR}, &output,
                         {"DESTDIR=" + dest.path()}),
              0)
        << output;
    const std::string tool = "/usr/local/quorvane/bin/sysctl-settings-check";
    struct stat status {};
    ASSERT_EQ(stat(dest.file(tool.substr(1)).c_str(), &status), 0) << output;
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a mode with one of those set
    // fails as well as one with wrong permissions.
    EXPECT_EQ(status.st_mode & 07777, 0711u) << "others may run it, not read it";
    ASSERT_EQ(stat(dest.file("usr/local/quorvane/share/man/man8/sysctl-settings-check.8").c_str(),
                   &status),
              0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    for (const char* example : {"jamf-extension-attribute.sh", "kandji-audit.sh",
                                "munki-installcheck.sh", "remediate.sh"}) {
        const auto text = readFile(std::string(SYSCTL_EXAMPLES_DIR) + "/" + example);
        ASSERT_TRUE(text.has_value()) << example;
        EXPECT_NE(text->find("${SYSCTL_SETTINGS_CHECK:-" + tool + "}"), std::string::npos)
            << example;
    }
}

// One run of the example script and what it must say. The rows below fill the fields by position,
// and the last three have defaults so that most rows can stop at errorOutput; a new field belongs
// at the end, with a default.
struct ExampleCase {
    const char* name;
    std::string settings;
    mode_t mode;
    bool asNobody;
    bool sudoRights;
    int exitStatus;
    std::string output;
    std::string errorOutput;
    bool fifo = false;  // a FIFO in place of the file, which cannot be read
    std::string prepare = "";
    std::string fault = "";  // see fault_inject.cpp
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExampleCase. Without it a failure would print the row as raw bytes.
void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.name; }

class ExampleTest : public testing::TestWithParam<ExampleCase> {};

// What the tool logs on standard error as it raises kern.sysv.shmseg=8.
const std::string kRaisedLog =
    "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
    "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\nkern.sysv.shmseg: 8 -> 64\n";

TEST_P(ExampleTest, TellsTheUserWhatHappened) {
    const ExampleCase& c = GetParam();
    SandboxSetup setup;
    // The settings of a FIFO row are not handed over, as no regular file is to be made for it.
    if (!c.fifo) setup.settings = c.settings;
    setup.settingsIsFifo = c.fifo;
    setup.settingsMode = c.mode;
    setup.asNobody = c.asNobody;
    setup.sudoRights = c.sudoRights;
    setup.script = SYSCTL_EXAMPLE_SCRIPT;
    setup.prepare = c.prepare;
    // injectFault also switches to the dynamically linked tool, so rows without a fault keep the
    // setup's default build.
    if (!c.fault.empty()) injectFault(setup, c.fault);
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errorOutput;
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(withoutSudosOwnLines(run.errorOutput), c.errorOutput);
}

// Unchanged succeeds as nobody without rights because a satisfied file needs no change, while
// NoRights differs in needing one. Unreadable and NotFlushed both end with 2, yet the user must be
// told opposite things: the file was left as it was, or the new one is in place. The 5 in
// fsync-dir=5 is the errno that the expected message shows. The first field names the test, so it
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExampleTest,
    testing::Values(
        ExampleCase{"Unchanged", kSatisfied, 0644, true, false, 0,
                    "The shared-memory limits are already high enough.\n", ""},
        ExampleCase{"Raised", "kern.sysv.shmseg=8\n", 0644, false, false, 0,
                    "The shared-memory limits in /etc/sysctl.conf were raised.\n"
                    "Restart the computer for the new limits to take effect.\n",
                    kRaisedLog},
        ExampleCase{"RaisedAfterMessages", "kern.sysv.shmseg=8\n", 0600, true, true, 0,
                    "The shared-memory limits in /etc/sysctl.conf were raised.\n"
                    "Restart the computer for the new limits to take effect.\n",
                    kRaisedLog + "errno = EACCES reading file, elevating privileges\n"},
        ExampleCase{"NoRights", "kern.sysv.shmseg=8\n", 0644, true, false, 3, "",
                    "AuthorizationCopyRights error: -60005getAuthorization() failed, returning "
                    "exit code: 3\nAdministrator rights are needed to change /etc/sysctl.conf; "
                    "nothing was changed. Run this again as an administrator.\n"},
        ExampleCase{"Unreadable", "", 0644, false, false, 2, "",
                    "/etc/sysctl.conf: not a regular file\n" + kReadError +
                        "/etc/sysctl.conf could not be updated (status 2); it was left "
                        "as it was.\n",
                    true},
        // /etc cannot be flushed after the rename: the file changed, and the
        // user hears so.
        ExampleCase{"NotFlushed", kNeedsShmseg, 0644, false, false, 2, "",
                    "kern.sysv.shmseg: missing -> 64\n" + kWriteError +
                        "Can't flush /etc to disk, errno: 5 (Input/output error); the new file "
                        "is in place but may not survive a power cut\n"
                        "The new /etc/sysctl.conf is in place but was not flushed to disk (status "
                        "2); run this again to be sure it survives a power cut.\n",
                    false, "", "fsync-dir=5"}),
    [](const testing::TestParamInfo<ExampleCase>& info) { return info.param.name; });

}  // namespace
