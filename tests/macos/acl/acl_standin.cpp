/*
 * Plays the ACL and membership calls from an in-memory table keyed by path, which tests fill
 * through the setters. Opening a path copies its listed entries into a new ACL object, and walking
 * that object yields pointers into it, through which tags, permissions, flags and qualifiers are
 * read. ACLs and qualifier copies are recorded when given out and struck off by acl_free, so a
 * test can count what is still held.
 */
#include "acl_standin.h"

#include <membership.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

// Darwin's entry, permission set and flag set are parts of one ACL; an entry
// here is its own object, and its permissions and flags are its own fields.
struct _acl_entry {
    StandinAclEntry entry;
};
struct _acl {
    // Entry, permission and flag pointers given to callers point into this vector. It is filled
    // before the ACL is handed out and not resized later, so they stay valid until acl_free
    // deletes the ACL.
    std::vector<_acl_entry> entries;
    // Index of the entry that acl_get_entry gives next; ACL_FIRST_ENTRY rewinds it.
    size_t next = 0;
};

namespace {

struct Listed {
    int error = 0;
    std::vector<StandinAclEntry> entries;
};

std::map<std::string, Listed>& acls() {
    static std::map<std::string, Listed> table;
    return table;
}

// What acl_get_link_np and acl_get_qualifier gave out and acl_free has not
// taken back.
std::set<_acl*>& heldAcls() {
    static std::set<_acl*> objects;
    return objects;
}
std::set<void*>& heldQualifiers() {
    static std::set<void*> objects;
    return objects;
}

// Writes id big-endian into bytes 12 to 15: 501 (0x1F5) becomes 00 00 01 F5. mbr_uuid_to_id reads
// the same order back.
Uuid prefixed(const Uuid& prefix, unsigned id) {
    Uuid uuid = prefix;
    for (int i = 0; i < 4; ++i) uuid[15 - i] = static_cast<unsigned char>(id >> (8 * i));
    return uuid;
}

const Uuid kUserPrefix = {0xFF, 0xFF, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC,
                          0xBB, 0xBB, 0xAA, 0xAA, 0,    0,    0,    0};
const Uuid kGroupPrefix = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD,
                           0xEF, 0xAB, 0xCD, 0xEF, 0,    0,    0,    0};

bool hasPrefix(const unsigned char* uuid, const Uuid& prefix) {
    return std::memcmp(uuid, prefix.data(), 12) == 0;
}

}  // namespace

Uuid userUuid(uid_t uid) { return prefixed(kUserPrefix, uid); }
Uuid groupUuid(gid_t gid) { return prefixed(kGroupPrefix, gid); }

void setStandinAcl(const std::string& path, const std::vector<StandinAclEntry>& entries) {
    acls()[path] = Listed{0, entries};
}

// An error of 0 makes the path read as an ACL with no entries.
void setStandinAclError(const std::string& path, int error) { acls()[path] = Listed{error, {}}; }

void clearStandinAcls() { acls().clear(); }

int standinAclObjectsHeld() {
    return static_cast<int>(heldAcls().size() + heldQualifiers().size());
}

extern "C" {

acl_t acl_get_link_np(const char* path, acl_type_t type) {
    const auto found = acls().find(path);
    if (type != ACL_TYPE_EXTENDED || found == acls().end() || found->second.error != 0) {
        // The type is tested first, so found is dereferenced only when the path is listed.
        errno = type != ACL_TYPE_EXTENDED ? EINVAL
                : found == acls().end()   ? ENOENT
                                          : found->second.error;
        return nullptr;
    }
    auto* acl = new _acl;
    for (const StandinAclEntry& entry : found->second.entries) acl->entries.push_back({entry});
    heldAcls().insert(acl);
    return acl;
}

// 0 and the entry, or -1 with EINVAL past the last, as Darwin's (FreeBSD
// returns 1).
int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry) {
    // Rewinding comes before the bounds check, so an empty ACL fails even on its first entry.
    if (entry_id == ACL_FIRST_ENTRY) acl->next = 0;
    if ((entry_id != ACL_FIRST_ENTRY && entry_id != ACL_NEXT_ENTRY) ||
        acl->next >= acl->entries.size()) {
        errno = EINVAL;
        return -1;
    }
    *entry = &acl->entries[acl->next++];
    return 0;
}

int acl_get_tag_type(acl_entry_t entry, acl_tag_t* tag) {
    *tag = entry->entry.tag;
    return 0;
}

int acl_get_permset(acl_entry_t entry, acl_permset_t* permissions) {
    *permissions = reinterpret_cast<acl_permset_t>(&entry->entry.permissions);
    return 0;
}

int acl_get_perm_np(acl_permset_t permissions, acl_perm_t permission) {
    // With permissions 0x0A (read data and search), ACL_SEARCH (8) gives 1 and ACL_DELETE (16)
    // gives 0.
    return (*reinterpret_cast<unsigned*>(permissions) & permission) != 0 ? 1 : 0;
}

// Darwin's takes an entry or an ACL; the tool passes only entries.
int acl_get_flagset_np(void* object, acl_flagset_t* flags) {
    *flags = reinterpret_cast<acl_flagset_t>(&static_cast<_acl_entry*>(object)->entry.flags);
    return 0;
}

int acl_get_flag_np(acl_flagset_t flags, acl_flag_t flag) {
    return (*reinterpret_cast<unsigned*>(flags) & flag) != 0 ? 1 : 0;
}

// The caller owns the copy and returns it through acl_free, which may come after the ACL itself is
// freed.
void* acl_get_qualifier(acl_entry_t entry) {
    void* copy = std::malloc(sizeof(Uuid));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, entry->entry.qualifier.data(), sizeof(Uuid));
    heldQualifiers().insert(copy);
    return copy;
}

int acl_free(void* object) {
    // Until heldAcls confirms it, this pointer serves only as a lookup key, since object may be a
    // qualifier.
    auto* acl = static_cast<_acl*>(object);
    if (heldAcls().erase(acl) == 1) {
        delete acl;
        return 0;
    }
    if (heldQualifiers().erase(object) == 1) {
        std::free(object);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int mbr_uuid_to_id(const unsigned char uuid[16], id_t* id, int* type) {
    // An unknown prefix leaves id and type unwritten.
    if (!hasPrefix(uuid, kUserPrefix) && !hasPrefix(uuid, kGroupPrefix)) return ENOENT;
    *type = hasPrefix(uuid, kUserPrefix) ? ID_TYPE_UID : ID_TYPE_GID;
    *id = static_cast<id_t>(uuid[12]) << 24 | static_cast<id_t>(uuid[13]) << 16 |
          static_cast<id_t>(uuid[14]) << 8 | uuid[15];
    return 0;
}
}
