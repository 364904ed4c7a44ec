// Tens of thousands of calls in flight: a server that lets the host have as
// many as it likes (config_call_concurrent 2147483647) and answers them all at
// once, newest first. Each reply finds its call by id, and the network thread,
// which every instance of the process shares, stays responsive meanwhile:
// another instance's call comes back within 100 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sanitized.h"
#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

namespace {

using e2e::Clock;
using e2e::Event;
using e2e::Host;
using e2e::HostTest;
using e2e::Millis;
using e2e::who;

// The sanitizers slow every step tenfold.
constexpr long long kRoundTripBoundMs = testing_support::kSanitized ? 1000 : 100;

// The id of a call request "call <name> <id> 0 <json>".
long long call_id_of(const std::string& text) {
    const size_t a = text.find(' ', 5);
    return a == std::string::npos ? -1 : std::atoll(text.c_str() + a + 1);
}

TEST_F(HostTest, TensOfThousandsOfCallsAnsweredNewestFirstLeaveTheNetworkThreadResponsive) {
    constexpr size_t kCalls = 30000;
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(208, 1)));
    Json::Value config(Json::objectValue);
    config["config_call_concurrent"] = 2147483647;
    // No call may time out while the test builds the answers.
    config["config_call_mode"] = 1;
    config["config_call_timeout"] = 120000;
    standin_.set_login_config(config);
    // The host's calls wait for the test's answers; the prober's are served.
    standin_.set_call_reply("channel_query_num", standin::CallReply::silent());
    Host& busy = host(0);
    Host& prober = add_host();
    const int line = login_online(busy, who("alice"));
    ASSERT_NE(line, 0);
    ASSERT_NE(login_online(prober, who("bob")), 0);

    for (size_t i = 0; i < kCalls; ++i) busy.api->channel_query_num("room");
    // All of them in flight: the stand-in has their requests.
    size_t scanned = 0;
    size_t requests = 0;
    ASSERT_TRUE(standin_.wait_for(
        [&](const standin::Record& r) {
            const std::vector<std::string>& texts = r.connections.at(line - 1).texts;
            for (; scanned < texts.size(); ++scanned) requests += texts[scanned].compare(0, 23, "call channel_query_num ") == 0;
            return requests >= kCalls;
        },
        Millis(60000)))
        << requests << " requests";
    std::vector<long long> ids;
    for (const std::string& t : connection(line).texts) {
        if (t.compare(0, 23, "call channel_query_num ") == 0) ids.push_back(call_id_of(t));
    }
    ASSERT_EQ(ids.size(), kCalls);

    // Every answer in one write, newest call first; each says which call it answers.
    std::string answers;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const std::string body = "{\"num\":" + std::to_string(*it) + ",\"result\":\"ok\"}";
        answers += standin::frame_packet(0x80, standin::make_call_ret("channel_query_num", *it, body));
    }
    const size_t events_before = busy.events->events().size();
    const auto all_answered = [&] {
        return busy.events->wait_for([&](const std::vector<Event>& all) { return all.size() >= events_before + kCalls; },
                                     Millis(0));
    };
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(standin_.send_raw(line, answers));

    // Meanwhile the other instance's calls go round, one after another.
    long long worst_ms = 0;
    size_t probes = 0;
    while (!all_answered() && Clock::now() - sent < Millis(60000)) {
        const Clock::time_point asked = Clock::now();
        prober.api->channel_query_user_isin("probe-room", "nobody");
        ++probes;
        ASSERT_TRUE(prober.events->wait_for_event("onChannelQueryUserIsIn", Millis(30000), probes));
        worst_ms = std::max<long long>(worst_ms, std::chrono::duration_cast<Millis>(Clock::now() - asked).count());
    }
    ASSERT_TRUE(busy.events->wait_for(
        [&](const std::vector<Event>& all) { return all.size() >= events_before + kCalls; }, Millis(60000)));
    const long long burst_ms = std::chrono::duration_cast<Millis>(Clock::now() - sent).count();
    std::fprintf(stderr, "%zu answers taken in %lld ms; %zu round trips of the other instance meanwhile, worst %lld ms\n",
                 kCalls, burst_ms, probes, worst_ms);
    EXPECT_LT(worst_ms, kRoundTripBoundMs);

    // Each answer reached its own call: the results came newest first, in the
    // order of the answers, each with its own number.
    const std::vector<Event> all = busy.events->events();
    std::vector<long long> answered;
    for (size_t k = events_before; k < all.size(); ++k) {
        ASSERT_EQ(all[k].name, "onChannelQueryUserNumResult");
        answered.push_back(std::atoll(all[k].arg(2).c_str()));
    }
    EXPECT_EQ(answered, std::vector<long long>(ids.rbegin(), ids.rend()));
}

}  // namespace
