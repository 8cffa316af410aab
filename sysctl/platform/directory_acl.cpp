#include "platform/directory_acl.h"

// The tests build the Mac branch against an ACL stand-in of their own.
#if defined(__APPLE__) || defined(SYSCTL_DARWIN_ACL_STANDIN)
#include <sys/acl.h>
#include <sys/types.h>
#if __has_include(<membership.h>)
#include <membership.h>
#else
// The cross-compiler's C library headers lack it; libSystem has the call.
extern "C" int mbr_uuid_to_id(const unsigned char uuid[16], id_t* id, int* type);
#define ID_TYPE_UID 0
#endif

#include <cerrno>
#include <initializer_list>

namespace {

// An entry's qualifier is a UUID; the directory service says whose.
bool namesRoot(acl_entry_t entry) {
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) return false;
    id_t id = 0;
    int type = -1;
    const bool known =
        mbr_uuid_to_id(static_cast<const unsigned char*>(qualifier), &id, &type) == 0;
    acl_free(qualifier);
    return known && type == ID_TYPE_UID && id == 0;
}

// An entry only for what is made inside the directory later: xnu's
// kauth_acl_evaluate skips it for the directory itself.
bool onlyInherited(acl_entry_t entry) {
    acl_flagset_t flags{};
    return acl_get_flagset_np(entry, &flags) == 0 &&
           acl_get_flag_np(flags, ACL_ENTRY_ONLY_INHERIT) == 1;
}

bool allowsChangingEntries(acl_entry_t entry) {
    acl_tag_t tag{};
    acl_permset_t permissions{};
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_ALLOW || onlyInherited(entry) ||
        acl_get_permset(entry, &permissions) != 0) {
        return false;
    }
    // ACL_DELETE lets another remove the entry itself, and put its own there.
    for (const acl_perm_t permission : {ACL_ADD_FILE, ACL_ADD_SUBDIRECTORY, ACL_DELETE_CHILD,
                                        ACL_DELETE, ACL_WRITE_SECURITY, ACL_CHANGE_OWNER}) {
        if (acl_get_perm_np(permissions, permission) == 1) return !namesRoot(entry);
    }
    return false;
}

}  // namespace

bool aclLetsOthersChangeEntries(const char* directory) {
    errno = 0;
    acl_t acl = acl_get_link_np(directory, ACL_TYPE_EXTENDED);
    // ENOENT means no ACL; any other failure leaves the question open.
    if (acl == nullptr) return errno != ENOENT;
    bool open = false;
    acl_entry_t entry{};
    for (int which = ACL_FIRST_ENTRY; !open && acl_get_entry(acl, which, &entry) == 0;
         which = ACL_NEXT_ENTRY) {
        open = allowsChangingEntries(entry);
    }
    acl_free(acl);
    return open;
}
#else
bool aclLetsOthersChangeEntries(const char*) { return false; }
#endif
