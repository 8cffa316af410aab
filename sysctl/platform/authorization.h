// Authorization Services as the tool uses it: on macOS the Security framework
// itself; elsewhere our own declarations, provided by linux/authorization_posix.cpp,
// which grants rights through sudo.
#pragma once

#ifdef __APPLE__
#include <Security/Authorization.h>
#else
#include "platform/authorization_services.h"
#endif
