// What the tool takes from a profile's settings, and what it ignores with a
// note: it can only raise the built-in minimums, by the kernel's rules.
#include "profile.h"

#include <gtest/gtest.h>

#include <string>

#include "plist_bytes.h"

namespace {

// Takes no part in reading: takeProfile is handed the bytes and quotes this path only in notes
// about the file as a whole, as in TopLevelArray and Truncated. Notes about a single key start
// with "profile: " instead.
constexpr const char* kPath = "/Library/Managed Preferences/x.plist";

// One profile and all that takeProfile must leave behind for it. The three expected fields are
// compared whole, so a case also proves what must not happen: an empty notes field means the
// profile was taken without a word.
struct ProfileCase {
    // Becomes the last part of the test's name through the lambda that ends the suite, so it must
    // be unique and hold only characters googletest accepts there: letters and digits, no spaces
    // or dots.
    const char* name;
    // Evaluated by Python, not C++, so a backslash meant for Python is doubled here: "\\n" reaches
    // it as \n and puts a real newline in the key, which the note then shows as \x0a.
    std::string expression;  // Python, giving the file's bytes
    // Holds only what the profile raises, in order of name, each line ended by a newline. It is
    // empty when no minimum counts, even if the profile named some.
    std::string minimums;    // NAME=VALUE lines
    // False only where the profile holds a real boolean false under the exact key. A missing key,
    // another type such as the integer 0, or another spelling leaves it true.
    bool enforceAtBoot;
    // The exact text, one line for each note, in order of key and not as the expression lists
    // them: BelowOne writes shmseg first, yet shmmni is reported first. Rewording a message means
    // changing it here too.
    std::string notes;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

// Holds no state; it ties the parameter type to the tests and to the list of cases below.
class TakeProfileTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(TakeProfileTest, RaisesOnlyAndSaysWhatItIgnores) {
    const ProfileCase& c = GetParam();
    // Must come before takeProfile, which measures each minimum against this table. The table is
    // shared by the whole process, and RaiseDefaultsTest changes it.
    fillDefaults();
    Profile profile;
    takeProfile(plistBytes(c.expression), kPath, profile);
    // Expectations rather than assertions, so one run shows every field that differs. Comparing
    // formatted text also catches a setting that should not be there.
    EXPECT_EQ(formatSettings(profile.minimums), c.minimums);
    EXPECT_EQ(profile.enforceAtBoot, c.enforceAtBoot);
    EXPECT_EQ(profile.notes, c.notes);
}

// A Minimums dictionary in binary form, as MDM writes it.
std::string minimums(const std::string& entries) { return "d({'Minimums': {" + entries + "}}, B)"; }

// Starts each note about an entry inside the Minimums dictionary. As a std::string it lets + join
// the literals that follow it.
const std::string kNote = "profile: Minimums: ";

INSTANTIATE_TEST_SUITE_P(
    Profiles, TakeProfileTest,
    testing::Values(
        ProfileCase{"RaisesTwoAndSwitchesTheDaemonOff", "d(PROFILE, B)",
                    "kern.sysv.shmmax=134217728\nkern.sysv.shmseg=128\n", false, ""},
        ProfileCase{"XmlAsWell", "d(PROFILE, X)",
                    "kern.sysv.shmmax=134217728\nkern.sysv.shmseg=128\n", false, ""},
        ProfileCase{"NothingSet", "d({}, B)", "", true, ""},
        ProfileCase{"EqualToTheBuiltIn", minimums("'kern.sysv.shmseg': 64, 'kern.sysv.shmmin': 1"),
                    "", true, ""},
        ProfileCase{"BelowTheBuiltIn", minimums("'kern.sysv.shmmax': 16777216"), "", true,
                    kNote + "kern.sysv.shmmax=16777216 is below the built-in minimum 33554432, "
                            "which stays\n"},
        ProfileCase{"BelowOne", minimums("'kern.sysv.shmseg': 0, 'kern.sysv.shmmni': -512"), "",
                    true,
                    kNote + "kern.sysv.shmmni=-512 is below 1; ignored\n" + kNote +
                        "kern.sysv.shmseg=0 is below 1; ignored\n"},
        ProfileCase{"UnknownNames",
                    minimums("'kern.maxfiles': 65536, 'kern.sysv.shmmax.': 134217728, "
                             "'kern.sysv.shmseg\\n': 128"),
                    "", true,
                    kNote + "'kern.maxfiles' is not a managed setting; ignored\n" + kNote +
                        "'kern.sysv.shmmax.' is not a managed setting; ignored\n" + kNote +
                        "'kern.sysv.shmseg\\x0a' is not a managed setting; ignored\n"},
        ProfileCase{"OtherTypes",
                    minimums("'kern.sysv.shmmax': '134217728', 'kern.sysv.shmseg': 128.0, "
                             "'kern.sysv.shmall': True, 'kern.sysv.shmmni': [512]"),
                    "", true,
                    kNote + "kern.sysv.shmall is a boolean, not an integer; ignored\n" + kNote +
                        "kern.sysv.shmmax is a string, not an integer; ignored\n" + kNote +
                        "kern.sysv.shmmni is an array, not an integer; ignored\n" + kNote +
                        "kern.sysv.shmseg is a real number, not an integer; ignored\n"},
        ProfileCase{"ShmmaxThatIsNoMultipleOfAPage", minimums("'kern.sysv.shmmax': 100000000"),
                    "kern.sysv.shmmax=100007936\n", true,
                    kNote + "kern.sysv.shmmax=100000000 is not a multiple of 16384, which the "
                            "kernel requires; taken as 100007936\n"},
        ProfileCase{"CountsTheKernelRefuses",
                    minimums("'kern.sysv.shmseg': 2147483648, 'kern.sysv.shmall': 2147483647"),
                    "kern.sysv.shmall=2147483647\n", true,
                    kNote + "kern.sysv.shmseg=2147483648 is above 2147483647, which the kernel "
                            "refuses; ignored\n"},
        ProfileCase{"LargeShmmax", minimums("'kern.sysv.shmmax': 2**40"),
                    "kern.sysv.shmmax=1099511627776\n", true, ""},
        ProfileCase{"BeyondSixtyFourBits", minimums("'kern.sysv.shmmax': 2**64 - 1"), "", true,
                    kNote + "kern.sysv.shmmax is too large for the kernel; ignored\n"},
        ProfileCase{"RepeatedKeyTheLastCounts",
                    "b'<plist><dict><key>Minimums</key><dict><key>kern.sysv.shmseg</key>"
                    "<integer>256</integer><key>kern.sysv.shmseg</key><integer>128</integer>"
                    "</dict></dict></plist>'",
                    "kern.sysv.shmseg=128\n", true, ""},
        ProfileCase{"MinimumsNotADictionary", "d({'Minimums': [134217728]}, B)", "", true,
                    "profile: Minimums is an array, not a dictionary; ignored\n"},
        ProfileCase{"EnforceAtBootAsText", "d({'EnforceAtBoot': 'false'}, B)", "", true,
                    "profile: EnforceAtBoot is a string, not a boolean; taken as true\n"},
        ProfileCase{"EnforceAtBootAsNumber", "d({'EnforceAtBoot': 0}, X)", "", true,
                    "profile: EnforceAtBoot is an integer, not a boolean; taken as true\n"},
        ProfileCase{"EnforceAtBootTrue", "d({'EnforceAtBoot': True}, B)", "", true, ""},
        ProfileCase{"TopLevelArray", "d([PROFILE], B)", "", true,
                    std::string(kPath) +
                        " holds an array, not a dictionary; the profile is ignored and the "
                        "built-in minimums apply\n"},
        // The kernel refuses every segment smaller than shmmin.
        ProfileCase{"ShmminAboveOne",
                    minimums("'kern.sysv.shmmin': 2**62, 'kern.sysv.shmseg': 128"),
                    "kern.sysv.shmseg=128\n", true,
                    kNote + "kern.sysv.shmmin=4611686018427387904 is above 1: the kernel would "
                            "refuse every smaller segment; ignored\n"},
        // A key read by its length: a zero byte in it is no end.
        ProfileCase{"KeyWithAZeroByte",
                    "d({'EnforceAtBoot\\0x': False, 'Minimums': "
                    "{'kern.sysv.shmseg\\0': 128}}, B)",
                    "", true,
                    "profile: 'EnforceAtBoot\\x00x' is not a key the tool reads; ignored\n" +
                        kNote + "'kern.sysv.shmseg\\x00' is not a managed setting; ignored\n"},
        // Mistakes a fleet makes: each key the tool does not read is named,
        // with what it was most likely meant to be.
        ProfileCase{"MinimumsInLowerCase", "d({'minimums': {'kern.sysv.shmmax': 2**27}}, B)", "",
                    true,
                    "profile: 'minimums' is not a key the tool reads (keys are case-sensitive: "
                    "Minimums); ignored\n"},
        ProfileCase{"MinimumInTheSingular", "d({'Minimum': {'kern.sysv.shmmax': 2**27}}, X)", "",
                    true,
                    "profile: 'Minimum' is not a key the tool reads (keys are case-sensitive: "
                    "Minimums); ignored\n"},
        ProfileCase{"EnforceAtBootInAnotherCase", "d({'enforceAtBoot': False}, B)", "", true,
                    "profile: 'enforceAtBoot' is not a key the tool reads (keys are "
                    "case-sensitive: EnforceAtBoot); ignored\n"},
        ProfileCase{"NamesAtTheTopLevel",
                    "d({'kern.sysv.shmseg': 128, 'kern.sysv.shmmax': 2**27}, B)", "", true,
                    "profile: 'kern.sysv.shmmax' is not a key the tool reads (it belongs in the "
                    "Minimums dictionary); ignored\n"
                    "profile: 'kern.sysv.shmseg' is not a key the tool reads (it belongs in the "
                    "Minimums dictionary); ignored\n"},
        ProfileCase{"NestedAtItsDots", minimums("'kern': {'sysv': {'shmmax': 2**27}}"), "", true,
                    kNote + "'kern' is not a managed setting (nested dictionaries are not read: "
                            "kern.sysv.shmmax is one key); ignored\n"},
        ProfileCase{"NestedAtTheTopLevel", "d({'kern': {'sysv': {'shmseg': 128}}}, B)", "", true,
                    "profile: 'kern' is not a key the tool reads (nested dictionaries are not "
                    "read: kern.sysv.shmseg is one key in the Minimums dictionary); ignored\n"},
        ProfileCase{"NameInAnotherCase", minimums("'Kern.Sysv.Shmmax': 2**27"), "", true,
                    kNote + "'Kern.Sysv.Shmmax' is not a managed setting (names are "
                            "case-sensitive: kern.sysv.shmmax); ignored\n"},
        ProfileCase{"AnotherKey",
                    "d({'Minimums': {'kern.sysv.shmseg': 128}, 'Comment': 'fleet A'}, B)",
                    "kern.sysv.shmseg=128\n", true,
                    "profile: 'Comment' is not a key the tool reads; ignored\n"},
        ProfileCase{"ReferredToFromEverywhere", "blowup()", "", true,
                    std::string(kPath) +
                        " holds no property list the tool can read (it holds too much text); "
                        "the profile is ignored and the built-in minimums apply\n"},
        ProfileCase{"Truncated", "d(PROFILE, B)[:-1]", "", true,
                    std::string(kPath) + " holds no property list the tool can read (" +
                        refusal("its trailer is damaged or it is truncated") +
                        "); the profile is ignored and the built-in minimums apply\n"}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// A profile's minimums replace the built-in ones it raises, without changing
// the built-in ones, and only a value that is its minimum is said to come
// from it.
TEST(MinimumsInEffectTest, RaisesTheRowsItNames) {
    fillDefaults();
    const SettingsMap builtIn = defaults;
    Profile profile;
    takeProfile(plistBytes("d(PROFILE, B)"), kPath, profile);
    EXPECT_EQ(formatSettings(minimumsInEffect(profile)),
              "kern.sysv.shmall=65536\nkern.sysv.shmmax=134217728\nkern.sysv.shmmin=1\n"
              "kern.sysv.shmmni=256\nkern.sysv.shmseg=128\n");
    EXPECT_EQ(defaults, builtIn);
    EXPECT_EQ(describeMinimumsInEffect(profile),
              "kern.sysv.shmall 65536 (built-in), kern.sysv.shmmax 134217728 (profile), "
              "kern.sysv.shmmin 1 (built-in), kern.sysv.shmmni 256 (built-in), "
              "kern.sysv.shmseg 128 (profile)");
    EXPECT_TRUE(fromProfile(profile, "kern.sysv.shmmax", 134217728));
    EXPECT_FALSE(fromProfile(profile, "kern.sysv.shmmax", 268435456));
    EXPECT_FALSE(fromProfile(profile, "kern.sysv.shmall", 65536));
    EXPECT_EQ(describeProfile(profile),
              "kern.sysv.shmmax: minimum 134217728 (profile)\n"
              "kern.sysv.shmseg: minimum 128 (profile)\n"
              "EnforceAtBoot: false (profile): the daemon changes nothing\n");
    fillDefaults();
}

}  // namespace
