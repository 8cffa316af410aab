// Administrator rights for the run, and running system tools as root with
// them: the room below the file replacement and the writers.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/authorization.h"

// Null while no authorization is held. Obtained once per run and reused, so
// the user is asked at most once.
extern AuthorizationRef authRef;

// Every tool run as root gets this long, from its launch to its end, before
// it is killed and its step fails: no process can hold a step for ever.
inline constexpr int kStepSeconds = 30;

// The framework's launch, which returns once its helper has started the tool,
// gets this long; then the helper is killed and the step fails as timed out.
// Once a step has timed out, everything the run launches after it must end
// within one more step's time.
inline constexpr int kLaunchSeconds = 45;

// Leaves authRef non-null only when the rights were granted: the tool's own
// right and the framework's right to run tools as root, in one request, so
// that no launch prompts again. Root holds every right already: it is asked
// nothing, which a run with no one at the screen could not answer. The
// signals that end a run are not held while the user is asked. A run asks
// once: after a refusal it is not asked again.
void getAuthorization();

// The rights getAuthorization asks for, in the order it asks: the execute
// right first, whose rule is not shared, so that the one dialog leaves no
// credential that other processes of the session could use.
AuthorizationRights requestedRights();

// Whether a launch's status is the framework refusing the rights, rather
// than a tool's failure.
bool refusedRights(int status);

// Frees authRef if one is held.
void releaseAuthorization();

// Runs tool as root, with a fixed environment and umask 077, and waits for
// it, and only it, for kStepSeconds at most. Its standard input and output
// are /dev/null. Returns 0 when it ran and exited 0; the platform's launch
// status (negative) when it could not start, or when no authorization is
// held; kToolTimedOut when it had to be killed; otherwise the tool's exit
// status, or 128 plus the signal that ended it.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments);

// The same for a tool that reads input, which only this run writes: the
// parts, in order, then the end of its input, through a socket whose other
// end is its standard input and output. Its standard error is silenced, and
// a file it creates gets no permission bit beyond mode. sendError gets the
// errno of a failed send, or 0.
int runPrivilegedWithInput(const char* tool, std::initializer_list<const char*> arguments,
                           std::initializer_list<std::string_view> input, mode_t mode,
                           int& sendError);

// Gives the running kernel value for name: root sets it itself; anyone else
// through the system's sysctl tool run as root, with the rights held.
// Returns 0; the errno of the kernel's refusal, as root; the tool's status
// or the platform's, otherwise.
int setRunningValue(const std::string& name, long long value);
