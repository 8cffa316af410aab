// The Mac's reading of a directory's ACL, run against Darwin's ACL calls as
// a stand-in plays them: an entry counts when it allows another than root to
// change the directory's entries, and applies to the directory itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "macos/acl/acl_standin.h"

// directory_acl.cpp's Mac branch, built for the tests under this name.
bool darwinAclLetsOthersChangeEntries(const char* directory);

namespace {

const char* const kDirectory = "/Library/Managed Preferences";

struct AclCase {
    const char* name;
    std::vector<StandinAclEntry> entries;
    int error;  // of reading the ACL; ENOENT is none
    bool open;
};

void PrintTo(const AclCase& c, std::ostream* out) { *out << c.name; }

class DirectoryAclTest : public testing::TestWithParam<AclCase> {};

TEST_P(DirectoryAclTest, CountsWhatLetsAnotherChangeTheDirectory) {
    const AclCase& c = GetParam();
    clearStandinAcls();
    if (c.error != 0) {
        setStandinAclError(kDirectory, c.error);
    } else {
        setStandinAcl(kDirectory, c.entries);
    }
    EXPECT_EQ(darwinAclLetsOthersChangeEntries(kDirectory), c.open);
    EXPECT_EQ(standinAclObjectsHeld(), 0) << "every ACL and qualifier is freed";
}

const Uuid kNobody = userUuid(4294967294U);
const Uuid kRoot = userUuid(0);
StandinAclEntry allow(const Uuid& who, unsigned permissions, unsigned flags = 0) {
    return {ACL_EXTENDED_ALLOW, permissions, flags, who};
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DirectoryAclTest,
    testing::Values(
        AclCase{"NoAcl", {}, ENOENT, false}, AclCase{"UnreadableCountsAsOpen", {}, EACCES, true},
        AclCase{"Empty", {}, 0, false}, AclCase{"AddFile", {allow(kNobody, ACL_ADD_FILE)}, 0, true},
        AclCase{"AddSubdirectory", {allow(kNobody, ACL_ADD_SUBDIRECTORY)}, 0, true},
        AclCase{"DeleteChild", {allow(kNobody, ACL_DELETE_CHILD)}, 0, true},
        AclCase{"DeleteItself", {allow(kNobody, ACL_DELETE)}, 0, true},
        AclCase{"WriteSecurity", {allow(kNobody, ACL_WRITE_SECURITY)}, 0, true},
        AclCase{"ChangeOwner", {allow(kNobody, ACL_CHANGE_OWNER)}, 0, true},
        AclCase{"ReadAndSearch", {allow(kNobody, ACL_READ_DATA | ACL_SEARCH)}, 0, false},
        AclCase{"Attributes",
                {allow(kNobody, ACL_WRITE_ATTRIBUTES | ACL_WRITE_EXTATTRIBUTES)},
                0,
                false},
        AclCase{"Denied", {{ACL_EXTENDED_DENY, ACL_ADD_FILE, 0, kNobody}}, 0, false},
        AclCase{"Root", {allow(kRoot, ACL_ADD_FILE | ACL_DELETE_CHILD)}, 0, false},
        // wheel is gid 0, and not root.
        AclCase{"GroupWheel", {allow(groupUuid(0), ACL_ADD_FILE)}, 0, true},
        AclCase{"UnknownUuid", {allow(Uuid{1, 2, 3}, ACL_ADD_FILE)}, 0, true},
        // xnu's kauth_acl_evaluate skips an entry only for what is made inside.
        AclCase{"OnlyInherited", {allow(kNobody, ACL_ADD_FILE, ACL_ENTRY_ONLY_INHERIT)}, 0, false},
        AclCase{"InheritedByWhatIsMadeAndItself",
                {allow(kNobody, ACL_ADD_FILE,
                       ACL_ENTRY_FILE_INHERIT | ACL_ENTRY_DIRECTORY_INHERIT | ACL_ENTRY_INHERITED)},
                0,
                true},
        AclCase{"OnlyInheritedThenOneThatApplies",
                {allow(kNobody, ACL_ADD_FILE, ACL_ENTRY_ONLY_INHERIT),
                 allow(kNobody, ACL_DELETE_CHILD)},
                0,
                true},
        AclCase{
            "RootThenAnother", {allow(kRoot, ACL_ADD_FILE), allow(kNobody, ACL_DELETE)}, 0, true}),
    [](const testing::TestParamInfo<AclCase>& info) { return info.param.name; });

}  // namespace
