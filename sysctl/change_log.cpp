/*
 * Reports lines of text on standard error and in the system log, one log entry for each nonempty
 * line. logChanges does both, unless holdChangesForForwarding has set the shared flag; then the
 * log part is left to forwardToSystem, which reads the text back from a file. The flag must be set
 * before the first logChanges call whose output will be forwarded, or those lines are logged
 * twice.
 */
#include "change_log.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "managed_settings.h"
#include "profile.h"

#ifdef __APPLE__
#include <os/log.h>
#else
#include <syslog.h>
#endif

namespace {

bool forwardedByCaller = false;

// syslog's %s arguments may show as <private> in the unified log; os_log
// with %{public}s keeps them, under a subsystem that admins filter on.
void sendLine(const std::string& line) {
#ifdef __APPLE__
    os_log_with_type(os_log_create(kLogSubsystem, logCategoryOf(line)), OS_LOG_TYPE_DEFAULT,
                     "%{public}s", line.c_str());
#else
    openlog("sysctl-settings-check", LOG_PID, LOG_USER);
    syslog(LOG_NOTICE, "%s", line.c_str());
    closelog();
#endif
}

}  // namespace

const char* logCategoryOf(const std::string& line) {
    const std::string_view text = line;
    if (text.starts_with("profile: ") || text.starts_with(kProfilePath)) return "profile";
    // A setting's change, or why a line was written in another form.
    const bool change = managedSetting(text.substr(0, text.find(':'))) != nullptr &&
                        text.find(" -> ") != std::string_view::npos;
    if (change || text.starts_with("'") || text.starts_with("replaced: ")) {
        return "change";
    }
    return "daemon";
}

void logToSystem(const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        // Empty lines are skipped. Without a final newline end is npos, and substr stops at the
        // end of the text.
        if (end != start) sendLine(lines.substr(start, end - start));
        start = end == std::string::npos ? lines.size() : end + 1;
    }
}

void logChanges(const std::string& lines) {
    if (lines.empty()) return;
    static_cast<void>(std::fputs(lines.c_str(), stderr));
    if (!forwardedByCaller) logToSystem(lines);
}

void holdChangesForForwarding() { forwardedByCaller = true; }

void forwardToSystem(int fd, off_t start) {
    if (start < 0) return;
    std::string written;
    char buffer[4096];
    for (off_t at = start;;) {
        // pread leaves the descriptor's own offset alone, so others writing through it are not
        // disturbed. It needs a seekable file; an error ends the loop like the end of the file
        // does.
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        written.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    // Split only after everything is read, so a line that crosses a 4096-byte buffer stays one
    // entry.
    logToSystem(written);
}
