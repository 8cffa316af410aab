// The values the running kernel has for the managed settings: on macOS through
// sysctlbyname; elsewhere through the nearest counterparts the system has
// (Linux's /proc/sys/kernel/shm*, which belong to the IPC namespace).
#pragma once

#include <string>

// Reads name's running value, as unsigned, saturated to the largest signed
// 64-bit number. Returns 0, or the errno that stopped it (ENOENT when the
// system has no such setting).
int readRunningValue(const std::string& name, long long& value);

// Sets name's running value, as root. Returns 0, or the errno of the refusal
// (EPERM for kern.sysv.shmmni once shared memory is in use on macOS).
int writeRunningValue(const std::string& name, long long value);
