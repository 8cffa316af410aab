// The values the running kernel has for the managed settings: on macOS from
// sysctlbyname; elsewhere from the nearest counterparts the system has.
#pragma once

#include <string>

// Reads name's running value, as unsigned, saturated to the largest signed
// 64-bit number. Returns 0, or the errno that stopped it (ENOENT when the
// system has no such setting).
int readRunningValue(const std::string& name, long long& value);
