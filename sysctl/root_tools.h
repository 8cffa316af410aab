// Administrator rights for the run, and running system tools as root with
// them: the room below the file replacement and the writers.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/authorization.h"

// Null while no authorization is held. Obtained once per run and reused, so
// the user is asked at most once.
extern AuthorizationRef authRef;

// Leaves authRef non-null only when the right was granted. Root holds every
// right already: it is asked nothing, which a run with no one at the screen
// could not answer.
void getAuthorization();

// Frees authRef if one is held.
void releaseAuthorization();

// Runs tool as root, with a fixed environment and umask 077, and waits for
// it, and only it. Its standard input and output are /dev/null. Returns 0
// when it ran and exited 0; the platform's launch status (negative) when it
// could not start, or when no authorization is held; otherwise the tool's
// exit status, or 128 plus the signal that ended it.
int runPrivileged(const char* tool, std::initializer_list<const char*> arguments);

// The same for a tool that reads input, which only this run writes: the
// parts, in order, then the end of its input, through a socket whose other
// end is its standard input and output. Its standard error is silenced.
// sendError gets the errno of a failed send, or 0.
int runPrivilegedWithInput(const char* tool, std::initializer_list<const char*> arguments,
                           std::initializer_list<std::string_view> input, int& sendError);
