// Where there is no Authorization Services, a run's rights are one root
// process, started through sudo for that run alone, that runs the tools the
// run asks for. It writes no sudo ticket, so no other process of the user
// can use the rights, and it ends when the run's end of its socket closes,
// whatever ended the run.
//
// The run and the broker speak over a sequenced-packet socket pair, the
// broker's standard input and output. The broker says it is ready with one
// packet; then each request is one packet, carrying the umask and argument
// vector, with a stream socket of its own for the answers and, optionally,
// the tool's standard input and output. On the request's socket the broker
// answers twice: the errno that kept the tool from starting, or 0; then,
// once it has ended, its exit status or 128 plus its signal. A tool runs for
// kBrokerToolSeconds at most, and is killed at once when the request's
// socket or the run's closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The helper's file name, beside the tool's.
inline constexpr char kRightsHelperName[] = "sysctl-settings-check-rights";

// A second under the run's step, so that a tool the run gave up on never
// outlives the step.
inline constexpr int kBrokerToolSeconds = 29;

inline constexpr char kBrokerReady = 'R';

struct BrokerRequest {
    mode_t umask = 077;
    std::vector<std::string> argv;  // argv[0] an absolute path
};

// The packet of a request, and back; false for a packet that is none.
std::string encodeRequest(const BrokerRequest& request);
bool decodeRequest(const char* bytes, std::size_t size, BrokerRequest& request);

// Sends request over control with answers (and io, unless -1) attached.
// Returns 0 or the errno that stopped it.
int sendRequest(int control, const BrokerRequest& request, int answers, int io);

// The broker: serves the run on control until it closes. Returns the exit
// status for the helper.
int serveRights(int control);
