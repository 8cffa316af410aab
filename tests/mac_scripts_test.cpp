// The scripts that only a Mac runs, run here in tests/macos/sandbox: the
// macOS commands they call are stand-ins that behave as Apple's do (see
// tests/macos/standins), and log each call, so the order can be checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "mac_sandbox.h"
#include "program.h"
#include "sandbox.h"
#include "scoped_temp_dir.h"
#include "settings_samples.h"

namespace {

const std::string kSource = SYSCTL_SOURCE_DIR;
const std::string kLabel = "com.quorvane.sysctl-settings-check";
const std::string kLaunchd = "/run/mac/state/launchd";

// The payload's directories and daemon, as an install leaves them on the
// volume /, before the postinstall runs.
const std::string kPayloadInPlace =
    "mkdir -p /usr/local/quorvane/bin\n"
    "install -m 0755 /dev/null /usr/local/quorvane/bin/sysctl-settings-check\n"
    "cp " +
    kSource +
    "/packaging/macos/com.quorvane.sysctl-settings-check.plist "
    "/Library/LaunchDaemons/\n"
    "mkdir -p " +
    kLaunchd + "/loaded " + kLaunchd + "/disabled\n";

struct PostinstallCase {
    const char* name;
    std::string state;  // shell text that sets launchd's state
    std::vector<std::string> log;
    bool loaded;
    std::string said;  // on the script's output
};

void PrintTo(const PostinstallCase& c, std::ostream* out) { *out << c.name; }

class PostinstallTest : public testing::TestWithParam<PostinstallCase> {};

TEST_P(PostinstallTest, NeverFailsAnInstallWhoseFilesAreInPlace) {
    SKIP_UNLESS_ROOT();
    const PostinstallCase& c = GetParam();
    const MacRun run =
        runAsMac(kPayloadInPlace + c.state,
                 "sh " + kSource +
                     "/packaging/macos/postinstall /tmp/x.pkg / / /\n"
                     "launchctl print system/" +
                     kLabel + " >/dev/null 2>&1 && echo loaded || echo 'not loaded'");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    // Repeated bootstrap calls show once.
    std::vector<std::string> log;
    for (const std::string& line : run.log) {
        if (line.rfind("launchctl print", 0) == 0) continue;
        if (line.rfind("launchctl", 0) != 0 && line.rfind("chown", 0) != 0) continue;
        if (!log.empty() && log.back() == line) continue;
        log.push_back(line);
    }
    EXPECT_EQ(log, c.log);
    EXPECT_NE(run.output.find(c.loaded ? "loaded\n" : "not loaded\n"), std::string::npos);
    EXPECT_NE(run.output.find(c.said), std::string::npos);
    if (c.said.empty()) {
        EXPECT_EQ(run.output.find("postinstall:"), std::string::npos);
    }
}

const std::string kBootout = "launchctl bootout system/" + kLabel;
const std::string kEnable = "launchctl enable system/" + kLabel;
const std::string kBootstrap =
    "launchctl bootstrap system /Library/LaunchDaemons/" + kLabel + ".plist";
const std::string kChown = "chown -h root:wheel /usr/local/quorvane /usr/local/quorvane/bin";

INSTANTIATE_TEST_SUITE_P(
    States, PostinstallTest,
    testing::Values(PostinstallCase{"Fresh", "", {kChown, kBootout, kEnable, kBootstrap}, true, ""},
                    PostinstallCase{"ReinstallWhileLoaded",
                                    "echo 0 > " + kLaunchd + "/loaded/" + kLabel,
                                    {kChown, kBootout, kEnable, kBootstrap},
                                    true,
                                    ""},
                    // An administrator's launchctl disable holds, as macOS 13 and
                    // later list it and as 11 and 12 do.
                    PostinstallCase{"Disabled",
                                    ": > " + kLaunchd + "/disabled/" + kLabel,
                                    {kChown},
                                    false,
                                    "system/" + kLabel +
                                        " is disabled (launchctl disable); it stays so, and was "
                                        "not loaded"},
                    PostinstallCase{"DisabledUpToMacos12",
                                    ": > " + kLaunchd + "/disabled/" + kLabel + "\n: > " +
                                        kLaunchd + "/disabled-as-bool",
                                    {kChown},
                                    false,
                                    "system/" + kLabel +
                                        " is disabled (launchctl disable); it stays so, and was "
                                        "not loaded"},
                    PostinstallCase{"AnotherServiceDisabled",
                                    ": > " + kLaunchd + "/disabled/com.example.other",
                                    {kChown, kBootout, kEnable, kBootstrap},
                                    true,
                                    ""},
                    // Still loaded when bootstrap comes: 37, confirmed by print.
                    PostinstallCase{"AlreadyLoaded",
                                    "echo 0 > " + kLaunchd + "/loaded/" + kLabel + "\n: > " +
                                        kLaunchd + "/keep-loaded",
                                    {kChown, kBootout, kEnable, kBootstrap},
                                    true,
                                    ""},
                    PostinstallCase{
                        "BootstrapFailsForEver",
                        ": > /run/mac/state/launchd/fail-bootstrap",
                        {kChown, kBootout, kEnable, kBootstrap},
                        false,
                        "launchctl bootstrap answered 5; the daemon loads at the next boot"}),
    [](const testing::TestParamInfo<PostinstallCase>& info) { return info.param.name; });

// /usr/local handed to a user (old Homebrew advice): that user could rename
// the tool's directory away and put a program of theirs in its place, so the
// daemon is not loaded, and the postinstall says why.
TEST(PostinstallTest, LoadsNoDaemonWhileOthersCouldReplaceTheTool) {
    SKIP_UNLESS_ROOT();
    const MacRun run = runAsMac(kPayloadInPlace + "chown 65534 /usr/local",
                                "sh " + kSource + "/packaging/macos/postinstall /tmp/x.pkg / / /");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    for (const std::string& line : run.log) {
        EXPECT_NE(line.rfind("launchctl", 0), 0u) << line;
    }
    EXPECT_NE(run.output.find("/usr/local can be written by others than root; the daemon was not "
                              "loaded"),
              std::string::npos);
}

// cmake --install signs the tool ad hoc with the hardened runtime, which a
// user's run requires, replacing the linker's signature; a tool signed with
// the runtime already, as a release is, keeps its signature.
TEST(SignInstalledTest, SignsWithTheHardenedRuntimeOnce) {
    SKIP_UNLESS_ROOT();
    const std::string sign = std::string(SYSCTL_CMAKE) + " -DTOOL=/tmp/tool -P " + kSource +
                             "/cmake/sign-installed.cmake";
    const MacRun run = runAsMac("install -m 0755 /dev/null /tmp/tool", sign + " && " + sign);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "codesign -d --verbose=2 /tmp/tool",
                           "codesign --force --sign - --options runtime /tmp/tool",
                           "codesign -d --verbose=2 /tmp/tool",
                       }));
}

// A link in the package's place: nothing of root's follows it, nothing loads.
TEST(PostinstallTest, RefusesALinkInThePackagesPlace) {
    SKIP_UNLESS_ROOT();
    const MacRun run = runAsMac(kPayloadInPlace +
                                    "mv /usr/local/quorvane /usr/local/elsewhere\n"
                                    "ln -s elsewhere /usr/local/quorvane",
                                "sh " + kSource + "/packaging/macos/postinstall /tmp/x.pkg / / /");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.log, std::vector<std::string>{});
    EXPECT_NE(run.output.find("/usr/local/quorvane is not the package's directory"),
              std::string::npos);
}

// The runner's user: passwordless sudo for the script's own commands (the
// tool with no argument or --now alone, not a root run of the user's), and
// Authorization Services' rights only as the rules in authorizationdb say.
const std::string kRunnerUser =
    "mkdir -p /run/mac/tool\n"
    "cp " +
    std::string(SYSCTL_TOOL) + " " + kSource +
    "/scripts/macos-run /run/mac/tool/\n"
    "chmod 755 /run/mac/tool/*\n"
    // Installed, the tool is unreadable by its users, which their runs require.
    "chmod 711 /run/mac/tool/sysctl-settings-check\n"
    "cat > /run/mac/state/sudoers-base <<'EOF'\n"
    "Defaults:nobody verifypw=always, !lecture\n"
    "nobody ALL=(root) NOPASSWD: /usr/bin/cp, /usr/bin/tee, /usr/bin/rm, /usr/bin/cat, "
    "/usr/bin/chmod, /usr/sbin/chown, /usr/bin/security, /run/mac/tool/sysctl-settings-check \"\", "
    "/run/mac/tool/sysctl-settings-check --now\n"
    "EOF\n"
    "install -m 0440 /run/mac/state/sudoers-base /etc/sudoers.d/macos-standin\n";

const std::string kAsRunner =
    "cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups env -i "
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp CI=true ";

// The real runs a macOS job makes on its runner, here with the Linux build:
// as root, then as the runner's user through Authorization Services with the
// rules set to allow, then to deny. The rules are put back at the end.
TEST(MacosRunTest, PassesAsOnARunner) {
    SKIP_UNLESS_ROOT();
    const MacRun run = runAsMac(kRunnerUser, kAsRunner +
                                                 "bash /run/mac/tool/macos-run "
                                                 "/run/mac/tool/sysctl-settings-check 2>&1\n"
                                                 "ls /run/mac/state/rules");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    // What sudo says of the machine (a name it cannot resolve) is not ours.
    const std::string output = withoutSudosOwnLines(run.output);
    EXPECT_NE(output.find("rights denied: exit 3, nothing changed\nmacos-run: all runs as "
                          "expected\n"),
              std::string::npos);
    for (const char* who : {"root", "user"}) {
        const std::string said = std::string("as ") + who + ":  -> ";
        EXPECT_NE(output.find(said + "1\n" + said + "0\n"), std::string::npos) << who;
    }
    // The rules as they were: the admin right's own, and none for the tool's.
    EXPECT_TRUE(output.ends_with("system.privilege.admin\n"));
    std::vector<std::string> security;
    for (const std::string& line : run.log) {
        if (line.rfind("security ", 0) == 0) security.push_back(line);
    }
    ASSERT_GE(security.size(), 2u);
    EXPECT_EQ(security.back(),
              "security authorizationdb remove com.quorvane.sysctl.settings.check");
}

// The behaviour table, as root on the sandbox Mac's own /etc.
TEST(MacosE2eTest, EveryRowPasses) {
    SKIP_UNLESS_ROOT();
    const MacRun run =
        runAsMac("", "CI=true bash " + kSource + "/scripts/macos-e2e " + std::string(SYSCTL_TOOL));
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("macos-e2e: 0 failed\n"), std::string::npos);
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos);
}

const std::string kUniversal = kSource + "/build-macos/sysctl-settings-check";
// The package, built from the universal binary, and installed on /.
const std::string kBuildPackage =
    "bash " + kSource + "/scripts/package " + kUniversal + " /tmp/s.pkg >/dev/null 2>&1\n";
const std::string kInstallPackage =
    kBuildPackage + "installer -pkg /tmp/s.pkg -target / >/dev/null\n";

// The package tests need the universal binary that scripts/macos-check builds.
#define SKIP_UNLESS_UNIVERSAL()                                                       \
    do {                                                                              \
        SKIP_UNLESS_ROOT();                                                           \
        if (access(kUniversal.c_str(), R_OK) != 0) {                                  \
            SKIP_OR_FAIL_IN_CI("no universal binary: run scripts/macos-check first"); \
        }                                                                             \
    } while (false)
const std::vector<std::pair<std::string, std::string>> kSecrets = {
    {"DEVELOPER_ID_APPLICATION", "'Developer ID Application: Quorvane (QUORVANE42)'"},
    {"DEVELOPER_ID_INSTALLER", "'Developer ID Installer: Quorvane (QUORVANE42)'"},
    {"TEAM_ID", "QUORVANE42"},
    {"NOTARY_KEY", "'-----BEGIN PRIVATE KEY-----'"},
    {"NOTARY_KEY_ID", "KEY4242AB"},
    {"NOTARY_ISSUER", "69a6de7e-0000-47e3-e053-5b8c7c11a4d1"}};

struct ReleaseCase {
    const char* name;
    std::string verdict;  // the notary service's
    std::string without;  // a secret left unset
    std::string options;  // for release-macos
    int status;
    std::string said;                 // on its output
    std::vector<std::string> assets;  // in the release folder
    std::string environment = "";     // besides the secrets
    std::string prepare = "";         // shell text run before it
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class ReleaseMacosTest : public testing::TestWithParam<ReleaseCase> {};

// What a tag's release job does on a Mac: it publishes a package only when
// it was signed, notarized as Accepted and stapled, or unsigned on purpose.
TEST_P(ReleaseMacosTest, PublishesOnlyWhatWasMeant) {
    SKIP_UNLESS_UNIVERSAL();
    const ReleaseCase& c = GetParam();
    std::string secrets;
    for (const auto& [secret, value] : kSecrets) {
        if (secret != c.without) secrets += secret + "=" + value + " ";
    }
    secrets += c.environment;
    const MacRun run = runAsMac(
        (c.verdict.empty() ? "" : "echo " + c.verdict + " > /run/mac/state/notary-verdict\n") +
            c.prepare,
        "env " + secrets + "bash " + kSource + "/scripts/release-macos " + c.options + " " +
            kUniversal +
            " /tmp/dist 2>&1\necho \"--- exit $?\"\n"
            "ls /tmp/dist 2>/dev/null | sed 's/^/asset /'");
    SCOPED_TRACE(run.output);
    EXPECT_NE(run.output.find("--- exit " + std::to_string(c.status) + "\n"), std::string::npos);
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.said;
    std::vector<std::string> assets;
    for (std::size_t at = run.output.find("asset "); at != std::string::npos;
         at = run.output.find("asset ", at + 1)) {
        assets.push_back(run.output.substr(at + 6, run.output.find('\n', at) - at - 6));
    }
    EXPECT_EQ(assets, c.assets);
    bool stapled = false;
    for (const std::string& line : run.log) {
        stapled = stapled || line.rfind("xcrun stapler", 0) == 0;
        // The API key is a file of the run's; no password is ever given.
        if (line.rfind("xcrun notarytool", 0) == 0) {
            EXPECT_EQ(line.find("--password"), std::string::npos) << line;
            EXPECT_NE(line.find(" --key /"), std::string::npos) << line;
            EXPECT_EQ(line.find("BEGIN PRIVATE KEY"), std::string::npos) << line;
        }
        if (line.rfind("codesign --force", 0) == 0) {
            EXPECT_NE(line.find("--identifier com.quorvane.sysctl-settings-check --options "
                                "runtime --timestamp"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_EQ(stapled, c.status == 0 && c.options.empty());
}

const std::string kVersion = SYSCTL_VERSION;
const std::vector<std::string> kSignedRelease = {"SHA256SUMS",
                                                 "sysctl-settings-check",
                                                 "sysctl-settings-check-" + kVersion + ".pkg",
                                                 "sysctl-settings-check-" + kVersion + ".tar.gz",
                                                 "sysctl-settings-check-cask.rb",
                                                 "sysctl-settings-check.rb"};

std::vector<ReleaseCase> releaseCases() {
    std::vector<ReleaseCase> cases = {
        {"Accepted", "", "", "", 0, "The staple and validate action worked!", kSignedRelease},
        // What was not accepted never takes the final name.
        {"Invalid",
         "Invalid",
         "",
         "",
         1,
         "release-macos: notarization ended Invalid; the notary log:\n{\"jobId\"",
         {"sysctl-settings-check", "sysctl-settings-check-" + kVersion + "-not-notarized.pkg",
          "sysctl-settings-check-" + kVersion + ".tar.gz"}},
        {"AnotherTeam",
         "",
         "",
         "",
         1,
         "release-macos: /tmp/dist/sysctl-settings-check is signed by team OTHERTEAM1, not "
         "QUORVANE42",
         {"sysctl-settings-check", "sysctl-settings-check-" + kVersion + ".tar.gz"},
         "",
         // The Application identity signs for another team.
         "echo OTHERTEAM1 > /run/mac/state/team-id\n"},
        {"TeamTheLabelDoesNotExpect",
         "",
         "",
         "",
         1,
         "release-files: the Installomator label expects team QUORVANE42, not OTHERTEAM1\n"
         "release-macos: nothing was built",
         {},
         "TEAM_ID=OTHERTEAM1 "},
        // A signer the AutoPkg recipes and the Installomator label in
        // packaging/ do not expect stops the release before anything is built.
        {"InstallerOfAnotherName",
         "",
         "",
         "",
         1,
         "release-files: the AutoPkg recipes expect the installer identity 'Developer ID "
         "Installer: Quorvane (QUORVANE42)', not 'Developer ID Installer: Another "
         "(QUORVANE42)'\nrelease-macos: nothing was built",
         {},
         "DEVELOPER_ID_INSTALLER='Developer ID Installer: Another (QUORVANE42)' "},
        {"TagOfAnotherVersion",
         "",
         "",
         "",
         1,
         "release-macos: the tag v0.0.1 is not v" + kVersion +
             ", the version in CMakeLists.txt; nothing was built",
         {},
         "RELEASE_TAG=v0.0.1 "},
        {"TagOfThisVersion", "", "", "", 0, "The staple and validate action worked!",
         kSignedRelease, "RELEASE_TAG=v" + kVersion + " "},
        {"UnsignedOnPurpose",
         "",
         "DEVELOPER_ID_INSTALLER",
         "--unsigned",
         0,
         "release-macos: --unsigned: the package is unsigned and says so",
         {"SHA256SUMS", "sysctl-settings-check",
          "sysctl-settings-check-" + kVersion + "-unsigned.pkg",
          "sysctl-settings-check-" + kVersion + ".tar.gz", "sysctl-settings-check.rb"}},
    };
    for (const auto& [secret, value] : kSecrets) {
        cases.push_back({"Without",
                         "",
                         secret,
                         "",
                         1,
                         "release-macos: missing for signing: " + secret + "; nothing was built",
                         {}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Secrets, ReleaseMacosTest, testing::ValuesIn(releaseCases()),
                         [](const testing::TestParamInfo<ReleaseCase>& info) {
                             return std::string(info.param.name) +
                                    info.param.without.substr(0, info.param.without.find('_')) +
                                    (info.param.without.empty() ? "" : std::to_string(info.index));
                         });

// Homebrew's install of the formula, played by tests/homebrew/brew-standin.rb:
// the installed tool is signed with the hardened runtime after it is in
// place, and the formula's own test finds the flag there.
TEST(HomebrewFormulaTest, InstallSignsWithTheHardenedRuntime) {
    SKIP_UNLESS_ROOT();
    if (access("/usr/bin/ruby", X_OK) != 0) SKIP_OR_FAIL_IN_CI("ruby is missing");
    const std::string prefix = "/tmp/Cellar/sysctl-settings-check/" + kVersion;
    const MacRun run = runAsMac(
        "mkdir -p /tmp/buildpath\ncp -R " + kSource + "/cmake " + kSource +
            "/man /tmp/buildpath/\nsed 's|@URL@|https://example.com/sysctl-settings-check-" +
            kVersion + ".tar.gz|' " + kSource +
            "/packaging/homebrew/sysctl-settings-check.rb > /tmp/formula.rb\n",
        "cd /tmp/buildpath && ruby " + kSource + "/tests/homebrew/brew-standin.rb formula " +
            "/tmp/formula.rb " SYSCTL_TOOL " " + prefix + " 2>&1");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    const std::string tool = prefix + "/sbin/sysctl-settings-check";
    EXPECT_EQ(
        run.output,
        "system cmake -S . -B build -DSYSCTL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=" + prefix +
            " -DCMAKE_BUILD_TYPE=Release\nsystem cmake --build build\n"
            "system cmake -DTOOL=" +
            tool + " -P cmake/sign-installed.cmake\n-- Signed ad hoc with the hardened " +
            "runtime: " + tool + "\ntest passed\n");
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "codesign -d --verbose=2 " + tool,
                           "codesign --force --sign - --options runtime " + tool,
                           "codesign -d --verbose=2 " + tool,
                       }));
}

// The cask as a release writes it, for Homebrew's uninstall as
// tests/homebrew/brew-standin.rb plays it.
const std::string kCask = "sed -e 's/@VERSION@/" + kVersion + "/' -e 's/@SHA256@/0/' " + kSource +
                          "/packaging/homebrew/sysctl-settings-check-cask.rb > /tmp/cask.rb\n";
const std::string kBrewUninstall = "ruby " + kSource +
                                   "/tests/homebrew/brew-standin.rb uninstall /tmp/cask.rb "
                                   ">/tmp/brew.log 2>&1; echo \"brew $?\"; grep -i error "
                                   "/tmp/brew.log\n";
const std::string kLeft =
    "launchctl print system/" + kLabel +
    " >/dev/null 2>&1 && echo loaded\nlaunchctl print-disabled system | grep -F " + kLabel +
    "\npkgutil --pkg-info com.quorvane.pkg.sysctl-settings-check >/dev/null 2>&1 && echo "
    "receipt\nfind /usr/local /Library/LaunchDaemons -type f | sort\n";

// brew uninstall removes the package and its daemon; it works as well when
// the package was removed another way, its uninstaller with it.
TEST(HomebrewCaskTest, UninstallsWhetherThePackageIsThereOrNot) {
    SKIP_UNLESS_UNIVERSAL();
    if (access("/usr/bin/ruby", X_OK) != 0) SKIP_OR_FAIL_IN_CI("ruby is missing");
    const MacRun run = runAsMac(kInstallPackage + kCask, kBrewUninstall + kLeft +
                                                             "echo '--- gone'\n" + kInstallPackage +
                                                             "/usr/local/quorvane/bin/"
                                                             "uninstall-sysctl-settings-check "
                                                             ">/dev/null\n" +
                                                             kBrewUninstall + kLeft);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("brew 0\n--- gone\n"), std::string::npos);
    EXPECT_TRUE(run.output.ends_with("--- gone\nbrew 0\n")) << "nothing left either time";
}

// brew upgrade runs the old cask's uninstall and installs the new package:
// an administrator's launchctl disable of the daemon stays, and the new
// daemon is not loaded.
TEST(HomebrewCaskTest, AnUpgradeKeepsAnAdministratorsDisable) {
    SKIP_UNLESS_UNIVERSAL();
    if (access("/usr/bin/ruby", X_OK) != 0) SKIP_OR_FAIL_IN_CI("ruby is missing");
    const MacRun run =
        runAsMac(kInstallPackage + kCask + "launchctl disable system/" + kLabel + "\n",
                 kBrewUninstall + "installer -pkg /tmp/s.pkg -target / >/dev/null 2>&1\n" + kLeft);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "brew 0\n\t\"" + kLabel +
                              "\" => disabled\nreceipt\n"
                              "/Library/LaunchDaemons/" +
                              kLabel +
                              ".plist\n"
                              "/usr/local/quorvane/bin/sysctl-settings-check\n"
                              "/usr/local/quorvane/bin/uninstall-sysctl-settings-check\n"
                              "/usr/local/quorvane/share/man/man8/sysctl-settings-check.8\n");
}

// What a signed release publishes for Homebrew names this release: the
// cask, read as Homebrew's DSL reads it, with its package's versioned
// address and checksum. The recipes and the label are not among the assets:
// they find each release themselves.
TEST(ReleaseChannelsTest, TheCaskNamesThisRelease) {
    SKIP_UNLESS_UNIVERSAL();
    if (access("/usr/bin/ruby", X_OK) != 0) SKIP_OR_FAIL_IN_CI("ruby is missing");
    std::string secrets;
    for (const auto& [secret, value] : kSecrets) secrets += secret + "=" + value + " ";
    const std::string package = "sysctl-settings-check-" + kVersion + ".pkg";
    const MacRun run =
        runAsMac("", "env " + secrets + "bash " + kSource + "/scripts/release-macos " + kUniversal +
                         " /tmp/dist >/dev/null 2>&1 || echo 'release failed'\ncd /tmp/dist\n"
                         "echo \"sha256 $(sha256sum " +
                         package + " | cut -d' ' -f1)\"\nruby " + kSource +
                         "/tests/homebrew/brew-standin.rb cask sysctl-settings-check-cask.rb\n"
                         "shasum -a 256 -c SHA256SUMS | grep -c ': OK$'\n");
    SCOPED_TRACE(run.output);
    ASSERT_EQ(run.status, 0);
    const std::size_t at = run.output.find("sha256 ");
    ASSERT_NE(at, std::string::npos);
    const std::string sha = run.output.substr(at + 7, 64);
    const std::string url =
        "https://github.com/quorvane/sysctl-settings-check/releases/download/v" + kVersion + "/" +
        package;
    EXPECT_EQ(run.output,
              "sha256 " + sha + "\ntoken: \"sysctl-settings-check\"\nversion: \"" + kVersion +
                  "\"\nsha256: [\"" + sha + "\"]\nurl: [\"" + url +
                  "\"]\nname: [\"sysctl-settings-check\"]\n"
                  "desc: [\"Raise the System V shared-memory limits in /etc/sysctl.conf to "
                  "their minimums\"]\nhomepage: [\"https://github.com/quorvane/"
                  "sysctl-settings-check\"]\ndepends_on: [{:macos=>:big_sur}]\npkg: [\"" +
                  package +
                  "\"]\nuninstall: {:early_script=>{:executable=>\"/bin/sh\", :args=>[\"-c\", "
                  "\"u=/usr/local/quorvane/bin/uninstall-sysctl-settings-check; [ ! -e "
                  "\\\"$u\\\" ] || exec \\\"$u\\\" --keep-override\"], :sudo=>true}, "
                  ":launchctl=>\"com.quorvane.sysctl-settings-check\", "
                  ":pkgutil=>\"com.quorvane.pkg.sysctl-settings-check\"}\n5\n");
}

// AutoPkg's run of the recipes in packaging/autopkg, as far as it names a
// release, played by AutoPkg 2's rules (github.com/autopkg/autopkg:
// Code/autopkg, Code/autopkglib/GitHubReleasesInfoProvider.py): the chain from the munki recipe up
// through ParentRecipe; GitHubReleasesInfoProvider (its select_asset and
// main) takes, of the releases as GitHub lists them, the first that is no
// prerelease and has an asset whose name asset_regex matches (re.match), its
// address as url and its tag less "v" as version; then each %VAR% of the
// later steps' arguments is filled in. Prints what the download, copy and
// import get, for each list of releases given as JSON.
const std::string kAutopkgRun = R"(import json, os, plistlib, re, sys
folder = sys.argv[1]
recipes = {}
for name in os.listdir(folder):
    with open(os.path.join(folder, name), "rb") as f: r = plistlib.load(f)
    recipes[r["Identifier"]] = r
chain, recipe = [], next(r for r in recipes.values() if r["Identifier"].startswith("com.github.quorvane.munki."))
while recipe:
    chain.insert(0, recipe)
    recipe = recipes.get(recipe.get("ParentRecipe"))
def filled(value, env):
    if isinstance(value, str): return re.sub(r"%(\w+)%", lambda m: str(env.get(m.group(1), m.group(0))), value)
    if isinstance(value, list): return [filled(v, env) for v in value]
    return value
for listing in sys.argv[2:]:
    releases = json.loads(listing)
    env = {"RECIPE_CACHE_DIR": "CACHE", "pathname": "DOWNLOADED", "pkg_path": "COPIED"}
    for recipe in chain:
        env.update({k: v for k, v in recipe["Input"].items() if isinstance(v, str)})
    for step in [s for r in chain for s in r["Process"]]:
        arguments = {k: filled(v, env) for k, v in step.get("Arguments", {}).items()}
        if step["Processor"] == "GitHubReleasesInfoProvider":
            chosen = next((rel, a) for rel in releases if not rel["prerelease"]
                          for a in rel["assets"] if re.match(arguments["asset_regex"], a["name"]))
            env["url"] = chosen[1]["browser_download_url"]
            env["version"] = chosen[0]["tag_name"].lstrip("v.") if chosen[0]["tag_name"].startswith("v") else chosen[0]["tag_name"]
            print("release", env["version"], "from", arguments["github_repo"])
        elif step["Processor"] != "EndOfCheckPhase":
            print(" ", step["Processor"], sorted(filled(arguments, env).items()))
)";

// One set of recipes serves each release: run against the releases GitHub
// lists before and after the next one, they take each time the latest
// release's signed package, and nothing in them changes, so an override's
// trust (the checksum of each parent recipe) holds.
TEST(AutopkgRecipesTest, TakeTheLatestReleaseWithoutAChange) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    auto release = [](const std::string& version, bool prerelease) {
        const std::string base =
            "https://github.com/quorvane/sysctl-settings-check/releases/"
            "download/v" +
            version + "/sysctl-settings-check-" + version;
        return "{\"tag_name\": \"v" + version +
               "\", \"prerelease\": " + (prerelease ? "true" : "false") +
               ", \"assets\": [{\"name\": \"" + base.substr(base.rfind('/') + 1) +
               ".tar.gz\", \"browser_download_url\": \"" + base + ".tar.gz\"}, {\"name\": \"" +
               base.substr(base.rfind('/') + 1) + "-unsigned.pkg\", \"browser_download_url\": \"" +
               base + "-unsigned.pkg\"}, {\"name\": \"" + base.substr(base.rfind('/') + 1) +
               ".pkg\", \"browser_download_url\": \"" + base + ".pkg\"}]}";
    };
    const std::string before = "[" + release("1.6.0", false) + "]";
    const std::string after = "[" + release("1.8.0b1", true) + ", " + release("1.7.0", false) +
                              ", " + release("1.6.0", false) + "]";
    std::string output;
    const int status = runProgram(
        {"/usr/bin/python3", "-c", kAutopkgRun, kSource + "/packaging/autopkg", before, after},
        &output);
    EXPECT_EQ(status, 0) << output;
    auto steps = [](const std::string& version) {
        const std::string url =
            "https://github.com/quorvane/sysctl-settings-check/releases/download/v" + version +
            "/sysctl-settings-check-" + version + ".pkg";
        return "release " + version +
               " from quorvane/sysctl-settings-check\n  URLDownloader [('filename', "
               "'sysctl-settings-check-" +
               version + ".pkg'), ('url', '" + url +
               "')]\n  CodeSignatureVerifier [('expected_authority_names', ['Developer ID "
               "Installer: Quorvane (QUORVANE42)', 'Developer ID Certification Authority', "
               "'Apple Root CA']), ('input_path', 'DOWNLOADED')]\n  PkgCopier [('pkg_path', "
               "'CACHE/sysctl-settings-check-" +
               version +
               ".pkg'), ('source_pkg', 'DOWNLOADED')]\n  MunkiImporter [('pkg_path', 'COPIED'), "
               "('repo_subdirectory', 'sysctl-settings-check')]\n";
    };
    EXPECT_EQ(output, steps("1.6.0") + steps("1.7.0"));
}

// The munki recipe imports the package with the example pkginfo's keys, less
// what MunkiImporter fills in from the package itself.
TEST(AutopkgRecipesTest, ImportWithTheExamplePkginfo) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    std::string output;
    const int status = runProgram(
        {"/usr/bin/python3", "-c",
         "import plistlib, sys\n"
         "recipe = plistlib.load(open(sys.argv[1], 'rb'))\n"
         "example = plistlib.load(open(sys.argv[2], 'rb'))\n"
         "imported = {'installer_item_location', 'receipts', 'version', 'installs'}\n"
         "print(recipe['Input']['pkginfo'] == {k: v for k, v in example.items() if k not in "
         "imported})\n",
         kSource + "/packaging/autopkg/SysctlSettingsCheck.munki.recipe",
         kSource + "/examples/munki-pkginfo-package.plist"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "True\n");
}

// Installomator's rules for the label, played with curl's stand-in in front
// of GitHub (github.com/Installomator/Installomator: fragments/functions.sh: downloadURLFromGit
// takes the first asset of the latest release whose address ends in
// archiveName, versionFromGit the digits and dots of the tag GitHub's
// redirect names; fragments/main.sh: the installed version is the
// receipt's, and it installs whenever the two differ, "No newer version."
// only when they are the same). Installomator is zsh; bash reads the label alike.
const std::string kInstallomator = R"(downloadURLFromGit() {
    curl -sfL "https://api.github.com/repos/$1/$2/releases/latest" |
        grep '"browser_download_url"' | cut -d'"' -f4 | grep -E "$archiveName\$" | head -n 1
}
versionFromGit() {
    curl -sLI "https://github.com/$1/$2/releases/latest" | tr -d '\r' |
        sed -n 's|^[Ll]ocation: .*/||p' | tr -cd '0-9.'
}
label=sysctlsettingscheck
eval "case \$label in $(cat "$1") esac"
installed=$(pkgutil --pkg-info "$packageID" 2>/dev/null | sed -n 's/^version: //p')
if [ -n "$appNewVersion" ] && [ "$installed" = "$appNewVersion" ]; then
    echo "No newer version."
else
    echo "installs $downloadURL as $appNewVersion, signed by $expectedTeamID"
fi
)";

struct LabelCase {
    const char* name;
    std::string installed;  // the receipt's version, or none
    std::string latest;     // the latest release's version
    std::string expected;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class InstallomatorLabelTest : public testing::TestWithParam<LabelCase> {};

// The label finds the latest release itself: its package among the assets
// (not the tarball, nor an unsigned package), and its version.
TEST_P(InstallomatorLabelTest, InstallsTheLatestReleaseWhenItDiffers) {
    SKIP_UNLESS_ROOT();
    const LabelCase& c = GetParam();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("installomator.sh")) << kInstallomator;
    const std::string base =
        "https://github.com/quorvane/sysctl-settings-check/releases/download/v" + c.latest +
        "/sysctl-settings-check-" + c.latest;
    std::ofstream(dir.file("latest.json"))
        << "{\n  \"tag_name\": \"v" << c.latest << "\",\n  \"assets\": [\n"
        << "    {\n      \"browser_download_url\": \"" << base << ".tar.gz\"\n    },\n"
        << "    {\n      \"browser_download_url\": \"" << base << "-unsigned.pkg\"\n    },\n"
        << "    {\n      \"browser_download_url\": \"" << base << ".pkg\"\n    }\n  ]\n}\n";
    const std::string receipts = "/run/mac/state/receipts/com.quorvane.pkg.sysctl-settings-check";
    const MacRun run = runAsMac(
        "mkdir -p /run/mac/state/github/quorvane/sysctl-settings-check /run/mac/state/receipts\n"
        "cp " +
            dir.file("latest.json") + " /run/mac/state/github/quorvane/sysctl-settings-check/\n" +
            (c.installed.empty()
                 ? ""
                 : ": > " + receipts + "\necho " + c.installed + " > " + receipts + ".version\n"),
        "bash " + dir.file("installomator.sh") + " " + kSource +
            "/packaging/installomator/sysctlsettingscheck.sh");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.expected);
}

std::string installs(const std::string& version) {
    return "installs https://github.com/quorvane/sysctl-settings-check/releases/download/v" +
           version + "/sysctl-settings-check-" + version + ".pkg as " + version +
           ", signed by QUORVANE42\n";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, InstallomatorLabelTest,
    testing::Values(LabelCase{"TheLatestInstalled", "1.7.0", "1.7.0", "No newer version.\n"},
                    LabelCase{"AnOlderInstalled", "1.6.0", "1.7.0", installs("1.7.0")},
                    LabelCase{"NoneInstalled", "", "1.7.0", installs("1.7.0")},
                    // Installomator compares for a difference only: a newer
                    // version installed is put back to the latest release.
                    LabelCase{"ANewerInstalled", "1.8.0", "1.7.0", installs("1.7.0")}),
    [](const testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

// The install, reinstall and removal that a macOS job makes for real, here
// with Installer's, pkgutil's and launchctl's stand-ins: the package is built
// from the universal binary, and --check runs the Linux build.
TEST(MacosInstallCheckTest, InstallsTwiceAndLeavesNothing) {
    SKIP_UNLESS_UNIVERSAL();
    const MacRun run =
        runAsMac(kBuildPackage +
                     "printf 'kern.sysv.shmseg=128\\n' > /etc/sysctl.conf\n"
                     // What the job checks of what it built, before it installs.
                     "lipo -archs " +
                     kUniversal +
                     "\n"
                     "pkgutil --payload-files /tmp/s.pkg | grep -x "
                     "./usr/local/quorvane/bin/sysctl-settings-check",
                 "CI=true SYSCTL_SETTINGS_CHECK=" + std::string(SYSCTL_TOOL) + " bash " + kSource +
                     "/scripts/macos-install-check /tmp/s.pkg 2>&1\n"
                     "cat /etc/sysctl.conf");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        run.output.starts_with("x86_64 arm64\n./usr/local/quorvane/bin/sysctl-settings-check\n"));
    EXPECT_NE(run.output.find("ok: the first install\n"), std::string::npos);
    EXPECT_NE(run.output.find("ok: the second install\n"), std::string::npos);
    EXPECT_TRUE(run.output.ends_with(
        "macos-install-check: installed twice and removed, nothing left\nkern.sysv.shmseg=128\n"));
    // Installer's and launchd's calls, repeats shown once: the second install
    // loads the daemon again once launchd lets it, and the uninstaller boots
    // it out and clears its override before it reads the receipt and
    // forgets it.
    std::vector<std::string> order;
    for (const std::string& line : run.log) {
        const std::string call = line.substr(0, line.find(' ', line.find(' ') + 1));
        for (const char* kept : {"installer -pkg", "launchctl bootout", "launchctl enable",
                                 "launchctl bootstrap", "pkgutil --volume"}) {
            if (call == kept && (order.empty() || order.back() != call)) order.push_back(call);
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "installer -pkg", "launchctl bootout", "launchctl enable", "launchctl bootstrap",
                  "installer -pkg", "launchctl bootout", "launchctl enable", "launchctl bootstrap",
                  "launchctl bootout", "launchctl enable", "pkgutil --volume"}));
}

struct GuardCase {
    const char* name;
    std::string prepare;  // after the tool is in place
    std::string call;     // how the example is called
    std::string unsafe;   // the path it must name; empty when the tool may run
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class DarwinGuardTest : public testing::TestWithParam<GuardCase> {};

const std::string kBin = "/usr/local/quorvane/bin";
// An ACL entry that lets another user add and remove entries, as ls -le
// shows it, and an extended attribute besides, which makes ls show "@".
const std::string kAcl =
    "setfattr -n user.macos.acl -v 'user:nobody allow add_file,delete_child' " + kBin + "\n";
const std::string kXattr = "setfattr -n user.com.apple.quarantine -v 0081 " + kBin + "\n";
// A forged ls, first on the caller's PATH, that shows nothing wrong.
const std::string kForgedLs =
    "mkdir -p /tmp/evil\nprintf '#!/bin/sh\\necho \"drwxr-xr-x  2 0 0 64 Jan 1 00:00 x\"\\n' "
    "> /tmp/evil/ls\nchmod 755 /tmp/evil/ls\n";

// Each example's Darwin branch, with ls's stand-in: the tool runs only where
// no one but root could have replaced it, whichever mark ls shows, whatever
// ls comes first on the caller's PATH, and only by an absolute path.
TEST_P(DarwinGuardTest, RunsOnlyWhatOnlyRootCouldHavePlaced) {
    SKIP_UNLESS_ROOT();
    const GuardCase& c = GetParam();
    for (const char* example : {"jamf-extension-attribute.sh", "munki-installcheck.sh",
                                "remediate.sh", "kandji-audit.sh"}) {
        const MacRun run = runAsMac(
            "mkdir -p " + kBin +
                "\nprintf '#!/bin/sh\\necho ran >> /run/mac/log\\nprintf 0\\n' > " + kBin +
                "/sysctl-settings-check\nchmod 755 " + kBin + "/sysctl-settings-check\n" +
                c.prepare,
            "cd / && " + c.call + " timeout 10 sh " + kSource + "/examples/" + example + " 2>&1");
        SCOPED_TRACE(example);
        SCOPED_TRACE(run.output);
        const bool ran = !run.log.empty() && run.log.back() == "ran";
        if (c.unsafe.empty()) {
            EXPECT_TRUE(ran) << "a tool in root's own directory runs";
            continue;
        }
        EXPECT_FALSE(ran) << "the tool was run";
        EXPECT_NE(run.output.find(c.unsafe + " can be written by others than root"),
                  std::string::npos);
    }
}

const std::string kTool = "SYSCTL_SETTINGS_CHECK=" + kBin + "/sysctl-settings-check";

INSTANTIATE_TEST_SUITE_P(
    Places, DarwinGuardTest,
    testing::Values(GuardCase{"RootsOwn", "", kTool, ""},
                    GuardCase{"AclShownAsPlus", kAcl, kTool, kBin},
                    GuardCase{"AclBehindAnAt", kAcl + kXattr, kTool, kBin},
                    GuardCase{"ForgedLsFirstOnPath", kAcl + kForgedLs,
                              kTool + " PATH=/tmp/evil:/usr/bin:/bin", kBin},
                    GuardCase{"RelativePath", "",
                              "SYSCTL_SETTINGS_CHECK=usr/local/quorvane/bin/sysctl-settings-check",
                              "usr/local/quorvane/bin/sysctl-settings-check"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// The daemon as launchd runs it at load and at every boot: the program and
// its arguments of the installed property list, its output appended to its
// log. Here the installed tool is the Linux build's dynamically linked twin,
// whose system log a preloaded library captures.
// A boot as launchd makes it: the daemon's ProgramArguments, as they are,
// with no shell and no log opened for it; what it sends to the system log
// goes to /run/sandbox/log/notes.
const std::string kBoot =
    "python3 -c 'import os, plistlib, sys\n"
    "a = plistlib.load(open(sys.argv[1], \"rb\"))[\"ProgramArguments\"]\n"
    "os.execve(a[0], a, dict(os.environ, LD_PRELOAD=sys.argv[2]))' "
    "/Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist " +
    kSyslogCapture + " </dev/null >/dev/null 2>&1; echo \"boot $?\"\n";

// The daemon is the tool: it runs as --now, logs each run with its time in a
// log of its own and its outcome in the system log, exits 0 after 0 or 1, and
// runs nothing once its chain is loosened (77, and why in the system log).
TEST(DaemonTest, IsTheToolAndRunsOnlyWhereOnlyRootCouldHavePlacedIt) {
    SKIP_UNLESS_UNIVERSAL();
    const MacRun run =
        runAsMac(kInstallPackage + "cp " + std::string(SYSCTL_DYNAMIC_TOOL) +
                     " /usr/local/quorvane/bin/sysctl-settings-check\n"
                     "printf 'kern.sysv.shmseg=8\\n' > /etc/sysctl.conf\n"
                     "mkdir -p /run/sandbox/log\n",
                 "python3 -c 'import plistlib, sys\n"
                 "print(plistlib.load(open(sys.argv[1], \"rb\"))[\"ProgramArguments\"])' "
                 "/Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n" +
                     kBoot + kBoot +
                     "chmod g+w /usr/local/quorvane/bin\nprintf 'kern.sysv.shmseg=8\\n' > "
                     "/etc/sysctl.conf\n" +
                     kBoot +
                     "echo '--- log'\ncat /usr/local/quorvane/log/sysctl-settings-check.log\n"
                     "echo '--- notes'\ncat /run/sandbox/log/notes\necho '--- file'\n"
                     "cat /etc/sysctl.conf");
    SCOPED_TRACE(run.output);
    EXPECT_TRUE(
        run.output.starts_with("['/usr/local/quorvane/bin/sysctl-settings-check', "
                               "'--daemon']\nboot 0\nboot 0\nboot 77\n"));
    const std::size_t logStart = run.output.find("--- log\n") + 8;
    const std::size_t notesStart = run.output.find("--- notes\n");
    const std::string log = run.output.substr(logStart, notesStart - logStart);
    // The lines of the daemon's own carry the time.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} (run|exit status \d))");
    EXPECT_EQ(std::regex_replace(log, stamp, "$1"),
              "run\nkern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
              "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
              "kern.sysv.shmseg: 8 -> 64\n1\nexit status 1\nrun\n0\nexit status 0\n");
    EXPECT_NE(std::regex_replace(log, stamp, ""), log) << "no line has its time";
    const std::string notes = run.output.substr(notesStart + 10);
    EXPECT_NE(notes.find("sysctl-settings-check[pid]: exit status 1\n"), std::string::npos);
    EXPECT_NE(notes.find("sysctl-settings-check[pid]: not run: /usr/local/quorvane/bin can be "
                         "written by others than root\n--- file\n"),
              std::string::npos);
    EXPECT_TRUE(run.output.ends_with("--- file\nkern.sysv.shmseg=8\n"))
        << "nothing ran at the third boot";
}

// Munki's pkginfo for the package removes it with the package's own
// uninstaller, which boots the daemon out, as Munki's receipt removal would
// not; the fleet profile keeps that very daemon on under Login Items.
// What a fleet reads of the package: the version from its receipt (none left
// after pkgutil --forget, with the files still there), and the daemon's
// health from launchd, without running anything of the package's.
TEST(FleetReportTest, VersionAndDaemonHealth) {
    SKIP_UNLESS_UNIVERSAL();
    const std::string version = "sh " + kSource + "/examples/jamf-extension-attribute-version.sh\n";
    const std::string health = "sh " + kSource + "/examples/jamf-extension-attribute-daemon.sh\n";
    const std::string state = "/run/mac/state/launchd/";
    const MacRun run = runAsMac(
        kBuildPackage,
        version + health + "installer -pkg /tmp/s.pkg -target / >/dev/null 2>&1\n" + version +
            health + "echo '77: EX_NOPERM' > " + state + "loaded/" + kLabel + "\n" + health +
            "launchctl disable system/" + kLabel + "\n" + health + ": > " + state +
            "disabled-as-bool\n" + health + "launchctl enable system/" + kLabel +
            "\nlaunchctl bootout system/" + kLabel + "\n" + health +
            "pkgutil --forget com.quorvane.pkg.sysctl-settings-check >/dev/null\n" + version);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "<result>not installed</result>\n<result>not loaded</result>\n"
              "<result>" +
                  std::string(SYSCTL_VERSION) +
                  "</result>\n<result>healthy</result>\n"
                  "<result>failing: last exit code = 77: EX_NOPERM</result>\n"
                  "<result>disabled</result>\n<result>disabled</result>\n"
                  "<result>not loaded</result>\n<result>no receipt</result>\n");
}

// Installer leaves a directory that is there already as it is: over a
// /usr/local handed to a user, the install keeps that owner, and the
// postinstall loads no daemon and names the directory.
TEST(InstallerTest, KeepsAUsersUsrLocalAndLoadsNoDaemon) {
    SKIP_UNLESS_UNIVERSAL();
    const MacRun run = runAsMac(kBuildPackage + "chown 65534 /usr/local\n",
                                "installer -pkg /tmp/s.pkg -target / 2>&1\nlaunchctl print "
                                "system/" +
                                    kLabel +
                                    " >/dev/null 2>&1 && echo loaded || echo 'not loaded'\n"
                                    "stat -f '%Su' /usr/local");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("sysctl-settings-check postinstall: /usr/local can be written by "
                              "others than root; the daemon was not loaded\n"),
              std::string::npos);
    EXPECT_TRUE(run.output.ends_with("not loaded\nnobody\n"));
}

// The package puts the tool's directory on PATH, where man finds its page,
// and its pages on a MANPATH that path_helper builds; the uninstaller takes
// both entries away, and leaves the directories, which are the system's.
TEST(PathEntriesTest, PackageAddsThemAndTheUninstallerRemovesThem) {
    SKIP_UNLESS_UNIVERSAL();
    const MacRun run =
        runAsMac(kInstallPackage,
                 "cat /etc/paths.d/sysctl-settings-check /etc/manpaths.d/sysctl-settings-check\n"
                 "/usr/local/quorvane/bin/uninstall-sysctl-settings-check >/dev/null\n"
                 "find /etc/paths.d /etc/manpaths.d | sort");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "/usr/local/quorvane/bin\n/usr/local/quorvane/share/man\n/etc/manpaths.d\n"
              "/etc/paths.d\n");
}

TEST(MunkiPackageTest, RemovesThePackageAndItsDaemon) {
    SKIP_UNLESS_UNIVERSAL();
    const std::string pkginfo = kSource + "/examples/munki-pkginfo-package.plist";
    const MacRun run = runAsMac(
        kInstallPackage +
            "python3 -c 'import plistlib, sys\n"
            "item = plistlib.load(open(sys.argv[1], \"rb\"))\n"
            "open(\"/tmp/uninstall\", \"w\").write(item[\"uninstall_script\"])\n"
            "print(item[\"uninstall_method\"], item[\"receipts\"][0][\"packageid\"], item[\"version\"])\n"
            "profile = plistlib.load(open(sys.argv[2], \"rb\"))\n"
            "rule = profile[\"PayloadContent\"][0][\"Rules\"][0]\n"
            "print(profile[\"PayloadContent\"][0][\"PayloadType\"], rule[\"RuleType\"], "
            "rule[\"RuleValue\"])' " +
            pkginfo + " " + kSource +
            "/examples/background-items.mobileconfig\nchmod 755 /tmp/uninstall\n",
        "/tmp/uninstall >/dev/null\nlaunchctl print system/" + kLabel +
            " >/dev/null 2>&1 && echo loaded\nfind /usr/local /Library/LaunchDaemons -mindepth 1");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "uninstall_script com.quorvane.pkg.sysctl-settings-check " +
                              std::string(SYSCTL_VERSION) + "\ncom.apple.servicemanagement Label " +
                              kLabel + "\n");
}

// Munki's removal of an item, as Munki 6 (github.com/munki/munki, branch
// Munki6) decides it in code/client/munkilib/updatecheck/analyze.py (process_removal) and
// installationstate.py (evidence_this_is_installed) decide it, for the catalog of the two example
// pkginfos: an item is there by its uninstallcheck_script (0: there), else its installcheck_script
// (anything but 0: there), else its receipts; one that is there must be uninstallable with an
// uninstall_method, and each item there that requires it is removed first, or none is
// ("Will not attempt to remove ..."). Then the uninstall_scripts run, as
// Munki runs them, dependents first. Prints what it removes.
const std::string kMunkiRemoval = R"rule(import os, plistlib, subprocess, sys
catalog = [plistlib.load(open(path, "rb")) for path in sys.argv[2:]]
def run(script):
    open("/tmp/munki-script", "w").write(script)
    os.chmod("/tmp/munki-script", 0o700)
    return subprocess.run(["/tmp/munki-script"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
def there(item):
    if item.get("uninstallcheck_script"): return run(item["uninstallcheck_script"]) == 0
    if item.get("installcheck_script"): return run(item["installcheck_script"]) != 0
    for receipt in item.get("receipts", []):
        if subprocess.run(["pkgutil", "--pkg-info", receipt["packageid"]], capture_output=True).returncode == 0:
            return True
    return False
removals = []
def remove(name):
    item = next(i for i in catalog if i["name"] == name)
    if not there(item): return True
    if not item.get("uninstallable") or not item.get("uninstall_method"):
        print("Item %s is not marked as uninstallable." % name)
        return False
    for other in catalog:
        if name in other.get("requires", []) and there(other) and not remove(other["name"]):
            print("Will not attempt to remove %s because could not remove all items dependent on it." % name)
            return False
    removals.append(item)
    return True
if remove(sys.argv[1]):
    for item in removals:
        print("removing", item["name"], "exit", run(item["uninstall_script"]))
)rule";

// A compliant Mac, on which the nopkg item is there: Munki removes it (a
// no-op) and then the package, daemon included.
TEST(MunkiPackageTest, RemovesThePackageFromACompliantMac) {
    SKIP_UNLESS_UNIVERSAL();
    const std::string tool = "/usr/local/quorvane/bin/sysctl-settings-check";
    const MacRun run =
        runAsMac(kInstallPackage + "cp " + std::string(SYSCTL_DYNAMIC_TOOL) + " " + tool + "\n" +
                     tool + " --now >/dev/null 2>&1 || :\n",
                 "python3 -c '" + kMunkiRemoval + "' sysctl-settings-check " + kSource +
                     "/examples/munki-pkginfo-package.plist " + kSource +
                     "/examples/munki-pkginfo.plist\n"
                     "launchctl print system/" +
                     kLabel +
                     " >/dev/null 2>&1 && echo loaded\n"
                     "pkgutil --pkg-info com.quorvane.pkg.sysctl-settings-check >/dev/null 2>&1 "
                     "&& echo receipt\nfind /usr/local /Library/LaunchDaemons -mindepth 1\n"
                     "grep -c kern.sysv /etc/sysctl.conf");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "removing SharedMemoryLimits exit 0\nremoving sysctl-settings-check exit 0\n5\n");
}

// Munki's rule for an item (github.com/munki/munki, Munki6:
// code/client/munkilib/updatecheck/installationstate.py): its installs items first, when it has any
// (a file item is there when its path exists and, with an md5checksum, when the checksum matches);
// else each receipt, whose installed version must be at least the pkginfo's, compared as
// munkilib/pkgutils.py's MunkiLooseVersion compares them: runs of digits and of letters, the
// shorter padded with 0, a number below a letter, so that 1.6 and 1.6.0 are the same.
const std::string kMunkiLooseVersion = R"rule(import re
def parts(text):
    found = [p for p in re.split(r"(\d+|[a-z]+|\.)", text) if p and p != "."]
    return [int(p) if p.isdigit() else p for p in found]
def compare(a, b):
    a, b = parts(a), parts(b)
    a, b = a + [0] * (len(b) - len(a)), b + [0] * (len(a) - len(b))
    for x, y in zip(a, b):
        if type(x) != type(y): return -1 if isinstance(x, int) else 1
        if x != y: return -1 if x < y else 1
    return 0
)rule";
const std::string kMunkiRule =
    kMunkiLooseVersion + R"rule(import hashlib, os, plistlib, subprocess, sys
item = plistlib.load(open(sys.argv[1], "rb"))
def installed():
    if item.get("installs"):
        for each in item["installs"]:
            path = each["path"]
            if not os.path.exists(path):
                return False
            if "md5checksum" in each and hashlib.md5(open(path, "rb").read()).hexdigest() != each["md5checksum"]:
                return False
        return True
    for receipt in item["receipts"]:
        info = subprocess.run(["pkgutil", "--pkg-info", receipt["packageid"]], capture_output=True, text=True)
        found = [line[9:] for line in info.stdout.splitlines() if line.startswith("version: ")]
        if not found or compare(found[0], receipt["version"]) < 0:
            return False
    return True
print("installed" if installed() else "needs " + item["version"])
)rule";

// A Mac with an older release, its paths the same, is offered this one; a
// Mac with this release is not.
TEST(MunkiPackageTest, OffersThisReleaseToAMacWithAnOlderOne) {
    SKIP_UNLESS_ROOT();
    const std::string receipts = "/run/mac/state/receipts/com.quorvane.pkg.sysctl-settings-check";
    std::string output;
    // This release's version without its last ".0", as a receipt may give it.
    const std::string shorter = std::regex_replace(SYSCTL_VERSION, std::regex("\\.0$"), "");
    for (const std::string& installedVersion :
         {std::string("1.5.0"), shorter, std::string(SYSCTL_VERSION)}) {
        const MacRun run = runAsMac(
            "mkdir -p /usr/local/quorvane/bin /Library/LaunchDaemons /run/mac/state/receipts\n"
            ": > /usr/local/quorvane/bin/sysctl-settings-check\n"
            ": > /Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist\n"
            "printf 'usr/local/quorvane/bin/sysctl-settings-check\\n' > " +
                receipts + "\necho " + installedVersion + " > " + receipts + ".version\n",
            "python3 -c '" + kMunkiRule + "' " + kSource + "/examples/munki-pkginfo-package.plist");
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.status, 0);
        output += installedVersion + ": " + run.output;
    }
    EXPECT_EQ(output, "1.5.0: needs " SYSCTL_VERSION "\n" + shorter +
                          ": installed\n" SYSCTL_VERSION ": installed\n");
}

// Kandji's audit and Jamf's attribute read the package's receipt: a Mac
// with an older release needs the package, however its --check answers; one
// with this release or a newer one is judged by its settings. Versions
// compare number by number, so 1.10.0 is newer than 1.6.0.
TEST(FleetReportTest, AnOlderReleaseNeedsUpdate) {
    SKIP_UNLESS_ROOT();
    const std::string receipts = "/run/mac/state/receipts/com.quorvane.pkg.sysctl-settings-check";
    const std::string kandji = "sh " + kSource + "/examples/kandji-audit.sh; echo \" $?\"\n";
    const std::string jamf = "sh " + kSource + "/examples/jamf-extension-attribute.sh\n";
    std::string output;
    for (const std::string installed : {"1.5.0", "0.9", SYSCTL_VERSION, "1.10.0", ""}) {
        const std::string receipt = installed.empty() ? ""
                                                      : "mkdir -p /run/mac/state/receipts\n: > " +
                                                            receipts + "\necho " + installed +
                                                            " > " + receipts + ".version\n";
        const MacRun run =
            runAsMac(receipt +
                         "mkdir -p /usr/local/quorvane/bin\ninstall -m 0755 " SYSCTL_TOOL
                         " /usr/local/quorvane/bin/sysctl-settings-check\nprintf '" +
                         kSatisfied + "' > /etc/sysctl.conf\n",
                     kandji + jamf);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.status, 0);
        output += (installed.empty() ? "none" : installed) + ": " + run.output;
    }
    const std::string update = "needs update: % installed, " + kVersion + " released";
    const auto needs = [&update](const std::string& version) {
        const std::string line = std::regex_replace(update, std::regex("%"), version);
        return version + ": " + line + "\n 1\n<result>" + line + "</result>\n";
    };
    const std::string compliant = " compliant\n 0\n<result>compliant</result>\n";
    EXPECT_EQ(output, needs("1.5.0") + needs("0.9") + kVersion + ":" + compliant +
                          "1.10.0:" + compliant + "none:" + compliant);
}

// Off a Mac, or without CI=true, the real runs refuse and change nothing.
TEST(MacosRunTest, RefusesOffAThrowawayMac) {
    for (const char* script : {"macos-run", "macos-e2e", "macos-install-check"}) {
        std::string output;
        EXPECT_EQ(runProgram({"bash", kSource + "/scripts/" + script, "/nonexistent"}, &output,
                             {"CI=true"}),
                  2)
            << script;
        EXPECT_NE(output.find("only on a throwaway Mac with CI=true; nothing was run"),
                  std::string::npos)
            << output;
    }
}

}  // namespace
