// Replacing the settings file, as root and in this process, by a copy staged
// beside it. What it promises:
// - the file holds its old content or the new one, byte for byte, whatever
//   fails or is killed; only the content this run planned is installed, and
//   root never opens a path the invoking user can create, change or replace;
// - once the replacement reports success, the new file and its name are on
//   the disk, and a power cut keeps them;
// - a file that changed since it was read (or appeared where none was) is not
//   replaced: another writer's edit is never overwritten, save for one that
//   lands while the rename itself is being started; a creation never
//   replaces a file at all;
// - nothing is installed where anyone but root could add, swap or rename an
//   entry of the settings path, or of a link on the way to it (the path is
//   found and judged in settings_path.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <string_view>

// The settings file is no longer the one that was read. No errno or
// platform status has this value.
inline constexpr int kSettingsChanged = INT_MIN;

// As root, removes the copies that runs which are gone staged beside
// target: root's regular files of this tool's naming alone. Says so on
// standard error.
void removeLeftovers(const std::string& target);

// The step at which a replacement stopped.
enum class InstallStep { kOpen, kWrite, kOwner, kMode, kFlush, kMove, kInPlace, kFlushDirectory };

// Writes content into a new file beside target, under a free name of this
// run's, with root's ownership and mode, flushes it, and renames it over
// target (or, when read is null, links it in place only if target is still
// absent), unless target is no longer the file described by read (or no
// longer absent). Returns 0 once the new file is in place and flushed;
// kSettingsChanged, with nothing changed, when target changed; otherwise the
// errno of the step failed names, which the caller reports (save the check
// that the new file is in place and the flush of the directory, reported
// here as writer's). installed tells whether the
// new file is in place, flushed or not.
int replaceFile(const char* writer, std::initializer_list<std::string_view> content,
                const std::string& target, mode_t mode, const struct stat* read,
                InstallStep& failed, bool& installed);
