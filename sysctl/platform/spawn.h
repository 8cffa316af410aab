// Starting a system tool as a child process the way Authorization Services
// does: standard input and output on /dev/null, a fixed environment, the
// caller's signal mask; and waiting for that very child.
#pragma once

#include <sys/types.h>

// Starts argv[0] (an absolute path) with argv. Returns 0 once it runs, or the
// errno that stopped it. pid is the child's whenever one was forked, even
// when it could not become the tool: it is then left for the caller to reap.
int spawnTool(const char* const* argv, pid_t& pid);

// Waits for the child pid, and no other. Returns its exit status, 128 plus
// the signal that ended it, or the errno of a failed wait.
int waitForChild(pid_t pid);

// The children this process has now, running or not yet reaped. Returns 0,
// or the errno that kept it from listing them.
int listChildren(pid_t* children, int capacity, int& count);
