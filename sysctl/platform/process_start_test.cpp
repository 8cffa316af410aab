#include "platform/process_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A run killed with its parent stays a zombie until someone reaps it: it
// has ended all the same, and its staged copy is a leftover.
TEST(ProcessStartTest, AZombieHasEndedAndARunningProcessHasNot) {
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    unsigned long long start = 0;
    EXPECT_EQ(processStartTime(child, start), 0);
    EXPECT_FALSE(processHasEnded(child));
    kill(child, SIGKILL);
    bool ended = false;
    for (int tries = 0; tries < 200 && !ended; ++tries) {
        ended = processHasEnded(child);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ended) << "killed and not reaped";
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(processHasEnded(child)) << "reaped: no process has the pid";
    EXPECT_FALSE(processHasEnded(getpid()));
}

}  // namespace
