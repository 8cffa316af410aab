#include "root_tools.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#ifdef __APPLE__
#include <Security/AuthorizationTags.h>
#endif

AuthorizationRef authRef = nullptr;

namespace {

constexpr const char* kRightName = "com.quorvane.sysctl.settings.check";

bool asked = false;

// Whoever waits at the prompt, or sends the run a signal to end it while it
// is there, is obeyed at once: nothing has been changed yet.
OSStatus copyRights(const AuthorizationRights& rights, AuthorizationFlags flags) {
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ending, signal);
    sigprocmask(SIG_UNBLOCK, &ending, &previous);
    const OSStatus status =
        AuthorizationCopyRights(authRef, &rights, kAuthorizationEmptyEnvironment, flags, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace

void getAuthorization() {
    authRef = nullptr;
    if (asked) return;
    OSStatus status = AuthorizationCreate(nullptr, kAuthorizationEmptyEnvironment,
                                          kAuthorizationFlagDefaults, &authRef);
    if (status != errAuthorizationSuccess) {
        std::printf("Quorvane, sysctl.conf edit: Error in AuthorizationRef: %ld",
                    static_cast<long>(status));
        authRef = nullptr;
        return;
    }
    if (geteuid() == 0) return;
    asked = true;
    const AuthorizationRights rights = requestedRights();
    const AuthorizationFlags flags = kAuthorizationFlagInteractionAllowed |
                                     kAuthorizationFlagExtendRights |
                                     kAuthorizationFlagPreAuthorize;
    status = copyRights(rights, flags);
    if (status != errAuthorizationSuccess) {
        std::printf("AuthorizationCopyRights error: %ld", static_cast<long>(status));
        AuthorizationFree(authRef, kAuthorizationFlagDefaults);
        authRef = nullptr;
    }
}

// authd evaluates the rights in order, and the first one's rule asks: the
// execute right's rule shares nothing, and the credential it makes also
// satisfies our own right, which falls to the shared default rule. The
// framework's helper needs the execute right for the launch: asked for
// here, it is asked for once.
AuthorizationRights requestedRights() {
    static AuthorizationItem items[] = {{kAuthorizationRightExecute, 0, nullptr, 0},
                                        {kRightName, 0, nullptr, 0}};
    return {2, items};
}

void releaseAuthorization() {
    if (authRef == nullptr) return;
    AuthorizationFree(authRef, kAuthorizationFlagDefaults);
    authRef = nullptr;
}

bool refusedRights(int status) {
    return status == errAuthorizationCanceled || status == errAuthorizationDenied ||
           status == errAuthorizationInteractionNotAllowed;
}
