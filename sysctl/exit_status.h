// The tool's exit statuses, which its output and its callers go by.
#pragma once

// 64 is EX_USAGE of sysexits.h.
// 74 is EX_IOERR, 77 EX_NOPERM: launchd itself records 78 for a job it
// cannot set up.
enum ExitStatus {
    kUnchanged = 0,
    kRewritten = 1,
    kFailed = 2,
    kNotAuthorized = 3,
    kUsageError = 64,
    kStatusNotWritten = 74,
    kNotPermitted = 77
};
