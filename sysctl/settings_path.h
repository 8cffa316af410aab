// Where the settings file is, and whether root may act on it: the path's
// links followed to the file, with every directory on the way, and each one
// above those, root's alone.
#pragma once

#include <sys/types.h>

#include <string>

// Follows the settings path through its symbolic links; the last may lead to
// no file yet. Every directory that holds a link or the file, and each one
// above those, must be root's alone. Returns 0 with the file's canonical
// path; EPERM with unsafe naming the first directory that is not root's
// alone; or the errno that stopped it.
int resolveSettingsFile(std::string& resolved, std::string& unsafe);

// The same, with a message as writer's when it fails; mode is the permission
// bits of the file to replace, or those of a new one.
int findTarget(const char* writer, std::string& target, mode_t& mode);

// The first of path and the directories above it that is not root's alone
// (a link, another owner, writable by group or others, or open to others
// through an ACL), or an empty string when all are.
std::string notRootsAlone(const std::string& path);

// The running program's canonical path, or an empty string when it cannot
// be found.
std::string ownPath();

// The first of the running program and the directories above it that is not
// root's alone; empty when all are, "?" when the program cannot be found.
std::string unsafeOwnPath();

// The directory that holds path, and path's name in directory.
std::string directoryOf(const std::string& path);
std::string joined(const std::string& directory, const std::string& name);
