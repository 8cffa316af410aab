#include "platform/directory_acl.h"

#ifdef __APPLE__
#include <sys/acl.h>

#include <cstring>
#include <initializer_list>

namespace {

// Root's fixed identity in an ACL entry's qualifier.
constexpr unsigned char kRootUuid[16] = {0xFF, 0xFF, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC,
                                         0xBB, 0xBB, 0xAA, 0xAA, 0x00, 0x00, 0x00, 0x00};

bool namesRoot(acl_entry_t entry) {
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) return false;
    const bool root = std::memcmp(qualifier, kRootUuid, sizeof kRootUuid) == 0;
    acl_free(qualifier);
    return root;
}

bool allowsChangingEntries(acl_entry_t entry) {
    acl_tag_t tag{};
    acl_permset_t permissions{};
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_ALLOW ||
        acl_get_permset(entry, &permissions) != 0) {
        return false;
    }
    for (const acl_perm_t permission : {ACL_ADD_FILE, ACL_ADD_SUBDIRECTORY, ACL_DELETE_CHILD,
                                        ACL_WRITE_SECURITY, ACL_CHANGE_OWNER}) {
        if (acl_get_perm_np(permissions, permission) == 1) return !namesRoot(entry);
    }
    return false;
}

}  // namespace

bool aclLetsOthersChangeEntries(const char* directory) {
    acl_t acl = acl_get_link_np(directory, ACL_TYPE_EXTENDED);
    if (acl == nullptr) return false;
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
