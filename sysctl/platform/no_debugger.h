// Keeps debuggers of the invoking user's away from the run: a process that
// can read and write the run's memory could change what root installs.
#pragma once

// Makes every later attach by an unprivileged process fail (Linux: the
// process is no longer dumpable; macOS: PT_DENY_ATTACH), then checks that no
// debugger is attached already. Returns 0, or EPERM when one is.
int refuseDebuggers();
