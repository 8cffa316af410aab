#include "mac_sandbox.h"

#include <chrono>

#include "program.h"

MacRun runAsMac(const std::string& prepare, const std::string& script) {
    const std::string text = prepare + "\nstatus=0\n( " + script +
                             "\n) || status=$?\necho \"--- status $status\"\n"
                             "echo '--- log'\ncat /run/mac/log\n";
    std::string all;
    const auto start = std::chrono::steady_clock::now();
    runProgram(
        {"bash", std::string(SYSCTL_SOURCE_DIR) + "/tests/macos/sandbox", "/bin/bash", "-c", text},
        &all);
    MacRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t mark = all.rfind("--- status ");
    const std::size_t logMark = all.rfind("--- log\n");
    if (mark == std::string::npos || logMark == std::string::npos) {
        run.output = all;
        return run;
    }
    run.output = all.substr(0, mark);
    run.status = std::stoi(all.substr(mark + 11));
    for (std::size_t at = logMark + 8; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        run.log.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return run;
}
