// Whether a directory's access control list lets someone other than root add,
// remove or rename its entries, or change who may. Mode bits alone do not
// tell on macOS; on Linux a POSIX ACL shows in the group bits. An ACL that
// cannot be read counts as one that lets them.
#pragma once

bool aclLetsOthersChangeEntries(const char* directory);
