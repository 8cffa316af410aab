// Darwin's <membership.h>, as far as directory_acl.cpp calls it.
#pragma once

#include <sys/types.h>

#define ID_TYPE_UID 0
#define ID_TYPE_GID 1

// 0, or an errno value: Darwin's membership calls do not set errno.
extern "C" int mbr_uuid_to_id(const unsigned char uuid[16], id_t* id, int* type);
