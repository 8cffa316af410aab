#include "privileged_install.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_replacement.h"
#include "settings_path.h"

namespace {

constexpr const char* kEdit = "Quorvane, sysctl.conf edit: Error ";

void reportWithText(const char* writer, const char* step, int error) {
    std::printf("%s%s: %s, errno: %d (%s)\n", kEdit, writer, step, error, std::strerror(error));
}

// The steps both writers name alike. Returns whether failed is one.
bool reportedAlike(const char* writer, InstallStep failed, int error) {
    if (failed == InstallStep::kMode) reportWithText(writer, "Can't set permissions", error);
    if (failed == InstallStep::kFlush) {
        reportWithText(writer, "Can't flush the new file to disk", error);
    }
    return failed == InstallStep::kMode || failed == InstallStep::kFlush ||
           failed == InstallStep::kInPlace || failed == InstallStep::kFlushDirectory;
}

// The copy is this run's own staged file: a failure before it is whole is
// the copy's, and leaves the ownership unchanged too, as the messages of
// each stage that could not run say.
void reportRewriteStep(InstallStep failed, int error) {
    const char* writer = "writeSysCtlConf";
    if (reportedAlike(writer, failed, error)) return;
    switch (failed) {
        case InstallStep::kOpen:
            std::printf("%s%s: opening temp sysctl file errno %d\n", kEdit, writer, error);
            [[fallthrough]];
        case InstallStep::kWrite:
            std::printf("%s%s: Can't copy file due to errno: %d\n ", kEdit, writer, error);
            [[fallthrough]];
        case InstallStep::kOwner:
            std::printf("%s%s: Can't change ownership due to errno: %d\n", kEdit, writer, error);
            break;
        default:
            reportWithText(writer, "Can't move file into place", error);
            break;
    }
}

// A creation reports a copy it could not write, and a file it could not put
// in place or give its owner, as its two messages say.
void reportCreationStep(InstallStep failed, int error) {
    const char* writer = "createSysCtl";
    if (reportedAlike(writer, failed, error)) return;
    const bool copy = failed == InstallStep::kOpen || failed == InstallStep::kWrite;
    std::printf("%s%s: %s: %d\n", kEdit, writer,
                copy ? "Error writing to file" : "Error changing ownership", error);
}

InstallOutcome outcomeOf(int status, bool installed) {
    if (status == 0) return InstallOutcome::kInstalled;
    if (installed) return InstallOutcome::kNotDurable;
    return status == kSettingsChanged ? InstallOutcome::kFileChanged : InstallOutcome::kFailed;
}

}  // namespace

InstallOutcome writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                               const struct stat& read) {
    std::string target;
    mode_t mode = 0;
    if (findTarget("writeSysCtlConf", target, mode) != 0) return InstallOutcome::kFailed;
    InstallStep failed = InstallStep::kOpen;
    bool installed = false;
    const int status = replaceFile("writeSysCtlConf", {formatSettings(values), otherLines}, target,
                                   mode, &read, failed, installed);
    if (status != 0 && status != kSettingsChanged) reportRewriteStep(failed, status);
    return outcomeOf(status, installed);
}

InstallOutcome createSysCtl(const SettingsMap& minimums) {
    std::string target;
    mode_t mode = 0;
    if (findTarget("createSysCtl", target, mode) != 0) return InstallOutcome::kFailed;
    InstallStep failed = InstallStep::kOpen;
    bool installed = false;
    const int status = replaceFile("createSysCtl", {formatSettings(minimums)}, target, mode,
                                   nullptr, failed, installed);
    if (status != 0 && status != kSettingsChanged) reportCreationStep(failed, status);
    return outcomeOf(status, installed);
}
