// A run that needs rights and is not root's has the tool's own binary run
// as root for it, once, and relays what that root run prints. Root takes
// from the invoker only the fixed choice below: it reads the file and the
// profile, plans and installs on its own, and the invoker's process can
// change none of that. The root run's standard output is the channel back;
// what it prints is held in its own memory until it is done, so that the
// invoker's processes can hold none of its steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The option that makes a run the root run for an invoker; the only others
// it takes are the two below.
inline constexpr const char* kRootRunOption = "--root-run";
inline constexpr const char* kMakeReadableOption = "--make-readable";

// What the invoker may choose: whether running values are raised too, and
// whether root first makes the file readable by all, as the invoker could
// not read it.
struct RootRunRequest {
    bool now = false;
    bool makeReadable = false;
};

// The root run gets this long from its start to deliver what it printed.
inline constexpr int kRootRunSeconds = 30;

// What runAsRoot returns when the rights were refused, having printed the
// framework's messages only. No exit status has this value.
inline constexpr int kRootRunRefused = -1;

// The arguments of a root run for request, after the program's path.
std::vector<std::string> rootRunArguments(const RootRunRequest& request);

// Reads the arguments after kRootRunOption; false when one is not a root
// run's.
bool parseRootRunArguments(int argc, char** argv, RootRunRequest& request);

// The invoker's side: asks for rights when none are held and has the tool's
// own binary run as root for request, then copies what it prints to this
// process's standard output and error, byte for byte. Returns the root
// run's exit status, or kRootRunRefused. writer names the step in the one
// message this side may print: when the root run ended without saying how
// it went.
int runAsRoot(const RootRunRequest& request, const char* writer);

// The root run's side, before it reads anything: it must be root; it makes
// all its ids root's, so that the invoker can no longer signal it, ignores
// the signals sudo and the framework's helper pass on, drops the
// environment, resource limits and descriptors it inherited, and holds
// what it prints from now on. Returns 0, or the exit status to end with
// (after its message on standard error when it is not root).
int beginRootRun();

// Sends what the root run printed, and status, over the channel within the
// run's deadline. Returns status.
int endRootRun(int status);

// The channel's records: a kind, four bytes of length (most significant
// first) and the bytes. Ready comes first, once root runs; the status last.
inline constexpr char kChannelReady = 'r';
inline constexpr char kChannelOutput = 'o';
inline constexpr char kChannelError = 'e';
inline constexpr char kChannelStatus = 's';
std::string channelRecord(char kind, std::string_view bytes);

// The invoker's reading of the channel: pending holds a record's bytes
// until they are all there.
struct ChannelReader {
    std::string pending;
    bool started = false;  // a record was taken
    int status = -1;
};

// Takes bytes from the channel, writing each output record to out and each
// error record to error as it completes. Returns 0, or EPROTO for bytes
// that are no record of their place.
int takeChannelBytes(ChannelReader& reader, std::string_view bytes, int out, int error);
