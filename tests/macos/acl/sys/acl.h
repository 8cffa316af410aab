// What directory_acl.cpp calls of Darwin's <sys/acl.h>, with Darwin's values,
// so that its Mac branch runs here against the ACL stand-in.
#pragma once

#include <sys/types.h>

enum acl_perm_t {
    ACL_READ_DATA = 1 << 1,
    ACL_ADD_FILE = 1 << 2,  // shares its bit with ACL_WRITE_DATA
    ACL_SEARCH = 1 << 3,
    ACL_DELETE = 1 << 4,
    ACL_ADD_SUBDIRECTORY = 1 << 5,  // shares its bit with ACL_APPEND_DATA
    ACL_DELETE_CHILD = 1 << 6,
    ACL_WRITE_ATTRIBUTES = 1 << 8,
    ACL_WRITE_EXTATTRIBUTES = 1 << 10,
    ACL_WRITE_SECURITY = 1 << 12,
    ACL_CHANGE_OWNER = 1 << 13,
};
enum acl_tag_t { ACL_UNDEFINED_TAG = 0, ACL_EXTENDED_ALLOW = 1, ACL_EXTENDED_DENY = 2 };
enum acl_type_t { ACL_TYPE_EXTENDED = 0x100 };
enum acl_entry_id_t { ACL_FIRST_ENTRY = 0, ACL_NEXT_ENTRY = -1 };
enum acl_flag_t {
    ACL_ENTRY_INHERITED = 1 << 4,
    ACL_ENTRY_FILE_INHERIT = 1 << 5,
    ACL_ENTRY_DIRECTORY_INHERIT = 1 << 6,
    ACL_ENTRY_LIMIT_INHERIT = 1 << 7,
    ACL_ENTRY_ONLY_INHERIT = 1 << 8,
};

using acl_t = struct _acl*;
using acl_entry_t = struct _acl_entry*;
using acl_permset_t = struct _acl_permset*;
using acl_flagset_t = struct _acl_flagset*;

extern "C" {
acl_t acl_get_link_np(const char* path, acl_type_t type);
int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry);
int acl_get_tag_type(acl_entry_t entry, acl_tag_t* tag);
int acl_get_permset(acl_entry_t entry, acl_permset_t* permissions);
int acl_get_perm_np(acl_permset_t permissions, acl_perm_t permission);
int acl_get_flagset_np(void* object, acl_flagset_t* flags);
int acl_get_flag_np(acl_flagset_t flags, acl_flag_t flag);
void* acl_get_qualifier(acl_entry_t entry);
int acl_free(void* object);
}
