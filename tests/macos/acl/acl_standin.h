// Darwin's ACL calls played on a table a test fills: the ACL each path has,
// or the error reading it gives, and the UUIDs the directory service gives
// to users and groups it synthesizes from their ids.
#pragma once

#include <sys/types.h>
#include "sys/acl.h"

#include <array>
#include <string>
#include <vector>

using Uuid = std::array<unsigned char, 16>;

struct StandinAclEntry {
    acl_tag_t tag;
    unsigned permissions;  // acl_perm_t bits
    unsigned flags;        // acl_flag_t bits
    Uuid qualifier;
};

// FFFFEEEE-DDDD-CCCC-BBBB-AAAA followed by the uid, and
// ABCDEFAB-CDEF-ABCD-EFAB-CDEF followed by the gid, as macOS gives root
// (FFFFEEEE-DDDD-CCCC-BBBB-AAAA00000000) and wheel.
Uuid userUuid(uid_t uid);
Uuid groupUuid(gid_t gid);

void setStandinAcl(const std::string& path, const std::vector<StandinAclEntry>& entries);
// acl_get_link_np on path fails with error.
void setStandinAclError(const std::string& path, int error);
void clearStandinAcls();
// The ACLs and qualifiers given out and not yet freed with acl_free.
int standinAclObjectsHeld();
