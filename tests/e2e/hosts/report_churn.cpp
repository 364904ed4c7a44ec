// A host whose instances log in and out in rounds with reports off, as a
// process of its own so that its memory is the library's alone. While online
// each instance makes a few reported calls too, so that its report queue
// fills within seconds. A round starts at most every 2 s: each log-in's
// discovery exchange keeps its UDP socket for 10 s, and rounds back to back
// would hold tens of thousands of the machine's ephemeral ports, starving
// whatever else runs beside the test.
//   report_churn ADDR INSTANCES SECONDS
// Prints one line "rss SECOND KB" every second, then "logins N" and exits 0;
// exit code 3 when an instance cannot be made, 4 when a round does not end.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/resident.h"
#include "zuvro_sdk/zuvro_sdk.h"

namespace {

constexpr long kCallsPerRound = 24;
constexpr auto kRoundInterval = std::chrono::milliseconds(2000);

// Counts the ends of log-ins and log-outs of one instance.
class Counter final : public zuvro_sdk::ICallBack {
public:
    void onLoginSuccess(uint32_t, int) override {
        online.store(true);
        logins.fetch_add(1);
        ends.fetch_add(1);
    }
    void onLoginFailed(int) override { ends.fetch_add(1); }
    void onLogout(int) override {
        online.store(false);
        ends.fetch_add(1);
    }
    void onBCCall_result(std::string, std::string, std::string) override { ends.fetch_add(1); }
    std::atomic<bool> online{false};
    std::atomic<long> logins{0};
    std::atomic<long> ends{0};
};

long rss_kb() { return static_cast<long>(testing_support::resident_bytes() / 1024); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string addr = argv[1];
    const int instances = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    getZuvroSDKInstance()->dbg("nolog", "true");
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<zuvro_sdk::IZuvroAPI*> apis;
    for (int i = 0; i < instances; ++i) {
        zuvro_sdk::IZuvroAPI* api = createZuvroSDKInstance();
        if (api == nullptr) return 3;
        counters.push_back(std::make_unique<Counter>());
        api->set_callback(counters.back().get());
        api->dbg("norpt", "1");
        api->dbg("lbss", addr);
        apis.push_back(api);
    }
    // Waits until every instance has had as many more ends as it was asked for.
    const auto all_ended = [&](const std::vector<long>& before, const std::vector<long>& asked) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t i = 0; i < counters.size(); ++i) {
            while (counters[i]->ends.load() < before[i] + asked[i]) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    };
    const auto ends_now = [&] {
        std::vector<long> out;
        for (const auto& c : counters) out.push_back(c->ends.load());
        return out;
    };
    const auto start = std::chrono::steady_clock::now();
    int printed = 0;
    // Prints a line for each second passed since the last one printed; returns the
    // seconds since the start.
    const auto print_due = [&] {
        const int elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        while (printed <= elapsed && printed <= seconds) std::printf("rss %d %ld\n", printed++, rss_kb());
        return elapsed;
    };
    for (long round = 0;; ++round) {
        if (print_due() >= seconds) break;
        const auto round_start = std::chrono::steady_clock::now();
        std::vector<long> before = ends_now();
        for (size_t i = 0; i < apis.size(); ++i) {
            apis[i]->login2("zuvro-test-app", "churn-" + std::to_string(i), "token", 0, "dev", 30, 3);
        }
        if (!all_ended(before, std::vector<long>(apis.size(), 1))) return 4;
        // Only those online make calls and get an end of their log-out.
        std::vector<long> online;
        for (const auto& c : counters) online.push_back(c->online.load() ? 1 : 0);
        before = ends_now();
        std::vector<long> calls;
        for (size_t i = 0; i < apis.size(); ++i) {
            calls.push_back(online[i] * kCallsPerRound);
            for (long n = 0; n < calls.back(); ++n) apis[i]->bc_call("echo", "{}", std::to_string(n));
        }
        if (!all_ended(before, calls)) return 4;
        before = ends_now();
        for (size_t i = 0; i < apis.size(); ++i) {
            if (online[i] != 0) apis[i]->logout();
        }
        if (!all_ended(before, online)) return 4;
        while (std::chrono::steady_clock::now() < round_start + kRoundInterval) {
            print_due();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    long logins = 0;
    for (const auto& c : counters) logins += c->logins.load();
    std::printf("logins %ld\n", logins);
    std::fflush(stdout);
    return 0;
}
