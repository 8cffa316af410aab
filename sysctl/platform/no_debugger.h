// Keeps the invoking user's other processes away from a run that may get
// rights: a process that can read and write the run's memory, or debug it,
// could change what root runs.
#pragma once

// Returns 0 when the kernel keeps the user's other processes out of this
// run from its first instruction: on Linux, execve made the run undumpable
// (the user could not read the executable), as the kernel says now; on
// macOS, its code signature has the hardened runtime and no get-task-allow.
// EACCES otherwise.
int guardedCopy();

// Makes every later attach by an unprivileged process fail (Linux: the
// process is no longer dumpable; macOS: PT_DENY_ATTACH), after checking that
// no debugger is attached already. Returns 0, or EPERM when one is.
int refuseDebuggers();

// macOS: whether System Integrity Protection lets other processes take this
// run's task port whatever its hardened runtime says (csrutil disable allows
// task_for_pid). False elsewhere.
bool runtimeBypassed();
