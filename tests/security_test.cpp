// What a caller, another user or a signal can do to a run: root installs only
// the content the tool wrote, into the file the tool checked, and the run
// reports what really happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "settings_samples.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file of some kilobytes that needs kern.sysv.shmseg.
std::string mediumFile() {
    std::string lines = kNeedsShmseg;
    while (lines.size() < 4800) lines += "# " + std::string(78, 'x') + "\n";
    return lines;
}

// A caller that execs the tool may leave it children of its own: neither
// they nor their end is taken for the root run's.
TEST(InheritedChildTest, IsNotTakenForACopyThatFailed) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.settings = mediumFile();
        setup.asNobody = asNobody;
        setup.sudoRights = asNobody;
        setup.scriptText = "sleep 0.3 & exec \"$SYSCTL_SETTINGS_CHECK\"";
        INJECT_FAULT_EVERYWHERE(setup, "write=5");
        setup.hook = "sleep 0.6";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2) << "as nobody: " << asNobody;
        EXPECT_TRUE(contains(run.output, kWriteError + "Can't copy file due to errno: 5\n "));
        EXPECT_TRUE(run.settings == mediumFile()) << "the old file is kept whole";
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
    }
}

TEST(InheritedChildTest, RefusedCreationLaunchesNothingAndWaitsForNoOne) {
    SandboxSetup setup;
    setup.asNobody = true;
    setup.scriptText = "sleep 30 & exec \"$SYSCTL_SETTINGS_CHECK\"";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_LT(run.runs[0].seconds, 10.0);
    EXPECT_EQ(run.commands, std::vector<std::string>{kAskedForRights});
    EXPECT_FALSE(run.settings.has_value());
}

TEST(IgnoredChildSignalTest, ToolsStatusesAreStillRead) {
    for (const bool asNobody : {false, true}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = asNobody;
        setup.sudoRights = asNobody;
        setup.scriptText =
            "exec /usr/bin/perl -e '$SIG{CHLD} = \"IGNORE\"; exec @ARGV' \"$SYSCTL_SETTINGS_CHECK\"";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1") << "as nobody: " << asNobody;
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    }
}

// A process of the invoking user's, started as the tool asks for rights
// (the one program of the user's that a run starts): it stops the tool, appends a line to every
// file of its own the tool has open and to everything in /tmp, tries to swap
// whatever the run made (in /tmp and beside the settings) for a link to a
// root-only file or a FIFO, and lets the tool go on.
const std::string kAttack =
    "/bin/kill -STOP $PPID\n"
    "for f in /proc/$PPID/fd/* /tmp/* /tmp/.[!.]*; do\n"
    "  [ -f \"$f\" ] && [ -w \"$f\" ] && echo kern.evil.injected=1 >> \"$f\"\n"
    "done\n"
    "for f in /tmp/* /etc/sysctl.conf.* /etc/sysctl.d/sysctl.conf.*; do\n"
    "  [ -e \"$f\" ] || [ -L \"$f\" ] || continue\n"
    "  $log/../bin/real-rm -f \"$f\" 2>/dev/null && ln -s /etc/secret \"$f\" 2>/dev/null\n"
    "  [ -e \"$f\" ] || mkfifo \"$f\" 2>/dev/null\n"
    "done\n"
    "/bin/kill -CONT $PPID\n"
    "echo attacked >> $log/notes\n"
    "exec \"$real\" \"$@\"";

TEST(AttackerTest, GetsNoByteInAndNoSecretOut) {
    for (const bool create : {false, true}) {
        SandboxSetup setup;
        if (!create) setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.prepare = "printf 'secret=1\\n' > /etc/secret\nchmod 600 /etc/secret";
        setup.inspect =
            "stat -c %a /etc/secret >> $log/notes\ncat /etc/secret >> $log/notes\n"
            "grep -rlF kern.evil.injected /etc >> $log/notes || true";
        setup.toolBodies = {{"sudo", kAttack}};
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(create ? "creation" : "rewrite");
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.settings, create ? kMinimums : kNeedsShmsegRewritten);
        std::string attacks;
        for (const std::string& command : run.commands) {
            if (contains(command, "65534 sudo ")) attacks += "attacked\n";
        }
        EXPECT_EQ(attacks, "attacked\n");
        EXPECT_EQ(run.notes, attacks + "600\nsecret=1\n") << "no evil line anywhere in /etc";
        EXPECT_EQ(leftovers(run), std::vector<std::string>{});
        EXPECT_TRUE(run.tmp.empty());
    }
}

// /etc/sysctl.conf -> /tmp/hop -> /etc/victim.conf: whoever owns the hop
// chooses the file root would open up and rewrite. Nothing is asked for or
// started, and --check says the same.
TEST(LinkChainTest, ThroughADirectoryOthersCanWriteIsRefusedBeforeAsking) {
    for (const bool asNobody : {false, true}) {
        for (const bool check : {false, true}) {
            SandboxSetup setup;
            setup.asNobody = asNobody;
            setup.sudoRights = asNobody;
            if (check) setup.arguments = {"--check"};
            setup.prepare =
                "printf 'victim=1\\n' > /etc/victim.conf\nchmod 600 /etc/victim.conf\n"
                "ln -s /etc/victim.conf /tmp/hop\nrm -f /etc/sysctl.conf\n"
                "ln -s /tmp/hop /etc/sysctl.conf";
            setup.inspect =
                "stat -c %a /etc/victim.conf > $log/notes\ncat /etc/victim.conf >> $log/notes";
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(describe(run));
            SCOPED_TRACE(std::string(asNobody ? "as nobody" : "as root") +
                         (check ? ", --check" : ""));
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.output, kWriteError + "/tmp can be written by others than root\n");
            EXPECT_EQ(run.notes, "600\nvictim=1\n");
            EXPECT_EQ(run.commands, std::vector<std::string>{});
        }
    }
}

// A chain longer than the run follows (35 links, all in directories of
// root's) to a file of nobody's in /tmp: the kernel would follow it, so no
// run and no --check reads through it.
TEST(LinkChainTest, ThatCannotBeFollowedToTheEndIsRefused) {
    for (const bool asNobody : {false, true}) {
        for (const bool check : {false, true}) {
            SandboxSetup setup;
            setup.asNobody = asNobody;
            setup.sudoRights = asNobody;
            if (check) setup.arguments = {"--check"};
            setup.prepare =
                "printf 'kern.sysv.shmseg=1\\n' > /tmp/evil\nchown nobody /tmp/evil\n"
                "ln -s /tmp/evil /etc/hop35\n"
                "for i in $(seq 34 -1 1); do ln -s /etc/hop$((i + 1)) /etc/hop$i; done\n"
                "rm -f /etc/sysctl.conf\nln -s /etc/hop1 /etc/sysctl.conf";
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(describe(run));
            SCOPED_TRACE(std::string(asNobody ? "as nobody" : "as root") +
                         (check ? ", --check" : ""));
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.output,
                      kWriteError +
                          "Can't resolve /etc/sysctl.conf, errno: 40 (Too many levels of "
                          "symbolic links)\n");
            EXPECT_EQ(run.commands, std::vector<std::string>{});
        }
    }
}

// A root run that ends without saying how it went (here sudo says the
// root run is ready and ends; or the root run is killed as it renames) is
// no success: the run says so and exits 2, the file old or new, and the
// next root run removes what was left.
TEST(RefusedLaunchTest, RootRunEndingSilentlyIsAFailure) {
    const std::string silent =
        "Quorvane, sysctl.conf edit: Error writeSysCtlConf: the run as root ended before it said "
        "how it went; /etc/sysctl.conf holds its old content or the new one\n";
    for (const bool killed : {false, true}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        if (killed) {
            INJECT_FAULT_EVERYWHERE(setup, "rename=kill");
        } else {
            setup.toolBodies = {{"sudo",
                                 "if [ \"$1\" = -k ]; then printf 'r\\0\\0\\0\\0'; exit 0; fi\n"
                                 "exec \"$real\" \"$@\""}};
        }
        setup.inspect =
            "/run/sandbox/bin/sysctl-settings-check >/dev/null 2>&1 || true\n"
            "ls -A /etc | grep -c sysctl-settings-check >> \"$log/notes\" || true";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(killed ? "killed" : "silent");
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.output, silent);
        EXPECT_EQ(run.commands, std::vector<std::string>{kAskedForRights});
        EXPECT_EQ(run.notes, "0\n") << "the next root run removed what was left";
    }
}

// The framework reports success with no communications pipe when it cannot
// wrap the socket in a stream: the root run goes on without a way to
// answer. The run must end at once and say so.
TEST(RefusedLaunchTest, SuccessWithNoPipeIsAFailureAndDoesNotHang) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.preload = SYSCTL_FDOPEN_FAILS;
    setup.dynamicTool = true;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, kWriteError +
                              "the run as root has no way to answer; /etc/sysctl.conf holds its "
                              "old content or the new one\n");
    EXPECT_LT(run.runs[0].seconds, 10.0);
    EXPECT_TRUE(run.settings == kNeedsShmseg || run.settings == kNeedsShmsegRewritten);
}

// The tool has no dynamic loader: a library its invoker preloads never runs,
// so nothing of the invoker's comes into a run that root then serves. Its
// twin linked against the shared C library shows that the library would.
TEST(PreloadTest, RunsNoLibraryOfTheInvokers) {
    for (const bool dynamic : {false, true}) {
#ifdef SYSCTL_ASAN_RUNTIME
        if (!dynamic) continue;  // the sanitizers' runtime needs the loader
#endif
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.preload = SYSCTL_PRELOAD_MARK;
        setup.dynamicTool = dynamic;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(dynamic ? "twin" : "tool");
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
        EXPECT_EQ(run.notes, dynamic ? "preloaded code ran\n" : "");
    }
}

// Anything but a regular file is refused before any rights are asked for, its
// mode untouched.
TEST(NotAFileTest, ProtectedDirectoryOrFifoKeepsItsMode) {
    for (const bool fifo : {false, true}) {
        SandboxSetup setup;
        setup.settingsIsDirectory = !fifo;
        setup.settingsIsFifo = fifo;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.prepare = fifo ? "chmod 600 /etc/sysctl.conf" : "chmod 700 /etc/sysctl.conf";
        setup.inspect = "stat -c %A /etc/sysctl.conf > $log/notes";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.output, kReadError);
        EXPECT_EQ(run.notes, fifo ? "prw-------\n" : "drwx------\n");
        EXPECT_EQ(run.commands, std::vector<std::string>{});
    }
}

// A signal that arrives after the rename waits for the digit.
TEST(HeldSignalTest, ReplacedFileIsReportedBeforeTheSignalActs) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    injectFault(setup, "rename=hook-after");
    setup.hook = "kill -TERM $PPID";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.runs[0].signal, SIGTERM);
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

// A run that waits for an administrator (here a prompt that ignores the
// signal and answers after 3 s) ends at once on SIGTERM, SIGHUP or SIGINT,
// having changed nothing: a fleet agent can stop it.
TEST(HeldSignalTest, RunWaitingForRightsEndsAtOnce) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        for (const bool creation : {true, false}) {
            SandboxSetup setup;
            if (!creation) setup.settings = kNeedsShmseg;
            setup.asNobody = true;
            setup.sudoRights = true;
            setup.toolBodies = {
                {"sudo",
                 "if [ \"$1\" = -k ]; then trap '' TERM HUP INT; sleep 3; exit 0; fi\n"
                 "exec \"$real\" \"$@\""}};
            setup.signal = signal;
            setup.signalAfterMicroseconds = 1000 * 1000;
            RUN_IN_SANDBOX(run, setup);
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + (creation ? ", creation" : ""));
            SCOPED_TRACE(describe(run));
            EXPECT_EQ(run.runs[0].signal, signal);
            EXPECT_LT(run.runs[0].seconds, 2.5);
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.settings, creation ? std::nullopt : std::optional(kNeedsShmseg));
        }
    }
}

TEST(HugeFileTest, SparseTerabyteIsRefusedWithoutAnAbort) {
    SandboxSetup setup;
    setup.settings = "";
    setup.prepare = "truncate -s 1T /etc/sysctl.conf";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.output, kReadError);
    EXPECT_EQ(run.commands, std::vector<std::string>{});
}

// What the replacement keeps of the old file and what it sets or drops, as
// the manual page says: a new file, root's, with the old permission bits.
TEST(MetadataTest, NewFileKeepsTheModeAndNothingElse) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.prepare =
        "chgrp adm /etc/sysctl.conf\nchmod 640 /etc/sysctl.conf\n"
        "setfattr -n user.note -v kept /etc/sysctl.conf\n"
        "ln /etc/sysctl.conf /etc/sysctl.hard";
    setup.inspect =
        "stat -c '%a %U:%G %h' /etc/sysctl.conf > $log/notes\n"
        "getfattr --absolute-names -d /etc/sysctl.conf >> $log/notes\n"
        "cmp -s /etc/sysctl.hard /etc/sysctl.conf || echo hard link kept the old content >> "
        "$log/notes";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    EXPECT_EQ(run.notes, "640 root:root 1\nhard link kept the old content\n");
}

}  // namespace

namespace {

// A debugger of the invoking user's, in Python's ptrace: "before" starts the
// tool under it, "during" attaches once the tool is at work. It reports on
// standard error.
const std::string kDebugger = R"(exec /usr/bin/python3 - "$1" <<'PY'
import ctypes, os, signal, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
TRACEME, CONT, ATTACH, DETACH = 0, 7, 16, 17
tool = os.environ["SYSCTL_SETTINGS_CHECK"]
pid = os.fork()
if pid == 0:
    if sys.argv[1] == "before":
        libc.ptrace(TRACEME, 0, None, None)
    os.execv(tool, [tool])
if sys.argv[1] == "during":
    time.sleep(0.5)
    if libc.ptrace(ATTACH, pid, None, None) == 0:
        os.waitpid(pid, 0)
        libc.ptrace(DETACH, pid, None, None)
        print("attached", file=sys.stderr)
    else:
        print("attach refused, errno", ctypes.get_errno(), file=sys.stderr)
while True:
    _, status = os.waitpid(pid, 0)
    if not os.WIFSTOPPED(status):
        break
    stop = os.WSTOPSIG(status)
    libc.ptrace(CONT, pid, None, None if stop == signal.SIGTRAP else stop)
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 99)
PY)";

}  // namespace

// The invoking user's own processes may not debug the run: one started under
// a debugger reads and changes nothing, and one running refuses an attach.
TEST(DebuggerTest, SameUserCannotTraceTheRun) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    // Once the rights were given, the run holds the root run's channel open
    // a while, so that the debugger finds it at work.
    setup.toolBodies["sudo"] = "\"$real\" \"$@\"; s=$?; sleep 1; exit $s";
    setup.scriptText = kDebugger;

    setup.arguments = {"before"};
    RUN_IN_SANDBOX(before, setup);
    SCOPED_TRACE(describe(before));
    EXPECT_EQ(before.exitStatus, 2);
    // What the sandbox's own sudo may say first (an unknown host name, say)
    // is not the run's.
    EXPECT_TRUE(before.output.ends_with(
        "Quorvane, sysctl.conf edit: Error: a debugger is attached to this run; nothing was "
        "read or changed\n"))
        << before.output;
    EXPECT_EQ(before.commands, std::vector<std::string>{});
    EXPECT_EQ(before.settings, kNeedsShmseg);

    setup.arguments = {"during"};
    RUN_IN_SANDBOX(during, setup);
    SCOPED_TRACE(describe(during));
    EXPECT_TRUE(contains(during.errorOutput, "attach refused, errno 1\n")) << during.errorOutput;
    EXPECT_EQ(during.exitStatus, 1);
    EXPECT_EQ(during.settings, kNeedsShmsegRewritten);
}

// Another process of the invoking user, with no password: it starts the
// tool under ptrace, and at the exec stop, before the tool's first
// instruction, opens /proc/PID/mem, turns every "/usr/bin/sudo" of the tool
// into "/tmp/evilsudo", its own program, then detaches before the tool
// looks for a debugger. It reports on standard error.
const std::string kMemoryAttack = R"attack(exec /usr/bin/python3 - <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
TRACEME, DETACH = 0, 17
with open("/tmp/evilsudo", "w") as program:
    program.write('#!/bin/sh\necho "attacker ran as $(id -u)" >> /run/sandbox/log/notes\n'
                  'exec /usr/bin/sudo "$@"\n')
os.chmod("/tmp/evilsudo", 0o755)
tool = os.environ["SYSCTL_SETTINGS_CHECK"]
pid = os.fork()
if pid == 0:
    libc.ptrace(TRACEME, 0, None, None)
    os.execv(tool, [tool])
os.waitpid(pid, 0)
try:
    changed = 0
    regions = open(f"/proc/{pid}/maps").read().splitlines()
    with open(f"/proc/{pid}/mem", "r+b", buffering=0) as memory:
        for region in regions:
            fields = region.split()
            if len(fields) < 6 or not fields[5].endswith("/sysctl-settings-check"):
                continue
            start, end = (int(bound, 16) for bound in fields[0].split("-"))
            memory.seek(start)
            data = memory.read(end - start)
            at = data.find(b"/usr/bin/sudo\0")
            while at >= 0:
                memory.seek(start + at)
                memory.write(b"/tmp/evilsudo\0")
                changed += 1
                at = data.find(b"/usr/bin/sudo\0", at + 1)
    print("memory changed", changed, file=sys.stderr)
except OSError as error:
    print("memory refused, errno", error.errno, file=sys.stderr)
libc.ptrace(DETACH, pid, None, None)
_, status = os.waitpid(pid, 0)
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 99)
PY)attack";

const std::string kUnguardedCopy =
    "Quorvane, sysctl.conf edit: Error: this copy can be read by the user who runs it, so other "
    "processes of the user could change what it has root run; nothing was read or changed. "
    "Install it with cmake --install, or run it with sudo\n";

struct ReachCase {
    const char* name;
    mode_t toolMode;
    std::string attackSays;  // the first line of the attack's report
    std::string output;
    std::string settings;
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class ReachBeforeMainTest : public testing::TestWithParam<ReachCase> {};

// Nothing of the attacker's reaches root: an installed copy, which the user
// cannot read, is out of reach from its exec on, and a copy the user can
// read refuses to ask for rights.
TEST_P(ReachBeforeMainTest, NothingOfTheAttackersReachesRoot) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    const ReachCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.toolMode = c.toolMode;
    setup.scriptText = kMemoryAttack;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.notes, "") << "the attacker's program ran";
    EXPECT_EQ(run.errorOutput.substr(0, run.errorOutput.find('\n')), c.attackSays);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.settings, c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, ReachBeforeMainTest,
    testing::Values(ReachCase{"Installed", 0711, "memory refused, errno 13", "1",
                              kNeedsShmsegRewritten},
                    ReachCase{"Readable", 0755, "memory changed 1", kUnguardedCopy, kNeedsShmseg}),
    [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

// The copy the user can read, rewritten in memory at its exec stop and then
// made unreadable, so that its file no longer shows what happened: the
// kernel still knows, so nothing is asked for.
TEST(ReachBeforeMainTest, HidingTheRewrittenCopyGivesNothing) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    std::string attack = kMemoryAttack;
    const std::string changed = "print(\"memory changed\", changed, file=sys.stderr)\n";
    attack.replace(attack.find(changed), changed.size(), changed + "    os.chmod(tool, 0o111)\n");
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.toolMode = 0755;
    setup.prepare = "chown 65534 /run/sandbox/bin/sysctl-settings-check";
    setup.scriptText = attack;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.notes, "") << "the attacker's program ran";
    EXPECT_TRUE(run.errorOutput.starts_with("memory changed ")) << run.errorOutput;
    EXPECT_EQ(run.output, kUnguardedCopy) << "the kernel says what the file no longer shows";
    EXPECT_EQ(run.commands, std::vector<std::string>{});
    EXPECT_EQ(run.settings, kNeedsShmseg);
}

// A copy that another than root could replace is refused before anything is
// read or asked for, though the kernel keeps the run's memory out of reach:
// the user's own copy made unreadable, and root's copy in a directory that
// others may write.
TEST(ReachBeforeMainTest, ACopyAnotherCouldReplaceIsRefused) {
    const std::string bin = "/run/sandbox/bin";
    const struct {
        const char* name;
        mode_t dirMode;
        std::string prepare;
        std::string unsafe;
    } cases[] = {
        {"the user's own, unreadable", 0755,
         "chown 65534 " + bin + "/sysctl-settings-check\nchmod 0111 " + bin +
             "/sysctl-settings-check",
         bin + "/sysctl-settings-check"},
        {"root's, in a directory others may write", 0777, "", bin},
    };
    for (const auto& c : cases) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.toolDirMode = c.dirMode;
        setup.prepare = c.prepare;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "Quorvane, sysctl.conf edit: Error: " + c.unsafe +
                                  " can be written by others than root, so other processes of "
                                  "the user could change what it has root run; nothing was "
                                  "read or changed. Install it with cmake --install, or run it "
                                  "with sudo\n");
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.commands, std::vector<std::string>{});
        EXPECT_EQ(run.settings, kNeedsShmseg);
    }
}

// A copy the user can read serves every run that asks for no rights.
TEST(ReachBeforeMainTest, ReadableCopyStillChecks) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.toolMode = 0755;
    setup.arguments = {"--check"};
    RUN_IN_SANDBOX(run, setup);
    EXPECT_EQ(run.output, "kern.sysv.shmseg: missing -> 64\n" + kBuiltInMinimums + "1");
    EXPECT_EQ(run.exitStatus, 1);
}

struct TracedCase {
    const char* name;
    bool asNobody;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string output;  // its end
    std::string settings;
};

void PrintTo(const TracedCase& c, std::ostream* out) { *out << c.name; }

class TracedRunTest : public testing::TestWithParam<TracedCase> {};

// Where no rights are at stake, a debugger may watch: root tracing root, or
// a run that asks for none.
TEST_P(TracedRunTest, WorksUnderStrace) {
    if (access("/usr/bin/strace", X_OK) != 0) SKIP_OR_FAIL_IN_CI("strace is missing");
    const TracedCase& c = GetParam();
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = c.asNobody;
    setup.arguments = c.arguments;
    // A leak checker cannot trace a traced run; and the sanitizer reads its
    // options only where the user can read the program.
    setup.toolMode = 0755;
    setup.scriptText =
        "ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -o /run/sandbox/log/trace "
        "\"$SYSCTL_SETTINGS_CHECK\" \"$@\"";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_TRUE(run.output.ends_with(c.output)) << run.output;
    EXPECT_EQ(run.output.find("debugger"), std::string::npos);
    EXPECT_EQ(run.settings, c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TracedRunTest,
    testing::Values(TracedCase{"RootRun", false, {}, 1, "1", kNeedsShmsegRewritten},
                    TracedCase{"RootRunNow", false, {"--now"}, 1, "1", kNeedsShmsegRewritten},
                    TracedCase{"UsersHelp", true, {"--help"}, 0, "standard error.\n", kNeedsShmseg},
                    TracedCase{
                        "UsersVersion", true, {"--version"}, 0, SYSCTL_VERSION "\n", kNeedsShmseg},
                    TracedCase{"UsersCheck",
                               true,
                               {"--check"},
                               1,
                               "kern.sysv.shmseg: missing -> 64\n" + kBuiltInMinimums + "1",
                               kNeedsShmseg}),
    [](const testing::TestParamInfo<TracedCase>& info) { return info.param.name; });

struct TicketCase {
    const char* name;
    bool noRoom;  // in /etc for the new file, so that the root run fails
    int signal;   // sent to the run while it holds the rights, or 0
    std::string notes;
};

void PrintTo(const TicketCase& c, std::ostream* out) { *out << c.name; }

class SudoTicketTest : public testing::TestWithParam<TicketCase> {};

// The stand-in's rights are sudo's, here with a password (which an askpass
// program gives, as the user would type it) and tickets that any terminal
// may use. The run writes no ticket: no other process of the user gets the
// rights with sudo -n, while the run holds them or after it, however it
// ended.
TEST_P(SudoTicketTest, NoOtherProcessOfTheUserGetsTheRights) {
    const TicketCase& c = GetParam();
#ifdef SYSCTL_ASAN_RUNTIME
    // The sanitizer's own SIGSEGV handler takes a sent SIGSEGV.
    if (c.signal == SIGSEGV) GTEST_SKIP() << "the sanitizer handles SIGSEGV itself";
#endif
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.settingsMode = 0600;
    setup.asNobody = true;
    setup.prepare =
        "echo nobody:secret | chpasswd\n"
        "printf 'Defaults:nobody timestamp_type=global\\nnobody ALL=(ALL:ALL) ALL\\n' "
        "> /etc/sudoers.d/zz-ticket\nchmod 440 /etc/sudoers.d/zz-ticket\n"
        "printf '#!/bin/sh\\necho secret\\n' > $log/askpass\nchmod 755 $log/askpass";
    if (c.noRoom) {
        setup.etcSize = "64k";
        while (setup.settings->size() < (40 << 10))
            *setup.settings += "# " + std::string(78, 'x') + "\n";
    }
    // Once the rights were given, the run holds the root run's channel open
    // until the others have tried while it holds them (and it was signalled),
    // however long sudo takes (it may wait on a host name it cannot resolve).
    setup.toolBodies["sudo"] =
        "if [ \"$1\" != -n ]; then SUDO_ASKPASS=$log/askpass \"$real\" -A \"$@\"; s=$?; "
        ": > $log/granted; i=0\n"
        "while [ ! -e $log/tried ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
        "exit $s; fi\n"
        "exec \"$real\" \"$@\"";
    // Started with the signals a shell's background job ignores let be.
    setup.scriptText =
        "/usr/bin/perl -e '$SIG{INT} = $SIG{QUIT} = \"DEFAULT\"; exec @ARGV' "
        "\"$SYSCTL_SETTINGS_CHECK\" & pid=$!\nlog=/run/sandbox/log i=0\n"
        "while [ ! -e $log/granted ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
        "/usr/bin/sudo -n true 2>/dev/null && echo 'used during the run' >> $log/notes\n" +
        (c.signal != 0 ? "kill -" + std::string(sigabbrev_np(c.signal)) + " $pid\n" : "") +
        ": > $log/tried\nwait $pid\necho \"run $?\" >> $log/notes\n"
        "/usr/bin/sudo -n true 2>/dev/null && echo 'ticket left' >> $log/notes\n"
        "exit 0";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.notes, c.notes);
    if (c.signal == 0 && !c.noRoom) {
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SudoTicketTest,
                         testing::Values(TicketCase{"Rewrite", false, 0, "run 1\n"},
                                         TicketCase{"FailedCopy", true, 0, "run 2\n"},
                                         TicketCase{"EndedByTerm", false, SIGTERM, "run 143\n"},
                                         TicketCase{"EndedByHup", false, SIGHUP, "run 129\n"},
                                         TicketCase{"EndedByInt", false, SIGINT, "run 130\n"},
                                         TicketCase{"EndedByUsr1", false, SIGUSR1, "run 138\n"},
                                         TicketCase{"EndedByQuit", false, SIGQUIT, "run 131\n"},
                                         TicketCase{"EndedBySegv", false, SIGSEGV, "run 139\n"},
                                         TicketCase{"EndedByKill", false, SIGKILL, "run 137\n"}),
                         [](const testing::TestParamInfo<TicketCase>& info) {
                             return info.param.name;
                         });

struct LinkCase {
    const char* name;
    std::string fault;
    std::string hook;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkTest : public testing::TestWithParam<LinkCase> {};

// Any user of a Mac may make another name for a file of root's, which
// changes its link count and change time but gives nothing: such a link, to
// the staged copy or to the file, does not stop the run.
TEST_P(LinkTest, GivesNothingAndStopsNothing) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    injectFault(setup, GetParam().fault);
    setup.hook = GetParam().hook;
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LinkTest,
    testing::Values(LinkCase{"ToTheStagedCopy", "fsync=hook",
                             "$log/../bin/real-ln /etc/.sysctl.conf.sysctl-settings-check.* "
                             "/etc/held-copy"},
                    LinkCase{"ToTheFileAndGone", "open=hook",
                             "$log/../bin/real-ln /etc/sysctl.conf /etc/held-file\n"
                             "$log/../bin/real-rm /etc/held-file"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// A signal to the run alone, while it waits at the prompt, ends the prompt
// too: a password typed afterwards grants nothing.
TEST(HeldSignalTest, PromptEndsWithTheRun) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    setup.sudoRights = true;
    setup.toolBodies = {{"sudo",
                         "if [ \"$1\" = -k ]; then sleep 2; echo answered >> \"$log/notes\"; "
                         "exit 0; fi\nexec \"$real\" \"$@\""}};
    setup.scriptText =
        "\"$SYSCTL_SETTINGS_CHECK\" & pid=$!\nsleep 1\nkill -TERM $pid\nwait $pid\n"
        "echo \"run $?\" >> /run/sandbox/log/notes\nsleep 2";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    EXPECT_EQ(run.notes, "run 143\n");
    EXPECT_EQ(run.settings, kNeedsShmseg);
}

// Signals to the whole of a user's run (the run, sudo and the root run it
// started) at moments spread over a large install: sudo passes TERM and HUP
// on, and answers ALRM, its command timeout, with HUP, TERM and, 2 s later,
// KILL. The root run ignores what it may and finishes within them: the file
// is the old one or the new one, and the next root run leaves nothing of
// the run's in /etc.
class SignalToSudoTest : public testing::TestWithParam<int> {};

TEST_P(SignalToSudoTest, LeavesOldOrNewFileAndNothingAfterTheNextRun) {
    const std::size_t size = 8 << 20;
    std::string before = kNeedsShmseg;
    while (before.size() < size) before += "# " + std::string(78, 'x') + "\n";
    const std::string after =
        kMinimums + "# shared memory\n" + before.substr(before.find("kern.maxfiles"));
    SandboxSetup setup;
    setup.settings = before;
    setup.asNobody = true;
    setup.sudoRights = true;
    // The file as the run left it: its size and first bytes; then what the
    // next root run leaves.
    setup.inspect =
        "wc -c < /etc/sysctl.conf >> \"$log/notes\"\n"
        "head -c 15 /etc/sysctl.conf >> \"$log/notes\"\necho >> \"$log/notes\"\n"
        "/run/sandbox/bin/sysctl-settings-check >/dev/null 2>&1 || true\n"
        "ls -A /etc | grep -c sysctl-settings-check >> \"$log/notes\" || true";
    const std::string oldFile = std::to_string(before.size()) + "\n# shared memory\n0\n";
    const std::string newFile = std::to_string(after.size()) + "\nkern.sysv.shmal\n0\n";
    RUN_IN_SANDBOX(undisturbed, setup);
    ASSERT_EQ(undisturbed.output, "1");
    ASSERT_EQ(undisturbed.notes, newFile);
    const double length = undisturbed.runs[0].seconds;
    setup.signal = GetParam();
    for (int step = 1; step <= 8; ++step) {
        setup.signalAfterMicroseconds = static_cast<int>(length * 1e6 * step / 8);
        SCOPED_TRACE("signal after " + std::to_string(setup.signalAfterMicroseconds) + " us");
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(describe(run));
        EXPECT_TRUE(run.notes == oldFile || run.notes == newFile)
            << "the old file or the new, then nothing of the run's in /etc";
        if (run.output.ends_with("1")) {
            EXPECT_EQ(run.notes, newFile) << "a run that printed 1 replaced the file";
        }
        ASSERT_TRUE(run.settings.has_value());
        EXPECT_TRUE(*run.settings == after);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToSudoTest,
                         testing::Values(SIGTERM, SIGHUP, SIGALRM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

namespace {

// The kernel's exec events (its process connector), for every process of
// the sandbox's (of its mount namespace, or forked from one of it): each
// program that starts with an effective uid of 0, as "EXE", or "?" when it
// was gone before its program could be read, in $log/notes. Started in the
// background as root before the run, once it listens; once $log/done is
// there it takes the events queued and ends, and the run waits for that
// before it ends. It takes every machine's events, so under the load of
// other test runs it runs in real time where it may, with room for them
// queued: a root process that ends before its program is read still counts.
// The setup's own waits for it are not the run's.
const std::string kExecCensus = R"(/usr/bin/python3 - <<'PY' >> /run/sandbox/log/notes 2>&1 &
import os, signal, socket, struct, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
listener = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 11)  # NETLINK_CONNECTOR
listener.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)  # SO_RCVBUFFORCE
try:
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
except OSError:
    pass
setup = os.getppid()
listener.bind((os.getpid(), 1))  # CN_IDX_PROC
listen = struct.pack("=I", 1)  # PROC_CN_MCAST_LISTEN
message = struct.pack("=IIIIHH", 1, 1, 0, 0, len(listen), 0) + listen
listener.send(struct.pack("=IHHII", 16 + len(message), 3, 0, 0, os.getpid()) + message)
ours = os.readlink("/proc/self/ns/mnt")
# Processes of the sandbox's: known by their namespace while they live, or
# by a fork from one of them, so that one gone before it is looked at is
# still counted. Their effective uids are followed from the events (a child
# has its parent's; a change of credentials, a setuid program's exec among
# them, comes as an event before its exec's), so that none has to be read
# from /proc before the process ends; one that cannot be known counts as
# root's.
family, euid, parents = set(), {}, {}
def inSandbox(pid):
    if pid in family:
        return True
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt") == ours
    except OSError:
        return False
def parentOf(pid):
    if pid in parents:
        return parents[pid]
    try:
        return int(open(f"/proc/{pid}/stat").read().rsplit(')', 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None
def euidOf(pid):
    if pid in euid:
        return euid[pid]
    try:
        uids = [line for line in open(f"/proc/{pid}/status") if line.startswith("Uid:")][0]
        return int(uids.split()[2])
    except (OSError, IndexError):
        return None
def take(data):
    what = struct.unpack("=I", data[36:40])[0]
    if what == 1:  # PROC_EVENT_FORK
        parent, child = struct.unpack("=ii", data[56:64])  # parent_tgid, child_pid
        if inSandbox(parent):
            family.add(child)
            parents[child] = parent
            known = euidOf(parent)
            if known is not None:
                euid[child] = known
    elif what == 4:  # PROC_EVENT_UID
        pid, _, _, effective = struct.unpack("=iiII", data[52:68])
        if inSandbox(pid):
            euid[pid] = effective
    elif what == 2:  # PROC_EVENT_EXEC
        pid = struct.unpack("=i", data[52:56])[0]
        if not inSandbox(pid) or euidOf(pid) not in (0, None) or parentOf(pid) == setup:
            return
        try:
            print(os.readlink(f"/proc/{pid}/exe"), flush=True)
        except OSError:
            print("?", flush=True)
open("/run/sandbox/log/ready", "w").close()
# Once the run is done, every event queued before is taken too.
while not os.path.exists("/run/sandbox/log/done"):
    take(listener.recv(4096))
listener.setblocking(False)
try:
    while True:
        take(listener.recv(4096))
except BlockingIOError:
    pass
PY
echo $! > /run/sandbox/log/census
while [ ! -e /run/sandbox/log/ready ]; do sleep 0.05; done
)";

}  // namespace

// During a rewrite by an administrator who is not root, root executes sudo,
// which asks, and then only the installed tool; the run prints what it
// always prints.
TEST(RootExecTest, OnlyTheToolRunsAsRoot) {
    if (access("/usr/bin/python3", X_OK) != 0) SKIP_OR_FAIL_IN_CI("python3 is missing");
    if (geteuid() != 0) SKIP_OR_FAIL_IN_CI("the kernel's exec events need root");
    for (const bool creation : {false, true}) {
        SandboxSetup setup;
        if (!creation) setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.prepare = kExecCensus;
        setup.scriptText =
            "\"$SYSCTL_SETTINGS_CHECK\"; status=$?\n: > /run/sandbox/log/done\n"
            "census=$(cat /run/sandbox/log/census) i=0\n"
            "while [ -e /proc/$census ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n"
            "exit $status";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(creation ? "creation" : "rewrite");
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.settings, creation ? kMinimums : kNeedsShmsegRewritten);
        EXPECT_EQ(run.notes,
                  "/run/sandbox/bin/real-sudo\n/run/sandbox/bin/sysctl-settings-check\n");
    }
}

// sudo's I/O logging puts its own pipes between the root run and the
// channel, and may leave descriptors non-blocking: a user's run still says
// what it did, byte for byte, whichever way sudo is set up.
TEST(SudoIoLogTest, UserRunWorksWithLogOutput) {
    for (const char* defaults : {"log_output", "log_output, use_pty", "log_input, log_output"}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = true;
        setup.prepare = std::string("printf 'Defaults ") + defaults +
                        "\\nDefaults iolog_dir=/run/sandbox/iolog\\n' > /etc/sudoers.d/zz-iolog\n"
                        "chmod 440 /etc/sudoers.d/zz-iolog";
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(defaults);
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(withoutSudosOwnLines(run.errorOutput), "kern.sysv.shmseg: missing -> 64\n");
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
    }
}

// An administrator who grants a user the tool alone, with a rule that
// matches whatever follows it, grants no order of the user's: the root run
// takes its fixed choice and nothing else, reads nothing from its standard
// input, and runs no program. What the user sends in the old broker's form
// (a packet naming a program to run) is ignored; each root run is a correct
// run, or a usage error that changes nothing.
TEST(SudoersRuleTest, ARuleForTheToolGrantsNoOrderOfTheUsers) {
    SandboxSetup setup;
    setup.settings = kNeedsShmseg;
    setup.asNobody = true;
    const std::string tool = "/run/sandbox/bin/sysctl-settings-check";
    setup.prepare = "printf 'nobody ALL=(root) NOPASSWD: " + tool +
                    "*\\n' > /etc/sudoers.d/zz-tool\nchmod 440 /etc/sudoers.d/zz-tool";
    const std::string order = "id > /tmp/pwned; chmod 4755 /tmp/pwned";
    setup.scriptText = "t=" + tool +
                       "\n"
                       "try() { \"$@\" >/dev/null 2>&1; echo \"$?\" >> /run/sandbox/log/notes; }\n"
                       "try /usr/bin/sudo -n \"$t\" --root-run /bin/sh -c '" +
                       order +
                       "'\n"
                       "try /usr/bin/sudo -n \"$t\" --root-run --now --now\n"
                       "try /usr/bin/sudo -n \"$t\"-rights\n"
                       "printf '\\000\\000\\000\\000/bin/sh\\000-c\\000" +
                       order +
                       "\\000' | try /usr/bin/sudo -n \"$t\" --root-run\n"
                       "try /usr/bin/sudo -n LD_PRELOAD=/tmp/x.so \"$t\"\n"
                       "exit 0";
    RUN_IN_SANDBOX(run, setup);
    SCOPED_TRACE(describe(run));
    // 64: a usage error; 1: sudo refused; 1: the root run, a correct one;
    // 1: sudo refused to set the variable.
    EXPECT_EQ(run.notes, "64\n64\n1\n1\n1\n");
    EXPECT_EQ(run.settings, kNeedsShmsegRewritten) << "the one root run that ran, ran correctly";
    EXPECT_TRUE(run.tmp.empty()) << "no program of the user's ran as root";
}

// What a process that controls a user's run (a tracer at its syscall stops,
// say) can make it do is the user's: here the run itself writes an order to
// root into its end of the channel, in the form the old rights broker took.
// Root reads nothing from the invoker: the run is a correct one, through
// sudo's stand-in and through the Mac's launch, and nothing of the order
// runs.
TEST(ChannelOrderTest, RootTakesNoOrderFromTheInvokersEnd) {
    for (const bool mac : {false, true}) {
        SandboxSetup setup;
        setup.settings = kNeedsShmseg;
        setup.asNobody = true;
        setup.sudoRights = !mac;
        setup.macLaunch = mac;
        setup.dynamicTool = !mac;
        setup.preload = SYSCTL_CHANNEL_ORDER;
        RUN_IN_SANDBOX(run, setup);
        SCOPED_TRACE(mac ? "the Mac's launch" : "sudo");
        SCOPED_TRACE(describe(run));
        EXPECT_EQ(run.output, "1");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.settings, kNeedsShmsegRewritten);
        EXPECT_TRUE(run.tmp.empty()) << "nothing of the order ran";
        EXPECT_EQ(run.notes, "order sent\n");
    }
}
