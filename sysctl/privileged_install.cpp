/*
 * Finds the real target of the settings path, formats the new content and hands both to
 * replaceFile, then turns its status and flags into a message and a result. Editing passes the
 * stat of the file that was read; creating passes none and asks for rights itself.
 */
#include "privileged_install.h"

#include <cerrno>
#include <cstdio>

#include "file_replacement.h"
#include "settings_path.h"

int writeSysCtlConf(const SettingsMap& values, const std::string& otherLines,
                    const struct stat& read, bool* installed) {
    std::string target;
    mode_t mode = 0;
    if (const int error = findTarget("writeSysCtlConf", target, mode); error != 0) return error;
    bool copied = false;
    bool inPlace = false;
    const int status = replaceFile("writeSysCtlConf", {formatSettings(values), otherLines}, target,
                                   mode, &read, copied, inPlace);
    // Set on failure too, so the caller can tell whether the new file is in place. A failed
    // findTarget returns earlier and leaves it untouched.
    if (installed != nullptr) *installed = inPlace;
    // A refusal of the rights is reported as a refusal, by the caller.
    if (status != 0 && !copied && !refusedRights(status)) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error writeSysCtlConf: Can't change ownership due to errno: %d\n",
            errno);
    }
    return status;
}

int createSysCtl(bool* installed) {
    std::string target;
    mode_t mode = 0;
    if (const int error = findTarget("createSysCtl", target, mode); error != 0) return error;
    // Asked for after the target is found, so a bad path prompts nobody.
    if (authRef == nullptr) getAuthorization();
    bool copied = false;
    bool inPlace = false;
    const int status = replaceFile("createSysCtl", {formatSettings(defaults)}, target, mode,
                                   nullptr, copied, inPlace);
    if (installed != nullptr) *installed = inPlace;
    if (status != 0 && !copied) {
        std::printf(
            "Quorvane, sysctl.conf edit: Error createSysCtl: Error changing ownership: %d\n",
            errno);
    }
    if (status != 0 && authRef == nullptr) return errAuthorizationDenied;
    return status;
}
