// Host programs run as processes of their own, each within a deadline: what
// hangs a process (a call waiting for a thread that waits for it) shows as
// "hung", not as a stuck test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/host_process.h"

namespace {

using Millis = std::chrono::milliseconds;

// Well above a run's time under the sanitizers; a hang is killed there.
constexpr Millis kDeadline(20000);

// The first getZuvroSDKInstanceWin of the process on a host thread, and one
// from inside an event on the network thread meanwhile: both return the same
// wrapper, neither waits for the other.
TEST(HostProcess, FirstSingletonWrapperWhileAnEventAsksForItToo) {
    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(e2e::run_host(ZUVRO_WIN_SINGLETON_HOST, {}, kDeadline), "exit 0") << "run " << run;
    }
}

}  // namespace
