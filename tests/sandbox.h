// Runs the built tool in a private mount namespace whose /etc (an overlay
// of the real one), /tmp and /run belong to the test, so the machine's own
// /etc/sysctl.conf is never read or written. The system tools the tool runs as
// root, and sudo, are replaced by wrappers that log each call and then run the
// real program (or fail, or do what a test says, when asked to).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct SandboxSetup {
    std::optional<std::string> settings;  // no settings file when absent
    mode_t settingsMode = 0644;
    uid_t settingsOwner = 0;
    bool settingsIsDirectory = false;
    bool settingsIsFifo = false;
    // Makes /etc/sysctl.conf a symbolic link to this path (relative to /etc
    // unless it starts with /), where the settings then are; a missing
    // directory of it is made with linkDirMode.
    std::string linkTo;
    mode_t linkDirMode = 0755;
    std::string etcSize;      // a tmpfs size such as "64k" for what /etc gains
    bool asNobody = false;    // run as the unprivileged user nobody
    bool sudoRights = false;  // nobody may use sudo without a password
    bool readOnlyEtc = false;
    enum class TmpLimit { kNone, kNoSpace, kNoInodes } tmpLimit = TmpLimit::kNone;
    mode_t tmpMode = 01777;
    uid_t tmpOwner = 0;
    std::map<std::string, std::string> plantedFiles;  // in /tmp: name and content
    std::map<std::string, std::string> plantedLinks;  // in /tmp: name and target
    mode_t umask = 022;
    std::vector<int> closedDescriptors;  // of 0, 1 and 2: the run starts without them
    std::string preload;                 // a library the tool runs with (LD_PRELOAD)
    // SYSCTL_FAULT for fault_inject.cpp, with it as the preload; with
    // faultEverywhere, through /etc/ld.so.preload and /run/sandbox/fault, so
    // that a root run sudo starts has it too. hook is the text of the
    // script its hooks run.
    std::string fault;
    bool faultEverywhere = false;
    std::string hook;
    // Runs the tool's twin linked against the shared C library, which the
    // preloaded library can reach; the tool itself has no dynamic loader.
    bool dynamicTool = false;
    // Runs the twin whose launch is the Mac's (framework_standin.cpp), with
    // the framework's helper installed setuid root.
    bool macLaunch = false;
    std::vector<std::string> failingTools;  // "dd", "chown", "chmod", "ln", "mv" or "rm": exits 1
    // Shell text a wrapped tool runs in place of the real one, which $real
    // names; $log is a directory whose file "notes" the test gets back.
    std::map<std::string, std::string> toolBodies;
    bool holdEtcLock = false;  // another process holds flock on /etc meanwhile
    // Sent to the first run's process group this long after it started.
    int signal = 0;
    int signalAfterMicroseconds = 0;
    std::vector<std::string> arguments;
    // The sandbox has an IPC namespace of its own, with Linux's defaults;
    // these are written to /proc/sys/kernel/NAME there, e.g. {"shmmax", "4096"}.
    std::map<std::string, std::string> kernelValues;
    bool toolMissing = false;  // SYSCTL_SETTINGS_CHECK names no file
    // A shell script in the tool's place, and the mode of the tool's
    // directory (/run/sandbox/bin) and of the tool itself, root's. Installed,
    // the tool is unreadable by others, which a user's run requires.
    std::string standInTool;
    mode_t toolDirMode = 0755;
    mode_t toolMode = 0711;
    // A script to run instead of the tool, with SYSCTL_SETTINGS_CHECK naming it:
    // a file, or the text of a /bin/sh script.
    std::string script;
    std::string scriptText;
    // Shell text run as root once the sandbox is ready, and after the runs,
    // with $log as for toolBodies; the wrapped tools they run are not logged.
    std::string prepare;
    std::string inspect;
    int runs = 1;             // the tool is run this many times,
    bool concurrent = false;  // one after the other or all at once
    // Runs the tool under valgrind's memcheck, which fails it with status 99
    // on any memory error or leak.
    bool underValgrind = false;
};

struct ToolRun {
    std::string output;
    std::string errorOutput;
    int exitStatus = -1;  // -1 when killed by a signal
    int signal = 0;       // the one that killed it
    double seconds = 0;
    // Its peak memory, as wait4 tells it: that counts the copy of the test
    // process the run was forked from, whose own peak is startResidentKiB.
    long maxResidentKiB = 0;
    long startResidentKiB = 0;
};

struct TmpEntry {
    mode_t mode = 0;
    std::string content;     // of a regular file
    std::string linkTarget;  // of a symbolic link
};

struct SandboxRun {
    std::string unavailable;  // why no sandbox could be made; empty when it ran
    std::vector<ToolRun> runs;
    // The first run's.
    std::string output;
    std::string errorOutput;
    int exitStatus = -1;
    std::optional<std::string> settings;  // absent when no regular file is there
    bool settingsIsDirectory = false;
    std::string settingsLink;  // where /etc/sysctl.conf leads when it is a link
    // Every path below /etc that the sandbox or the run added or changed,
    // with staged names shown as .sysctl.conf.sysctl-settings-check.PID.XXXXXX.
    std::vector<std::string> etcChanges;
    mode_t settingsMode = 0;
    uid_t settingsOwner = 0;
    gid_t settingsGroup = 0;
    std::map<std::string, TmpEntry> tmp;  // what is in /tmp at the end
    // One line a call: the caller's uid, the tool's name and its arguments,
    // with staged names shown as .sysctl.conf.sysctl-settings-check.PID.XXXXXX.
    std::vector<std::string> commands;
    std::string notes;
};

SandboxRun runInSandbox(const SandboxSetup& setup);

// A file's whole content, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Replaces the random part of a staged file's name with XXXXXX.
std::string maskTempName(const std::string& text);

// Under CI, where the harness must work, a missing prerequisite is a failure.
inline bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

#define SKIP_OR_FAIL_IN_CI(why)      \
    do {                             \
        if (inCi()) FAIL() << (why); \
        GTEST_SKIP() << (why);       \
    } while (false)

// The Mac sandbox (tests/macos/sandbox) needs root for its namespaces.
#define SKIP_UNLESS_ROOT()                                                    \
    do {                                                                      \
        if (geteuid() != 0) SKIP_OR_FAIL_IN_CI("the Mac sandbox needs root"); \
    } while (false)

#define RUN_IN_SANDBOX(run, setup)              \
    const SandboxRun run = runInSandbox(setup); \
    if (!run.unavailable.empty()) SKIP_OR_FAIL_IN_CI("no sandbox: " + run.unavailable)
