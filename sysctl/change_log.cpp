#include "change_log.h"

#include <syslog.h>

#include <cstdio>

void logChanges(const std::string& lines) {
    if (lines.empty()) return;
    static_cast<void>(std::fputs(lines.c_str(), stderr));
    openlog("sysctl-settings-check", LOG_PID, LOG_USER);
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        const std::string line = lines.substr(start, end - start);
        syslog(LOG_NOTICE, "%s", line.c_str());
        start = end == std::string::npos ? lines.size() : end + 1;
    }
    closelog();
}

void logToSystem(const std::string& line) {
    openlog("sysctl-settings-check", LOG_PID, LOG_USER);
    syslog(LOG_NOTICE, "%s", line.c_str());
    closelog();
}
