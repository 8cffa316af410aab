// Replacing the settings file, as root, by a copy staged beside it. What it
// promises:
// - the file holds its old content or the new one, byte for byte, whatever
//   fails or is killed; only the content this run wrote is installed;
// - once the replacement reports success, the new file and its name are on
//   the disk, and a power cut keeps them;
// - a file that changed since it was read (or appeared where none was) is not
//   replaced: another writer's edit is never overwritten, save for one that
//   lands while the rename itself is being started;
// - nothing is installed where anyone but root could add, swap or rename an
//   entry of the settings path, or of a link on the way to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

// The settings file is no longer the one that was read.
inline constexpr int kSettingsChanged = ESTALE;

// Follows the settings path through its symbolic links; the last may lead to
// no file yet. Every directory that holds a link or the file, and each one
// above those, must be root's alone. Returns 0 with the file's canonical
// path; EPERM with unsafe naming the first directory that is not root's
// alone; or the errno that stopped it.
int resolveSettingsFile(std::string& resolved, std::string& unsafe);

// The same, with a message as writer's when it fails; mode is the permission
// bits of the file to replace, or those of a new one.
int findTarget(const char* writer, std::string& target, mode_t& mode);

// Creates a new temporary file in /tmp, which must be root's and sticky, open
// for reading and writing by its owner only. Returns its descriptor, or -1
// with errno set.
int createTempFile(const char* writer, std::string& path);

// Has root copy the temporary file (described by written, taken once it was
// written, and kept open since so that no other file can take its place)
// beside target, give the copy root's ownership and mode, flush it, and rename it
// over target, unless target is no longer the file described by read (or no
// longer absent, when read is null). Returns 0 once the new file is in place
// and flushed; kSettingsChanged, with nothing changed, when target changed;
// otherwise the failed step's status, after its message. copied tells
// whether root's copy was made.
int replaceFile(const char* writer, const std::string& tempPath, const struct stat& written,
                const std::string& target, mode_t mode, const struct stat* read, bool& copied);
