#include "platform/process_start.h"

#include <cerrno>

#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#else
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#endif

#ifdef __APPLE__
int processStartTime(pid_t pid, unsigned long long& start) {
    struct proc_bsdinfo info {};
    const int size = proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
    if (size != static_cast<int>(sizeof info)) return errno != 0 ? errno : ESRCH;
    start = static_cast<unsigned long long>(info.pbi_start_tvsec) * 1000000ULL +
            static_cast<unsigned long long>(info.pbi_start_tvusec);
    return 0;
}

bool processHasEnded(pid_t pid) {
    struct proc_bsdinfo info {};
    const int size = proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
    return size == static_cast<int>(sizeof info) && info.pbi_status == SZOMB;
}
#else
// Field 22 of /proc/PID/stat; the command name before it, in parentheses,
// may hold blanks and parentheses itself, so fields count from its last ')'.
int processStartTime(pid_t pid, unsigned long long& start) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return ESRCH;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return EINVAL;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            start = std::strtoull(field.c_str(), nullptr, 10);
            return 0;
        }
    }
    return EINVAL;
}

// Field 3 of /proc/PID/stat: Z for a zombie, X for one being reaped.
bool processHasEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}
#endif
