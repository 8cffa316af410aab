// What the tests hold the tool's request for rights to: a model of authd,
// Apple's authorization daemon.
#pragma once

#include <cstring>

#include "platform/authorization.h"

// authd's choice, modelled: it evaluates the rights of one call in their
// order (authitems.c), so the first right's rule is the one that asks. The
// credential that dialog creates gets a shared copy in the login session
// when that rule is shared (engine.m): the default rule, which a right with
// no rule of its own falls to, is shared for 300 s; the execute right's rule
// is not. Returns whether a dialog for rights would leave a shared
// credential behind.
inline bool authdSharesCredential(const AuthorizationRights& rights) {
    if (rights.count == 0 || rights.items == nullptr) return false;
    return std::strcmp(rights.items[0].name, kAuthorizationRightExecute) != 0;
}
