// Administrator rights for a run that is not root's: asked for once, and
// used for one thing only, to have the tool's own binary run as root for
// the run (root_run.h).
#pragma once

#include "platform/authorization.h"

// Null while no authorization is held. Obtained once per run, so the user
// is asked at most once.
extern AuthorizationRef authRef;

// Leaves authRef non-null only when the rights were granted: the tool's own
// right and the framework's right to run a tool as root, in one request, so
// that the launch does not prompt again. Root holds every right already: it
// is asked nothing, which a run with no one at the screen could not answer.
// The signals that end a run are not held while the user is asked. A run
// asks once: after a refusal it is not asked again.
void getAuthorization();

// The rights getAuthorization asks for, in the order it asks: the execute
// right first, whose rule is not shared, so that the one dialog leaves no
// credential that other processes of the session could use.
AuthorizationRights requestedRights();

// Whether a status is the framework refusing the rights, rather than a
// failure of the launch.
bool refusedRights(int status);

// Frees authRef if one is held.
void releaseAuthorization();
