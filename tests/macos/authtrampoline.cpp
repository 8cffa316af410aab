// The framework's setuid-root helper, as framework_standin.cpp starts it:
// authtrampoline NOTIFY-FD TOOL ARGUMENT... It asks for the execute right
// itself, which /run/sandbox/helper-rights can refuse ("deny", a launch the
// framework refuses though the rights were granted at the prompt), then
// execs the tool in the same process, keeping the caller's real uid, with
// the notify pipe closed on exec; a refusal or a failed exec is written
// there as the framework's status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void report(int notify, std::int32_t status) {
    static_cast<void>(write(notify, &status, sizeof status));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const int notify = std::atoi(argv[1]);
    std::FILE* rights = std::fopen("/run/sandbox/helper-rights", "re");
    char word[16] = {};
    const bool deny = rights != nullptr && std::fgets(word, sizeof word, rights) != nullptr &&
                      std::strncmp(word, "deny", 4) == 0;
    if (rights != nullptr) std::fclose(rights);
    if (deny) {
        report(notify, -60005);  // errAuthorizationDenied
        return 1;
    }
    fcntl(notify, F_SETFD, FD_CLOEXEC);
    execve(argv[2], argv + 2, environ);
    report(notify, -60031);  // errAuthorizationToolExecuteFailure
    return 1;
}
