// Host programs run as processes of their own, each within a deadline: what
// hangs a process (a call waiting for a thread that waits for it, or for the
// network thread parked at exit) shows as "hung", not as a stuck test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/test_net.h"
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

// A static object made before the first export call is destroyed after the
// exit handler has parked the network thread; its clean-up calls return at
// once, both when main returns and when the host calls exit.
TEST(HostProcess, StaticCleanupAfterTheNetworkThreadHasParked) {
    const std::string addr = testing_support::test_ip(200, 1);
    for (const char* how : {"return", "exit"}) {
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(e2e::run_host(ZUVRO_STATIC_CLEANUP_HOST, {addr, how}, kDeadline), "exit 0")
                << how << ", run " << run;
            // Nothing waits out the bounded wait for the thread to park.
            EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(900)) << how << ", run " << run;
        }
    }
}

}  // namespace
