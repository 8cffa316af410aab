// Flushing to the disk itself, not to the drive's cache, so that a power cut
// keeps what was written.
#pragma once

#include <sys/stat.h>

#include <string>

// Flushes what path names (opened with flags besides read-only and no link
// followed), which must be the file or directory described by expected.
// Returns 0, ESTALE when path names another, or the errno that stopped it.
int flushPath(const std::string& path, int flags, const struct stat& expected);

// Flushes the open file fd. Returns 0 or the errno that stopped it.
int flushDescriptor(int fd);
