// When a process started, so that a pid that was taken again by another
// process is not mistaken for the run that first had it.
#pragma once

#include <sys/types.h>

// The start time of pid, in units the system keeps (Linux: clock ticks since
// boot; macOS: microseconds since the epoch). Returns 0, or the errno that
// stopped it (ESRCH when no process has that pid).
int processStartTime(pid_t pid, unsigned long long& start);

// Whether pid has ended and waits only to be reaped (a zombie): it can no
// longer act, whoever reaps it, and however long that takes.
bool processHasEnded(pid_t pid);
