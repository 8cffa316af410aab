// The built tool run as root on the Mac sandbox with a managed preferences
// file: a profile raises the minimums of --check, a run and the daemon, never
// lowers one, counts only when no one but root could have written it, and
// may switch the daemon off while runs by hand go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "mac_sandbox.h"
#include "plist_bytes.h"
#include "program.h"
#include "sandbox.h"
#include "scoped_temp_dir.h"
#include "settings_samples.h"

namespace {

const std::string kTool = SYSCTL_TOOL;
const std::string kExamples = SYSCTL_EXAMPLES_DIR;
const std::string kDirectory = "/Library/Managed Preferences";
const std::string kProfile = kDirectory + "/com.quorvane.sysctl-settings-check.plist";
const std::string kCompliant =
    "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\nkern.sysv.shmseg=64\n# the farm's\n";
const std::string kIgnored = "; the profile is ignored and the built-in minimums apply\n";

// Shell text that writes the profile python gives, root's and 0644, in a
// directory of root's, as MDM leaves it (at path, the tool's own by
// default); the script is written in dir.
std::string installProfile(const ScopedTempDir& dir, const std::string& expression,
                           const std::string& path = kProfile) {
    const std::string script = dir.file("profile.py");
    std::ofstream(script) << kPlistPrelude << expression << ")\n";
    return "mkdir -p \"$(dirname '" + path + "')\"\npython3 " + script + " > '" + path +
           "'\nchmod 0644 '" + path + "'\n";
}

// Each run's standard output and error, then its status.
const std::string kChecksAndRuns =
    "for arguments in --check '' ''; do\n"
    "  " +
    kTool +
    " $arguments 2>&1; echo \" $?\"\n"
    "done\necho '--- file'\ncat /etc/sysctl.conf\n";

struct ProfileRunCase {
    const char* name;
    std::string expression;  // Python, giving the profile's bytes
    std::string prepare;     // shell text run after it is in place
    std::optional<std::string> settings;
    std::string expected;  // of kChecksAndRuns
};

void PrintTo(const ProfileRunCase& c, std::ostream* out) { *out << c.name; }

class ProfileRunTest : public testing::TestWithParam<ProfileRunCase> {};

TEST_P(ProfileRunTest, RaisesOnlyFromAProfileOfRootsAlone) {
    SKIP_UNLESS_ROOT();
    const ProfileRunCase& c = GetParam();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::string settings = "rm -f /etc/sysctl.conf\n";
    if (c.settings) {
        std::ofstream(dir.file("settings")) << *c.settings;
        settings = "cp " + dir.file("settings") + " /etc/sysctl.conf\n";
    }
    const MacRun run =
        runAsMac(installProfile(dir, c.expression) + c.prepare + settings, kChecksAndRuns);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.expected);
}

const std::string kRaise =
    "d({'Minimums': {'kern.sysv.shmmax': 134217728, "
    "'kern.sysv.shmseg': 128, 'kern.sysv.shmmni': 256}}, B)";
const std::string kRaised =
    "kern.sysv.shmall=65536\nkern.sysv.shmmax=134217728\nkern.sysv.shmmin=1\n"
    "kern.sysv.shmmni=256\nkern.sysv.shmseg=128\n";
// What a compliant file gives when the profile is ignored; --check ends
// with the minimums in effect.
std::string ignored(const std::string& why) {
    const std::string run = why + kIgnored + "0 0\n";
    return why + kIgnored + kBuiltInMinimums + "0 0\n" + run + run + "--- file\n" + kCompliant;
}

// The minimums in effect as --check gives them, with shmmax and shmseg
// as a profile may raise them.
std::string minimumsWith(const std::string& shmmax, const std::string& shmseg) {
    return "minimums in effect: kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax " + shmmax +
           ", kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni 256 (built-in), kern.sysv.shmseg " +
           shmseg + "\n";
}
const std::string kRaisedMinimums = minimumsWith("134217728 (profile)", "128 (profile)");

// What kRaise gives for a compliant file.
const std::string kRaisesTwo =
    "kern.sysv.shmmax: minimum 134217728 (profile)\n"
    "kern.sysv.shmseg: minimum 128 (profile)\n"
    "kern.sysv.shmmax: 33554432 -> 134217728 (profile)\n"
    "kern.sysv.shmseg: 64 -> 128 (profile)\n" +
    kRaisedMinimums +
    "1 1\n"
    "kern.sysv.shmmax: 33554432 -> 134217728 (profile)\n"
    "kern.sysv.shmseg: 64 -> 128 (profile)\n1 1\n0 0\n--- file\n" +
    kRaised + "# the farm's\n";
const std::string kBelowBuiltIn =
    "profile: Minimums: kern.sysv.shmmax=16777216 is below the built-in minimum 33554432, "
    "which stays\nprofile: Minimums: kern.sysv.shmseg=8 is below the built-in minimum 64, "
    "which stays\n";

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileRunTest,
    testing::Values(
        ProfileRunCase{"RaisesShmmaxAndShmseg", kRaise, "", kCompliant, kRaisesTwo},
        // A value above the profile's stays; one the built-in minimum raises
        // does not come from the profile.
        ProfileRunCase{
            "XmlWithAHigherValueAndAMissingOne",
            "d({'Minimums': {'kern.sysv.shmmax': 67108864}}, X)", "",
            "kern.sysv.shmmax=268435456\n",
            "kern.sysv.shmmax: minimum 67108864 (profile)\n"
            "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmin: missing -> 1\n"
            "kern.sysv.shmmni: missing -> 256\nkern.sysv.shmseg: missing -> 64\n" +
                minimumsWith("67108864 (profile)", "64 (built-in)") +
                "1 1\nkern.sysv.shmall: missing -> 65536\nkern.sysv.shmmin: missing -> 1\n"
                "kern.sysv.shmmni: missing -> 256\nkern.sysv.shmseg: missing -> 64\n"
                "1 1\n0 0\n--- file\nkern.sysv.shmall=65536\nkern.sysv.shmmax=268435456\n"
                "kern.sysv.shmmin=1\nkern.sysv.shmmni=256\nkern.sysv.shmseg=64\n"},
        ProfileRunCase{"CreatesTheFileWithTheRaisedMinimums", kRaise, "", std::nullopt,
                       "kern.sysv.shmmax: minimum 134217728 (profile)\n"
                       "kern.sysv.shmseg: minimum 128 (profile)\n/etc/sysctl.conf: missing\n"
                       "kern.sysv.shmall: missing -> 65536\n"
                       "kern.sysv.shmmax: missing -> 134217728 (profile)\n"
                       "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
                       "kern.sysv.shmseg: missing -> 128 (profile)\n" +
                           kRaisedMinimums +
                           "1 1\n"
                           "kern.sysv.shmall: missing -> 65536\n"
                           "kern.sysv.shmmax: missing -> 134217728 (profile)\n"
                           "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
                           "kern.sysv.shmseg: missing -> 128 (profile)\n1 1\n0 0\n--- file\n" +
                           kRaised},
        // The example profile's payload, as macOS writes it with its Payload
        // keys, which the tool passes over.
        ProfileRunCase{"TheExampleProfile",
                       "d(plistlib.load(open('" + kExamples +
                           "/sysctl-settings-check.mobileconfig', 'rb'))['PayloadContent'][0], B)",
                       "", kCompliant, kRaisesTwo},
        ProfileRunCase{"TriesToLowerOne",
                       "d({'Minimums': {'kern.sysv.shmmax': 16777216, 'kern.sysv.shmseg': 8}}, B)",
                       "", kCompliant,
                       kBelowBuiltIn + kBuiltInMinimums + "0 0\n" + kBelowBuiltIn + "0 0\n" +
                           kBelowBuiltIn + "0 0\n--- file\n" + kCompliant},
        ProfileRunCase{"NotRoots", kRaise, "chown 501 '" + kProfile + "'\n", kCompliant,
                       ignored(kProfile + " is not root's")},
        ProfileRunCase{"WritableByOthers", kRaise, "chmod 0666 '" + kProfile + "'\n", kCompliant,
                       ignored(kProfile + " can be written by others than root")},
        ProfileRunCase{"InADirectoryOthersMayChange", kRaise,
                       "chmod 0775 '" + kDirectory + "'\nchgrp 20 '" + kDirectory + "'\n",
                       kCompliant, ignored(kDirectory + " can be written by others than root")},
        ProfileRunCase{
            "ALink", kRaise,
            "mv '" + kProfile + "' /Library/p.plist\nln -s /Library/p.plist '" + kProfile + "'\n",
            kCompliant, ignored(kProfile + " is a symbolic link")},
        ProfileRunCase{"ADirectory", "b''", "rm '" + kProfile + "'\nmkdir '" + kProfile + "'\n",
                       kCompliant, ignored(kProfile + " is not a regular file")},
        ProfileRunCase{"Huge",
                       "d({'Minimums': {'kern.sysv.shmseg': 128}, 'x': 'x' * (1 << 20)}, B)", "",
                       kCompliant, ignored(kProfile + " is larger than 1048576 bytes")},
        ProfileRunCase{"Truncated", kRaise + "[:-1]", "", kCompliant,
                       ignored(kProfile + " holds no property list the tool can read (" +
                               refusal("its trailer is damaged or it is truncated") + ")")}),
    [](const testing::TestParamInfo<ProfileRunCase>& info) { return info.param.name; });

// Each class of profile on which our reader once read otherwise than Core
// Foundation: the tool built with either reader gives these exit statuses and
// minimums on --check of a compliant file.
struct ReaderClassCase {
    const char* name;
    std::string expression;  // Python, giving the profile's bytes
    bool raised;             // shmmni 512 from the profile, or 256 built-in
};

void PrintTo(const ReaderClassCase& c, std::ostream* out) { *out << c.name; }

class ProfileReaderClassTest : public testing::TestWithParam<ReaderClassCase> {};

TEST_P(ProfileReaderClassTest, ChecksAsCoreFoundationReadsIt) {
    SKIP_UNLESS_ROOT();
    const ReaderClassCase& c = GetParam();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("settings")) << kCompliant;
    const MacRun run = runAsMac(
        installProfile(dir, c.expression) + "cp " + dir.file("settings") + " /etc/sysctl.conf\n",
        kTool +
            " --check >out 2>/dev/null; status=$?\n"
            "grep '^minimums in effect' out; echo $status\n");
    SCOPED_TRACE(run.output);
    const std::string shmmni = c.raised ? "512 (profile)" : "256 (built-in)";
    EXPECT_EQ(run.output,
              "minimums in effect: kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax 33554432 "
              "(built-in), kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni " +
                  shmmni + ", kern.sysv.shmseg 64 (built-in)\n" + (c.raised ? "1\n" : "0\n"));
}

// A profile that raises shmmni to 512, with AFTER after its minimums: in
// XML, with a declaration, and in binary (the top dictionary of two keys,
// Minimums and the key of object 4, whose value is object 5).
std::string xmlProfile(const std::string& declaration, const std::string& after = "") {
    return "b'" + declaration +
           "<plist><dict><key>Minimums</key><dict><key>kern.sysv.shmmni</key>"
           "<integer>512</integer></dict>" +
           after + "</dict></plist>'";
}
const std::string kBinaryMinimums =
    "b'\\xd2\\x01\\x04\\x02\\x05', b'\\x58Minimums', b'\\xd1\\x03\\x06', "
    "b'\\x5f\\x10\\x10kern.sysv.shmmni', ";
std::string binaryProfile(const std::string& key, const std::string& value) {
    return "bp([" + kBinaryMinimums + key + ", " + value + ", b'\\x11\\x02\\x00'])";
}

INSTANTIATE_TEST_SUITE_P(
    ReaderClasses, ProfileReaderClassTest,
    testing::Values(
        ReaderClassCase{"DeclaredMacintosh",
                        xmlProfile("<?xml version=\"1.0\" encoding=\"macintosh\"?>"), false},
        ReaderClassCase{"DeclaredUnknown",
                        xmlProfile("<?xml version=\"1.0\" encoding=\"nonsense\"?>"), false},
        ReaderClassCase{"DeclaredUtf16On8Bits",
                        xmlProfile("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), false},
        ReaderClassCase{"Latin1BlankBeforeTheValue",
                        "b'<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>"
                        "Minimums</key><dict><key>kern.sysv.shmmni</key><integer>\\xa0512"
                        "</integer></dict></dict></plist>'",
                        false},
        ReaderClassCase{"Utf16WithMark", "(" + xmlProfile("") + ").decode().encode('utf-16')",
                        true},
        ReaderClassCase{"Utf32WithMark", "(" + xmlProfile("") + ").decode().encode('utf-32')",
                        true},
        ReaderClassCase{"BinaryKeyTwiceFirstKept",
                        "bp([b'\\xd1\\x01\\x02', b'\\x58Minimums', b'\\xd2\\x03\\x03\\x04\\x05', "
                        "b'\\x5f\\x10\\x10kern.sysv.shmmni', b'\\x11\\x02\\x00', "
                        "b'\\x11\\x04\\x00'])",
                        true},
        ReaderClassCase{"BinaryNull", binaryProfile("b'\\x51n'", "b'\\x00'"), true},
        ReaderClassCase{"MalformedUtf8", xmlProfile("", "<key>s</key><string>\\xc3(</string>"),
                        false},
        ReaderClassCase{"BadDate", xmlProfile("", "<key>s</key><date>2026-01-01</date>"), false},
        ReaderClassCase{"BadReal", xmlProfile("", "<key>s</key><real>1e</real>"), false},
        ReaderClassCase{"BadData", xmlProfile("", "<key>s</key><data>\\xff</data>"), false},
        ReaderClassCase{"EmptyBinaryUtf16String", binaryProfile("b'\\x51s'", "b'\\x60'"), false},
        ReaderClassCase{"ReferenceToNothing",
                        xmlProfile("", "<key>s</key><string>&#0;&#;&#x;</string>"), true},
        ReaderClassCase{"MarkBeforeKey",
                        "b'<plist><dict><key>&#xFEFF;Minimums</key><dict><key>"
                        "\\xef\\xbb\\xbfkern.sysv.shmmni</key><integer>512</integer></dict>"
                        "</dict></plist>'",
                        true},
        ReaderClassCase{"ShortCommentDoesNotEnd",
                        "b'<plist><dict><!---><key>Minimums</key><dict><key>kern.sysv.shmmni"
                        "</key><integer>1024</integer></dict>--><key>Minimums</key><dict><key>"
                        "kern.sysv.shmmni</key><integer>512</integer></dict></dict></plist>'",
                        true},
        ReaderClassCase{"EmptyInstructionEnds",
                        "b'<plist><dict><?><key>Minimums</key><dict><key>kern.sysv.shmmni</key>"
                        "<integer>512</integer></dict></dict></plist>'",
                        true},
        ReaderClassCase{"FalseWithTwoSlashes", xmlProfile("", "<key>EnforceAtBoot</key><false//>"),
                        false},
        ReaderClassCase{"KeyAsValue", xmlProfile("", "<key>s</key><key>t</key>"), true},
        ReaderClassCase{"PlistAsValue", xmlProfile("", "<key>s</key><plist><true/></plist>"), true},
        ReaderClassCase{"ReferenceSizeNine",
                        "(lambda b: b[:-25] + b'\\x09' + b[-24:])(bp([b'\\xd1' + bytes(8) + "
                        "b'\\x01' + bytes(8) + b'\\x02', b'\\x58Minimums', b'\\xd1' + bytes(8) + "
                        "b'\\x03' + bytes(8) + b'\\x04', b'\\x5f\\x10\\x10kern.sysv.shmmni', "
                        "b'\\x11\\x02\\x00']))",
                        true},
        ReaderClassCase{"UidBeyond32Bits",
                        binaryProfile("b'\\x51u'", "b'\\x84\\x01\\x00\\x00\\x00\\x00'"), false},
        ReaderClassCase{"IntegerBeyondLongLong",
                        "b'<plist><dict><key>Minimums</key><dict><key>kern.sysv.shmmni</key>"
                        "<integer>18446744073709551615</integer></dict></dict></plist>'",
                        false},
        ReaderClassCase{"SixteenByteIntegerWithHighLowHalf",
                        "bp([b'\\xd1\\x01\\x02', b'\\x58Minimums', b'\\xd1\\x03\\x04', "
                        "b'\\x5f\\x10\\x10kern.sysv.shmmni', b'\\x14' + bytes(8) + "
                        "b'\\x80' + bytes(5) + b'\\x02\\x00'])",
                        false},
        ReaderClassCase{"OldTextForm", "b'{ Minimums = { kern.sysv.shmmni = 512; }; }'", false},
        ReaderClassCase{"BareBinaryMagic", "b'bplist00'", false},
        // A key of shmmni's name and an unpaired surrogate is another key.
        ReaderClassCase{"KeyWithUnpairedSurrogate",
                        "bp([b'\\xd1\\x01\\x02', b'\\x58Minimums', b'\\xd1\\x03\\x04', "
                        "b'\\x6f\\x10\\x11' + 'kern.sysv.shmmni'.encode('utf-16-be') + "
                        "b'\\xd8\\x00', b'\\x11\\x02\\x00'])",
                        false}),
    [](const testing::TestParamInfo<ReaderClassCase>& info) { return info.param.name; });

// The package's place for the tool, which the daemon checks, and the time
// that starts each line of its own in its log.
const std::string kDaemon = "/usr/local/quorvane/bin/sysctl-settings-check";
const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} )");
// The status list's Time, as the Jamf attribute shows it.
const std::regex kUtcTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// What the daemon's run prepares: the tool where the package puts it, with
// its log directory, and the file. A run whose system log a test captures
// needs the tool's dynamically linked twin.
std::string daemonInstalled(const std::string& settings, const std::string& tool = kTool) {
    return "mkdir -p /usr/local/quorvane/bin /usr/local/quorvane/log /run/sandbox/log\n"
           "install -m 0755 " +
           tool + " " + kDaemon + "\nprintf '" + settings + "' > /etc/sysctl.conf\n";
}

// EnforceAtBoot false: the daemon changes nothing, says why in its log and
// the system log, and exits 0; a run by hand still raises the profile's
// minimums.
TEST(ProfileDaemonTest, EnforceAtBootFalseLeavesTheFileToRunsByHand) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run =
        runAsMac(installProfile(
                     dir, "d({'EnforceAtBoot': False, 'Minimums': {'kern.sysv.shmseg': 128}}, B)") +
                     daemonInstalled("kern.sysv.shmseg=8\\n", SYSCTL_DYNAMIC_TOOL),
                 "LD_PRELOAD=" + kSyslogCapture + " " + kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
                     "echo '--- log'\ncat /usr/local/quorvane/log/sysctl-settings-check.log\n"
                     "echo '--- notes'\ncat /run/sandbox/log/notes\necho '--- file'\n"
                     "cat /etc/sysctl.conf\necho '--- by hand'\n" +
                     kDaemon + " 2>&1; echo \" $?\"\ncat /etc/sysctl.conf");
    SCOPED_TRACE(run.output);
    const std::string off =
        "not run: the profile " + kProfile + " sets EnforceAtBoot to false; nothing was changed\n";
    EXPECT_EQ(std::regex_replace(run.output, kStamp, ""),
              "daemon 0\n--- log\nrun\n" + off + "exit status 0\n--- notes\n" +
                  "sysctl-settings-check[pid]: " + off +
                  "sysctl-settings-check[pid]: exit status 0\n--- file\n"
                  "kern.sysv.shmseg=8\n--- by hand\n"
                  "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
                  "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
                  "kern.sysv.shmseg: 8 -> 128 (profile)\n1 1\n"
                  "kern.sysv.shmall=65536\nkern.sysv.shmmax=33554432\nkern.sysv.shmmin=1\n"
                  "kern.sysv.shmmni=256\nkern.sysv.shmseg=128\n");
}

// With the profile on, the daemon raises what it asks, and says so.
TEST(ProfileDaemonTest, EnforcesTheProfilesMinimums) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run =
        runAsMac(installProfile(dir, kRaise) + daemonInstalled(""),
                 kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
                     "cat /usr/local/quorvane/log/sysctl-settings-check.log /etc/sysctl.conf");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(std::regex_replace(run.output, kStamp, ""),
              "daemon 0\nrun\nkern.sysv.shmall: missing -> 65536\n"
              "kern.sysv.shmmax: missing -> 134217728 (profile)\nkern.sysv.shmmin: missing -> 1\n"
              "kern.sysv.shmmni: missing -> 256\nkern.sysv.shmseg: missing -> 128 (profile)\n"
              "1\nexit status 1\n" +
                  kRaised);
}

// osquery's plist table, played as github.com/osquery/osquery's
// osquery/utils/darwin/plist.mm builds its
// tree and osquery/tables/system/darwin/preferences.cpp
// (genOSXPlistPrefValue) flattens it: a row for each leaf and each empty
// dictionary or list (value ''), the top-level key, the path below it joined
// with "/" (a list's index only below the top level, counted as osquery
// counts it), and the value as text: a boolean as 1 or 0, as the NSNumber it
// is, a date as seconds since 1970, data as base64. Prints
// "key|subkey|value" for each row.
const std::string kOsqueryPlistRows = R"(import base64, datetime, plistlib, sys
def text(value):
    if isinstance(value, bool): return '1' if value else '0'
    if isinstance(value, datetime.datetime):
        seconds = value.replace(tzinfo=datetime.timezone.utc).timestamp()
        return '%d' % seconds if seconds == int(seconds) else repr(seconds)
    if isinstance(value, bytes): return base64.b64encode(value).decode()
    if isinstance(value, (str, int, float)): return str(value)
    return ''
def tree(value):
    if isinstance(value, dict): return ('', [(k, listed(v) if isinstance(v, list) else tree(v)) for k, v in value.items()])
    return (text(value), [])
def listed(items):
    children = []
    for v in items:
        if isinstance(v, list): children.append(('', ('', [('', listed(v))])))
        else: children.append(('', tree(v)))
    return ('', children)
def rows(node, key, sub, level):
    data, children = node
    if not children:
        print('|'.join((key, sub, data)))
        return
    for name, child in children:
        path = sub
        if path:
            path += '/'
            if not name: path += str(level); level += 1
        rows(child, key, path + name, level)
with open(sys.argv[1], 'rb') as f: top = plistlib.load(f)
for name, child in tree(top)[1]: rows(child, name, '', 0)
)";

// After each run the daemon leaves a status list, root's, in its log's
// directory, that the fleet reads without running the tool: here as
// osquery's plist table and the Jamf attribute for the minimums read it.
// The profile raises two minimums and has a key the tool does not know.
TEST(ProfileDaemonTest, LeavesAStatusTheFleetReads) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const std::string status = "/usr/local/quorvane/log/sysctl-settings-check-status.plist";
    const std::string rows = dir.file("rows.py");
    std::ofstream(rows) << kOsqueryPlistRows;
    const std::string attribute =
        "sh " + std::string(SYSCTL_SOURCE_DIR) + "/examples/jamf-extension-attribute-minimums.sh\n";
    const MacRun run = runAsMac(
        installProfile(dir,
                       "d({'Minimums': {'kern.sysv.shmmax': 134217728, 'kern.sysv.shmseg': 128}, "
                       "'EnforceAtboot': True}, B)") +
            daemonInstalled("kern.sysv.shmseg=8\\nkern.sysv.shmall=70000\\n") +
            "echo 8388608 > /proc/sys/kernel/shmmax\necho 70000 > /proc/sys/kernel/shmall\n"
            "echo 1024 > /proc/sys/kernel/shmmni\n",
        attribute + kDaemon + " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n" +
            attribute + "stat -c '%U %a' " + status + "\nls /usr/local/quorvane/log\npython3 " +
            rows + " " + status + "\n");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    const std::string minimums =
        "kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax 134217728 (profile), "
        "kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni 256 (built-in), kern.sysv.shmseg 128 "
        "(profile)";
    const std::string output =
        std::regex_replace(std::regex_replace(run.output, kUtcTime, "TIME"),
                           std::regex("\nTime\\|\\|\\d+\n"), "\nTime||SECONDS\n");
    EXPECT_EQ(output,
              "<result>no status</result>\ndaemon 0\n<result>" + minimums +
                  "; at TIME</result>\nroot 644\nsysctl-settings-check-status.plist\n"
                  "sysctl-settings-check.log\n"
                  "EnforceAtBoot||1\nExitStatus||1\n"
                  "FileValues|kern.sysv.shmall|70000\nFileValues|kern.sysv.shmmax|134217728\n"
                  "FileValues|kern.sysv.shmmin|1\nFileValues|kern.sysv.shmmni|256\n"
                  "FileValues|kern.sysv.shmseg|128\n"
                  "MinimumSources|kern.sysv.shmall|built-in\n"
                  "MinimumSources|kern.sysv.shmmax|profile\n"
                  "MinimumSources|kern.sysv.shmmin|built-in\n"
                  "MinimumSources|kern.sysv.shmmni|built-in\n"
                  "MinimumSources|kern.sysv.shmseg|profile\n"
                  "Minimums|kern.sysv.shmall|65536\nMinimums|kern.sysv.shmmax|134217728\n"
                  "Minimums|kern.sysv.shmmin|1\nMinimums|kern.sysv.shmmni|256\n"
                  "Minimums|kern.sysv.shmseg|128\n"
                  "MinimumsInEffect||" +
                  minimums +
                  "\nProfileNotes||profile: 'EnforceAtboot' is not a key the tool reads (keys "
                  "are case-sensitive: EnforceAtBoot); ignored\n"
                  "RunningValues|kern.sysv.shmall|70000\n"
                  "RunningValues|kern.sysv.shmmax|134217728\n"
                  "RunningValues|kern.sysv.shmmni|1024\nTime||SECONDS\nVersion||" SYSCTL_VERSION
                  "\n");
}

// With no notes, osquery gives the empty list of them one row, with ''.
TEST(ProfileDaemonTest, NoNotesAreOneEmptyRow) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("rows.py")) << kOsqueryPlistRows;
    const MacRun run = runAsMac(
        daemonInstalled(kMinimums),
        kDaemon + " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\npython3 " +
            dir.file("rows.py") +
            " /usr/local/quorvane/log/sysctl-settings-check-status.plist | grep -e ^ProfileNotes "
            "-e ^EnforceAtBoot\n");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.output, "daemon 0\nEnforceAtBoot||1\nProfileNotes||\n");
}

// The status list on a full volume: the daemon's run exits 74 and says why
// in the system log, the copy it began is gone, and the Jamf attribute shows
// the list it left before, as stale once the Mac booted after it.
TEST(ProfileDaemonTest, AStatusThatCannotBeWrittenFailsTheRun) {
    SKIP_UNLESS_ROOT();
    const std::string log = "/usr/local/quorvane/log";
    const std::string status = log + "/sysctl-settings-check-status.plist";
    const std::string attribute =
        "sh " + std::string(SYSCTL_SOURCE_DIR) + "/examples/jamf-extension-attribute-minimums.sh\n";
    const MacRun run = runAsMac(
        daemonInstalled(kMinimums, SYSCTL_DYNAMIC_TOOL) +
            "/usr/bin/mount -t tmpfs -o size=64k,mode=0755 full " + log + "\n",
        "LD_PRELOAD=" + kSyslogCapture + " " + kDaemon +
            " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n" + attribute +
            "dd if=/dev/zero of=" + log +
            "/fill bs=1k count=128 2>/dev/null\n"
            "echo $(( $(/run/mac/real/stat -c %Y " +
            status +
            ") + 1 )) > /run/mac/state/boottime\n"
            "LD_PRELOAD=" +
            kSyslogCapture + " " + kDaemon +
            " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n" + attribute + "ls " + log +
            "\ngrep -e 'no status' -e 'exit status' /run/sandbox/log/notes\n");
    SCOPED_TRACE(run.output);
    const std::string minimums =
        "kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax 33554432 (built-in), "
        "kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni 256 (built-in), kern.sysv.shmseg 64 "
        "(built-in)";
    EXPECT_EQ(
        std::regex_replace(run.output, kUtcTime, "TIME"),
        "daemon 0\n<result>" + minimums +
            "; at TIME</result>\ndaemon 74\n<result>stale: " + minimums +
            "; at TIME, before the last boot</result>\nfill\nsysctl-settings-check-status.plist\n"
            "sysctl-settings-check.log\n"
            "sysctl-settings-check[pid]: exit status 0\n"
            "sysctl-settings-check[pid]: no status: " +
            status +
            " cannot be written (No space left on device)\n"
            "sysctl-settings-check[pid]: exit status 74\n");
}

// The status list is flushed with the directory that holds it, as the
// settings file is: a flush that fails fails the run.
TEST(ProfileDaemonTest, AStatusThatIsNotFlushedFailsTheRun) {
    SKIP_UNLESS_ROOT();
    const MacRun run =
        runAsMac(daemonInstalled(kMinimums, SYSCTL_DYNAMIC_TOOL),
                 "SYSCTL_FAULT=fsync-dir=5 LD_PRELOAD=" + kFaultInject + " " + kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
                     "grep -e 'no status' -e 'exit status' "
                     "/usr/local/quorvane/log/sysctl-settings-check.log\n");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(std::regex_replace(run.output, kStamp, ""),
              "daemon 74\nno status: /usr/local/quorvane/log/sysctl-settings-check-status.plist "
              "cannot be written (Input/output error)\nexit status 74\n");
}

// What a run that ended before its rename left at the copy's name, a link
// here, is removed: nothing is written through it, and the list is written.
TEST(ProfileDaemonTest, RemovesWhatAnEarlierRunLeftAtTheCopysName) {
    SKIP_UNLESS_ROOT();
    const std::string status = "/usr/local/quorvane/log/sysctl-settings-check-status.plist";
    const MacRun run =
        runAsMac(daemonInstalled(kMinimums) + "ln -s /tmp/elsewhere " + status + ".new\n",
                 kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
                     "ls /usr/local/quorvane/log; ls /tmp\n"
                     "grep -c '<key>MinimumsInEffect</key>' " +
                     status + "\n");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.output,
              "daemon 0\nsysctl-settings-check-status.plist\nsysctl-settings-check.log\n1\n");
}

// Every line the daemon writes to its log, a profile's notes among them,
// reaches the system log, and nothing twice.
TEST(ProfileDaemonTest, EveryLineOfItsLogReachesTheSystemLog) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run =
        runAsMac(installProfile(
                     dir, "d({'Minimums': {'kern.sysv.shmseg': 128, 'kern.sysv.shmmin': 2}}, B)") +
                     daemonInstalled("kern.sysv.shmseg=8 # eight\\n", SYSCTL_DYNAMIC_TOOL),
                 "LD_PRELOAD=" + kSyslogCapture + " " + kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
                     "echo '--- log'\ncat /usr/local/quorvane/log/sysctl-settings-check.log\n"
                     "echo '--- notes'\ncat /run/sandbox/log/notes\n");
    SCOPED_TRACE(run.output);
    const std::string lines =
        "profile: Minimums: kern.sysv.shmmin=2 is above 1: the kernel would refuse every "
        "smaller segment; ignored\n"
        "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
        "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
        "kern.sysv.shmseg: 8 -> 128 (profile)\n"
        "'kern.sysv.shmseg=8 # eight' is not applied at boot (text after the number), written "
        "as kern.sysv.shmseg=128\n";
    std::string logged;
    for (std::size_t start = 0, end = 0; start < lines.size(); start = end + 1) {
        end = lines.find('\n', start);
        logged += "sysctl-settings-check[pid]: " + lines.substr(start, end - start + 1);
    }
    EXPECT_EQ(std::regex_replace(run.output, kStamp, ""),
              "daemon 0\n--- log\nrun\n" + lines + "1\nexit status 1\n--- notes\n" +
                  "sysctl-settings-check[pid]: replaced: 'kern.sysv.shmseg=8 # eight'\n" + logged +
                  "sysctl-settings-check[pid]: 1\n"
                  "sysctl-settings-check[pid]: exit status 1\n");
}

// A profile that refers to one 900 KB string from 490,000 places is ignored
// with its line, in a run held to 64 MiB of address space, within a second.
TEST(ProfileDaemonTest, IgnoresAProfileThatWouldBlowUp) {
    SKIP_UNLESS_ROOT();
#ifdef SYSCTL_ASAN_RUNTIME
    GTEST_SKIP() << "the sanitizers' runtime reserves more address space than the limit";
#endif
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run =
        runAsMac(installProfile(dir, "blowup()") + daemonInstalled("kern.sysv.shmseg=128\\n"),
                 "start=$(date +%s%N)\n(ulimit -v 65536; exec " + kDaemon +
                     " --daemon </dev/null >/dev/null 2>&1); echo \"daemon $?\"\n"
                     "echo \"$((($(date +%s%N) - start) / 1000000)) ms\" >&2\n"
                     "cat /usr/local/quorvane/log/sysctl-settings-check.log\n");
    SCOPED_TRACE(run.output);
    const std::smatch taken = [&] {
        std::smatch match;
        std::regex_search(run.output, match, std::regex(R"((\d+) ms)"));
        return match;
    }();
    ASSERT_FALSE(taken.empty());
    EXPECT_LT(std::stoi(taken[1]), 1000);
    EXPECT_EQ(std::regex_replace(std::regex_replace(run.output, kStamp, ""),
                                 std::regex(R"(\d+ ms\n)"), ""),
              "daemon 0\nrun\n" + kProfile +
                  " holds no property list the tool can read (it holds too much text)" + kIgnored +
                  "kern.sysv.shmall: missing -> 65536\nkern.sysv.shmmax: missing -> 33554432\n"
                  "kern.sysv.shmmin: missing -> 1\nkern.sysv.shmmni: missing -> 256\n"
                  "1\nexit status 1\n");
}

// An allocation that fails ends a run with a message and exit status 2,
// whatever it was doing: the address space is held ever lower around a run
// that reads a large profile.
TEST(ProfileRunTest, AnAllocationThatFailsEndsTheRunWithAMessage) {
    SKIP_UNLESS_ROOT();
#ifdef SYSCTL_ASAN_RUNTIME
    GTEST_SKIP() << "the sanitizers' runtime reserves more address space than any limit here";
#endif
#ifdef SYSCTL_CORE_FOUNDATION_READER
    GTEST_SKIP() << "Core Foundation aborts on an allocation that fails, and ICU alone maps "
                    "more than most limits here";
#endif
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run = runAsMac(
        installProfile(dir, "d({'s': 'x' * 1000000, 'Minimums': {'kern.sysv.shmseg': 128}}, B)") +
            "printf 'kern.sysv.shmseg=8\\n' > /etc/sysctl.conf\n",
        "for kib in $(seq 4000 500 30000); do\n"
        "  out=$(ulimit -v $kib; exec " +
            kTool +
            " --check 2>&1); echo \"$kib $? ${out##*$'\\n'}\"\n"
            "done\n");
    SCOPED_TRACE(run.output);
    std::istringstream lines(run.output);
    bool ended = false;
    bool ran = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string out = line.substr(line.find(' ') + 1);
        if (out.starts_with("2 Quorvane, sysctl.conf edit: Error: out of memory")) ended = true;
        if (out == "1 1") ran = true;
        EXPECT_TRUE(out.starts_with("2 Quorvane, sysctl.conf edit: Error: out of memory") ||
                    out == "1 1")
            << line;
    }
    EXPECT_TRUE(ended) << "no limit made an allocation fail";
    EXPECT_TRUE(ran) << "no limit let the run through";
}

// On an enrolled Mac the managed preferences hold other domains' profiles
// and none of ours: the daemon's run ends at once.
TEST(ProfileDaemonTest, EndsAtOnceWithOtherDomainsProfilesOnly) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    const MacRun run = runAsMac(
        installProfile(dir, "d({'Other': 1}, B)", kDirectory + "/com.example.other.plist") +
            daemonInstalled(kMinimums),
        "start=$(date +%s%N)\n" + kDaemon +
            " --daemon </dev/null >/dev/null 2>&1; echo \"daemon $?\"\n"
            "echo \"$(( ($(date +%s%N) - start) / 1000000 )) ms\"\n"
            "cat /usr/local/quorvane/log/sysctl-settings-check.log\n");
    SCOPED_TRACE(run.output);
    std::smatch took;
    ASSERT_TRUE(std::regex_search(run.output, took, std::regex("\n(\\d+) ms\n")));
    EXPECT_LT(std::stoi(took[1]), 1000);
    EXPECT_EQ(
        std::regex_replace(std::regex_replace(run.output, kStamp, ""), std::regex("\\d+ ms\n"), ""),
        "daemon 0\nrun\n0\nexit status 0\n");
}

// launchd, played with its WatchPaths and its throttle (1 s here), starts
// the daemon of the package's own LaunchDaemon at load, and again when a
// profile is written while nothing runs, when it is removed and, within the
// throttle, written again as a refresh does: those two make one run.
TEST(ProfileDaemonTest, RunsWheneverTheProfileChanges) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("first.py")) << kPlistPrelude << kRaise << ")\n";
    std::ofstream(dir.file("second.py"))
        << kPlistPrelude << "d({'Minimums': {'kern.sysv.shmseg': 256}}, X))\n";
    const std::string put = "python3 " + dir.file("%s") +
                            " > /tmp/profile && chmod 0644 /tmp/profile && mv /tmp/profile '" +
                            kProfile + "'\n";
    auto write = [&](const std::string& script) {
        return std::regex_replace(put, std::regex("%s"), script);
    };
    const MacRun run = runAsMac(
        "mkdir -p '" + kDirectory + "' /run/mac/state/launchd\n" + daemonInstalled(kMinimums) +
            "cp " + std::string(SYSCTL_SOURCE_DIR) +
            "/packaging/macos/com.quorvane.sysctl-settings-check.plist /Library/LaunchDaemons/\n"
            "echo 1 > /run/mac/state/launchd/throttle-seconds\n",
        "launchd /Library/LaunchDaemons/com.quorvane.sysctl-settings-check.plist 6 &\nsleep 1.5\n" +
            write("first.py") + "sleep 1.5\nrm '" + kProfile + "'\nsleep 0.3\n" +
            write("second.py") +
            "wait\ngrep launchd /run/mac/log\n"
            "cat /usr/local/quorvane/log/sysctl-settings-check.log /etc/sysctl.conf\n");
    SCOPED_TRACE(run.output);
    const std::string label = "launchd start com.quorvane.sysctl-settings-check ";
    EXPECT_EQ(std::regex_replace(run.output, kStamp, ""),
              label + "load\n" + label + "watch\n" + label + "watch\n" + label +
                  "watch\n"
                  "run\n0\nexit status 0\n"
                  "run\nkern.sysv.shmmax: 33554432 -> 134217728 (profile)\n"
                  "kern.sysv.shmseg: 64 -> 128 (profile)\n1\nexit status 1\n"
                  "run\n0\nexit status 0\n"
                  "run\nkern.sysv.shmseg: 128 -> 256 (profile)\n1\nexit status 1\n"
                  "kern.sysv.shmall=65536\nkern.sysv.shmmax=134217728\nkern.sysv.shmmin=1\n"
                  "kern.sysv.shmmni=256\nkern.sysv.shmseg=256\n");
}

// --now gives the running kernel the profile's minimums too; the running
// values are the sandbox's own IPC namespace's.
TEST(ProfileNowTest, RaisesRunningValuesToTheProfilesMinimums) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("settings")) << kCompliant;
    const MacRun run = runAsMac(
        installProfile(dir,
                       "d({'Minimums': {'kern.sysv.shmmax': 134217728, "
                       "'kern.sysv.shmall': 131072}}, X)") +
            "cp " + dir.file("settings") +
            " /etc/sysctl.conf\n"
            "echo 4194304 > /proc/sys/kernel/shmmax\necho 1024 > /proc/sys/kernel/shmall\n",
        kTool + " --now 2>&1; echo \" $?\"\ncat /proc/sys/kernel/shmmax /proc/sys/kernel/shmall");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.output,
              "kern.sysv.shmall: 65536 -> 131072 (profile)\n"
              "kern.sysv.shmmax: 33554432 -> 134217728 (profile)\n"
              "kern.sysv.shmall: 1024 -> 131072 running\n"
              "kern.sysv.shmmax: 4194304 -> 134217728 running\n1 1\n134217728\n131072\n");
}

// The fleet examples report a change the profile asks for as any other, and
// a profile the tool ignores as nothing to change.
TEST(ProfileFleetTest, ExamplesReportWhatTheProfileAsks) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("settings")) << kCompliant;
    const std::string examples =
        "for example in jamf-extension-attribute.sh kandji-audit.sh; do\n"
        "  sh " +
        kExamples + "/$example; echo \" $?\"\ndone\n";
    const MacRun run = runAsMac(installProfile(dir, kRaise) +
                                    "mkdir -p /usr/local/quorvane/bin\ninstall -m 0755 " + kTool +
                                    " /usr/local/quorvane/bin/sysctl-settings-check\ncp " +
                                    dir.file("settings") + " /etc/sysctl.conf\n",
                                examples + "chown 501 '" + kProfile + "'\n" + examples);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.output,
              "<result>needs change: kern.sysv.shmmax: 33554432 -> 134217728 (profile); "
              "kern.sysv.shmseg: 64 -> 128 (profile)</result>\n 0\n"
              "needs change: kern.sysv.shmmax: 33554432 -> 134217728 (profile)\n"
              "kern.sysv.shmseg: 64 -> 128 (profile)\n 1\n"
              "<result>profile problem: " +
                  kProfile +
                  " is not root's; the profile is ignored and the built-in minimums "
                  "apply</result>\n 0\nprofile problem: " +
                  kProfile +
                  " is not root's; the profile is ignored and the built-in minimums apply\n 1\n");
}

struct MistakeCase {
    const char* name;
    std::string expression;  // Python, giving the profile's bytes
    std::string path;        // where MDM put it
    std::string note;        // what --check says of it
};

void PrintTo(const MistakeCase& c, std::ostream* out) { *out << c.name; }

class ProfileMistakeTest : public testing::TestWithParam<MistakeCase> {};

// A profile that asks for what the tool does not take, or that the tool
// does not read, on a Mac whose file is compliant: --check says so, Jamf's
// attribute reports a profile problem, and Kandji's audit fails.
TEST_P(ProfileMistakeTest, IsInEveryReport) {
    SKIP_UNLESS_ROOT();
    const MistakeCase& c = GetParam();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("settings")) << kCompliant;
    const MacRun run = runAsMac(
        installProfile(dir, c.expression, c.path) + "mkdir -p /usr/local/quorvane/bin\n" +
            "install -m 0755 " + kTool + " /usr/local/quorvane/bin/sysctl-settings-check\ncp " +
            dir.file("settings") + " /etc/sysctl.conf\n",
        "/usr/local/quorvane/bin/sysctl-settings-check --check; echo \" $?\"\n"
        "for example in jamf-extension-attribute.sh kandji-audit.sh; do\n"
        "  sh " +
            kExamples + "/$example; echo \" $?\"\ndone\n");
    SCOPED_TRACE(run.output);
    const std::string problem = c.note.substr(c.note.starts_with("profile: ") ? 9 : 0);
    EXPECT_EQ(run.output, c.note + "\n" + kBuiltInMinimums + "0 0\n<result>profile problem: " +
                              problem + "</result>\n 0\nprofile problem: " + problem + "\n 1\n");
}

const std::string kRaiseShmmax = "d({'Minimums': {'kern.sysv.shmmax': 2**27}}, B)";

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileMistakeTest,
    testing::Values(
        MistakeCase{"MinimumsInLowerCase", "d({'minimums': {'kern.sysv.shmmax': 2**27}}, B)",
                    kProfile,
                    "profile: 'minimums' is not a key the tool reads (keys are case-sensitive: "
                    "Minimums); ignored"},
        MistakeCase{"MinimumInTheSingular", "d({'Minimum': {'kern.sysv.shmmax': 2**27}}, B)",
                    kProfile,
                    "profile: 'Minimum' is not a key the tool reads (keys are case-sensitive: "
                    "Minimums); ignored"},
        MistakeCase{"NamesAtTheTopLevel", "d({'kern.sysv.shmmax': 2**27}, B)", kProfile,
                    "profile: 'kern.sysv.shmmax' is not a key the tool reads (it belongs in the "
                    "Minimums dictionary); ignored"},
        MistakeCase{"ForAUser", kRaiseShmmax,
                    kDirectory + "/alice/com.quorvane.sysctl-settings-check.plist",
                    "profile: " + kDirectory +
                        "/alice/com.quorvane.sysctl-settings-check.plist is a user's profile, "
                        "which the tool does not read: install the profile for the computer, "
                        "not for a user"},
        MistakeCase{"NamedAfterThePayloadIdentifier", kRaiseShmmax,
                    kDirectory + "/com.quorvane.shm-limits.plist",
                    "profile: " + kDirectory +
                        "/com.quorvane.shm-limits.plist holds the tool's keys but is not read: "
                        "the tool reads only " +
                        kProfile + ", so the profile's domain must be " +
                        "com.quorvane.sysctl-settings-check"},
        MistakeCase{"ValueAsText", "d({'Minimums': {'kern.sysv.shmmax': '134217728'}}, B)",
                    kProfile,
                    "profile: Minimums: kern.sysv.shmmax is a string, not an integer; ignored"},
        MistakeCase{"ShmmaxInMebibytes", "d({'Minimums': {'kern.sysv.shmmax': 128}}, B)", kProfile,
                    "profile: Minimums: kern.sysv.shmmax=128 is below the built-in minimum "
                    "33554432, which stays"},
        MistakeCase{"EnforceAtBootAsText", "d({'EnforceAtBoot': 'false'}, B)", kProfile,
                    "profile: EnforceAtBoot is a string, not a boolean; taken as true"},
        MistakeCase{"NestedAtItsDots", "d({'Minimums': {'kern': {'sysv': {'shmmax': 2**27}}}}, B)",
                    kProfile,
                    "profile: Minimums: 'kern' is not a managed setting (nested dictionaries are "
                    "not read: kern.sysv.shmmax is one key); ignored"}),
    [](const testing::TestParamInfo<MistakeCase>& info) { return info.param.name; });

// The Jamf Pro schema is JSON Schema (draft 7), names the place in Jamf Pro
// where it goes, and offers Not Configured for each setting; the example
// profile is a property list whose settings meet it; and the schema refuses
// what the tool would ignore.
TEST(ProfileExamplesTest, SchemaIsValidAndTheExampleMeetsIt) {
    const std::string check =
        "import json, jsonschema, plistlib, sys\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft7Validator.check_schema(schema)\n"
        "profile = plistlib.load(open(sys.argv[2], 'rb'))\n"
        "payload = profile['PayloadContent'][0]\n"
        "print(profile['PayloadType'], payload['PayloadType'])\n"
        "settings = {k: v for k, v in payload.items() if not k.startswith('Payload')}\n"
        "jsonschema.validate(settings, schema)\n"
        "print(sorted(settings))\n"
        "def offers_none(node, name):\n"
        "    choices = node.get('anyOf', [])\n"
        "    if {'type': 'null', 'title': 'Not Configured'} not in choices:\n"
        "        print('no Not Configured choice:', name)\n"
        "offers_none(schema['properties']['EnforceAtBoot'], 'EnforceAtBoot')\n"
        "for name, node in schema['properties']['Minimums']['properties'].items():\n"
        "    offers_none(node, name)\n"
        "if 'External Applications, Add, Custom Schema' not in schema['description']:\n"
        "    print('the description names another place')\n"
        "jsonschema.validate({'Minimums': {'kern.sysv.shmseg': None}, 'EnforceAtBoot': None}, schema)\n"
        "for bad in ({'Minimums': {'kern.sysv.shmmax': 100000000}},\n"
        "            {'Minimums': {'kern.sysv.shmmin': 2}},\n"
        "            {'Minimums': {'kern.sysv.shmseg': 32}},\n"
        "            {'Minimums': {'kern.sysv.shmseg': 2147483648}},\n"
        "            {'Minimums': {'kern.sysv.shmmax.': 134217728}},\n"
        "            {'Minimums': {'kern.sysv.shmmni': '512'}},\n"
        "            {'EnforceAtBoot': 'false'}):\n"
        "    try:\n"
        "        jsonschema.validate(bad, schema)\n"
        "        print('accepted', bad)\n"
        "    except jsonschema.ValidationError:\n"
        "        pass\n";
    std::string output;
    // Debian's Python, which has Debian's jsonschema.
    const int status = runProgram(
        {"/usr/bin/python3", "-c", check, kExamples + "/jamf-custom-settings-schema.json",
         kExamples + "/sysctl-settings-check.mobileconfig"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output,
              "Configuration com.quorvane.sysctl-settings-check\n"
              "['EnforceAtBoot', 'Minimums']\n");
}

}  // namespace

namespace {

// A user's run with a profile: its notes come once, from the user's run,
// and the root run reads the profile itself, so the raise it asks for is
// made.
TEST(ProfileUserRunTest, NotesComeOnceAndTheRootRunTakesTheProfile) {
    SKIP_UNLESS_ROOT();
    ScopedTempDir dir(SYSCTL_TEST_WORK_DIR);
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("settings")) << kCompliant;
    const MacRun run = runAsMac(
        installProfile(dir, "d({'Minimums': {'kern.sysv.shmmax': 2**27}, 'minimums': {}}, B)") +
            "mkdir -p /run/mac/tool\ninstall -m 0711 " + kTool +
            " /run/mac/tool/sysctl-settings-check\n"
            "printf 'nobody ALL=(ALL) NOPASSWD: ALL\\n' > /etc/sudoers.d/zz-user\n"
            "chmod 440 /etc/sudoers.d/zz-user\ncp " +
            dir.file("settings") + " /etc/sysctl.conf\n",
        "cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups env -i "
        "PATH=/usr/bin:/bin /run/mac/tool/sysctl-settings-check 2>&1; echo \" $?\"\n"
        "grep shmmax /etc/sysctl.conf\n");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(withoutSudosOwnLines(run.output),
              "profile: 'minimums' is not a key the tool reads (keys are case-sensitive: "
              "Minimums); ignored\n"
              "kern.sysv.shmmax: 33554432 -> 134217728 (profile)\n1 1\n"
              "kern.sysv.shmmax=134217728\n");
}

}  // namespace
