// A host that returns from main while its instances are logging in exits
// cleanly: libuv's exit-time clean-up must not meet a network thread that is
// still starting name resolutions. The host program runs a few thousand times,
// a few at once, each against the same stand-in.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/service.h"
#include "support/host_process.h"

using testing_support::test_ip;


namespace {

using e2e::describe_status;

constexpr int kRuns = 3000;
constexpr int kAtOnce = 4;
constexpr int kInstances = 6;

// Starts one run of the host program; the pid, or -1.
pid_t spawn_host(const std::string& addr, int linger_us, int instances_arg = kInstances) {
    return e2e::spawn_host(ZUVRO_EXIT_HOST, {addr, std::to_string(instances_arg), std::to_string(linger_us)});
}

TEST(HostExit, ReturningFromMainDuringLogInsExitsCleanlyEveryTime) {
    standin::Service standin;
    standin::Options options;
    options.addr = test_ip(64, 1);
    ASSERT_TRUE(standin.start(options)) << standin.last_error();

    std::map<pid_t, int> running;  // pid -> run number
    std::map<std::string, int> outcomes;
    std::vector<std::string> failures;
    auto reap_one = [&] {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        ASSERT_GT(pid, 0);
        const std::string outcome = describe_status(status);
        ++outcomes[outcome];
        if (outcome != "exit 0" && failures.size() < 10)
            failures.push_back("run " + std::to_string(running[pid]) + ": " + outcome);
        running.erase(pid);
    };
    for (int run = 0; run < kRuns; ++run) {
        if (running.size() >= static_cast<size_t>(kAtOnce)) {
            ASSERT_NO_FATAL_FAILURE(reap_one());
        }
        // Returns from 0 to 2.4 ms after the log-ins began, where the
        // attempts resolve the discovery host.
        const pid_t pid = spawn_host(options.addr, (run % 25) * 100);
        ASSERT_GT(pid, 0) << "cannot start " << ZUVRO_EXIT_HOST;
        running[pid] = run;
    }
    while (!running.empty()) ASSERT_NO_FATAL_FAILURE(reap_one());

    std::string summary;
    for (const auto& [outcome, n] : outcomes) summary += outcome + ": " + std::to_string(n) + "; ";
    EXPECT_EQ(outcomes["exit 0"], kRuns) << summary;
    for (const std::string& f : failures) ADD_FAILURE() << f;
    // The runs did reach the network before they ended.
    EXPECT_GT(standin.discovery_requests().size(), 0u);
    standin.stop();
}

// exit called from inside an event, on the network thread itself: nothing
// waits for that thread to park, and the process still exits with 0.
TEST(HostExit, ExitFromInsideAnEventExitsCleanly) {
    standin::Service standin;
    standin::Options options;
    options.addr = test_ip(64, 2);
    ASSERT_TRUE(standin.start(options)) << standin.last_error();
    for (int run = 0; run < 20; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn_host(options.addr, -1, 1);
        ASSERT_GT(pid, 0) << "cannot start " << ZUVRO_EXIT_HOST;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(describe_status(status), "exit 0") << "run " << run;
        // Well below the bounded wait for a thread to park.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "run " << run;
    }
    standin.stop();
}

}  // namespace
