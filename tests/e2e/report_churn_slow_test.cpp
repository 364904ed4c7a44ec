// 500 instances with reports off log in and out in rounds for 40 seconds in a
// host process of their own, making a few reported calls while online: its
// resident memory stays flat once the report queues are full (it used to reach
// 1.8 GB in those 40 seconds). Resident memory says little under a sanitizer's
// allocator, so the test runs in plain builds only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/sanitized.h"
#include "common/test_net.h"
#include "standin/service.h"

extern char** environ;

namespace {

using testing_support::kSanitized;

constexpr int kInstances = 500;
constexpr int kSeconds = 40;
constexpr int kWarmUpSeconds = 20;
// Unloaded, resident memory stays within 0.1 MB from the warm-up on (150 s
// measured); on a loaded machine a burst of rounds can raise the allocator's
// high-water mark by up to 8 MB once. The fault this guards grew 45 MB a second.
constexpr long kFlatKb = 16 * 1024;

// Runs the host to its end; its output, and its exit status through status.
std::string run_host(const std::string& addr, int& status) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string instances = std::to_string(kInstances);
    const std::string seconds = std::to_string(kSeconds);
    std::vector<char*> args = {const_cast<char*>(ZUVRO_CHURN_HOST), const_cast<char*>(addr.c_str()),
                               const_cast<char*>(instances.c_str()), const_cast<char*>(seconds.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ZUVRO_CHURN_HOST, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    return text;
}

TEST(ReportChurn, FiveHundredInstancesLoggingInAndOutWithReportsOffStayFlat) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator keeps memory of its own";
    standin::Service standin;
    standin::Options options;
    options.addr = testing_support::test_ip(213, 1);
    ASSERT_TRUE(standin.start(options)) << standin.last_error();
    int status = -1;
    const std::string output = run_host(options.addr, status);
    standin.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;

    std::map<int, long> rss;  // second -> KB
    long logins = 0;
    std::istringstream lines(output);
    std::string word;
    while (lines >> word) {
        if (word == "rss") {
            int second = 0;
            long kb = 0;
            lines >> second >> kb;
            rss[second] = kb;
        } else if (word == "logins") {
            lines >> logins;
        }
    }
    ASSERT_EQ(rss.size(), static_cast<size_t>(kSeconds + 1)) << output;
    // Rounds of 2 s at most (20 when the machine keeps up): each instance's
    // queue was full long before the warm-up ended.
    EXPECT_GE(logins, 8L * kInstances) << output;
    long peak = 0;
    for (const auto& [second, kb] : rss)
        if (second >= kWarmUpSeconds) peak = std::max(peak, kb);
    EXPECT_LE(peak, rss[kWarmUpSeconds] + kFlatKb) << output;
}

}  // namespace
