// A bound on a call that starts a child of ours and does not return until
// that child has done something, as the framework's launch does not return
// until its helper has exec'd the tool: the invoking user may stop the
// helper, and with it the call, for as long as they like.
#pragma once

#include <sys/types.h>

#include "platform/spawn.h"

// From now until disarmLaunchBound, every child that was not among before
// (count of them) is killed once the deadline has passed, so that the call
// returns. SIGALRM is the process's own meanwhile. Returns 0, or the errno
// that kept it from arming.
int armLaunchBound(const pid_t* before, int count, const Deadline& deadline);

// Puts SIGALRM and its timer back as they were. Returns whether the bound
// was reached.
bool disarmLaunchBound();
