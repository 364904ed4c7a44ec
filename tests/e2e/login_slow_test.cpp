// The few whole-host cases that wait for the protocol's real time-outs: the
// unanswered ping (8 s), the unanswered log-in (5 s) and the call time-out
// (10 s).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_net.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(HostTest, UnansweredPingClosesTheLineAndTheHostReconnects) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(61, 1)));
    Json::Value config(Json::objectValue);
    config["config_ping_time"] = 300;
    standin_.set_login_config(config);
    standin_.set_answer_pings(false);
    const int id = login_online();
    ASSERT_NE(id, 0);

    // The first ping stays outstanding: no further ping, then the line closes
    // at the first tick more than 8000 ms after it.
    ASSERT_TRUE(standin_.wait_for_close(id, Millis(11000)));
    standin_.set_answer_pings(true);
    const standin::ConnectionRecord line = connection(id);
    std::vector<uint64_t> pings;
    for (const standin::PacketRecord& p : line.packets) {
        if (!p.texts.empty() && starts_with(p.texts[0], "line_ping:")) pings.push_back(p.time_ms);
    }
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_GE(line.closed_ms - pings[0], 8000u);
    EXPECT_LT(line.closed_ms - pings[0], 8000u + 1500u);

    EXPECT_EQ(expect_event("onReconnecting").int_arg(0), 1);
    expect_event("onReconnected");
    const int again = line_connection();
    ASSERT_NE(again, id);
    ASSERT_FALSE(connection(again).texts.empty());
    EXPECT_EQ(connection(again).texts[0], "line_login2 " + line.line_id + " 2 0");
    EXPECT_EQ(api_->get_status(), 2);
}

TEST_F(HostTest, UnansweredLoginTimesOutAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(61, 2)));
    standin_.set_login_reply(standin::LoginReply::of(standin::LoginReply::Kind::silent));
    Credentials c;
    c.retry_count = 1;
    login(c);
    ASSERT_TRUE(standin_.wait_for_text("login "));
    const Event failed = expect_event("onLoginFailed", Millis(8000));
    EXPECT_EQ(failed.int_arg(0), 201);
    const std::vector<int> tried = connections_with("login ");
    ASSERT_EQ(tried.size(), 1u);
    ASSERT_TRUE(standin_.wait_for_close(tried[0]));
    const standin::ConnectionRecord line = connection(tried[0]);
    ASSERT_FALSE(line.packets.empty());
    EXPECT_GE(line.closed_ms - line.packets[0].time_ms, 5000u);
    EXPECT_LT(line.closed_ms - line.packets[0].time_ms, 5000u + 1500u);
    EXPECT_EQ(api_->get_status(), 0);
}

struct CallTimeoutCase {
    std::string addr;
    int concurrent;  // config_call_concurrent
    bool sent;       // whether the call reaches the stand-in
};

class LogoutTimeout : public HostTest, public ::testing::WithParamInterface<CallTimeoutCase> {};

TEST_P(LogoutTimeout, AnUnansweredLogoutCallStillLogsOutAfterTenSeconds) {
    const CallTimeoutCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    Json::Value config(Json::objectValue);
    config["config_call_concurrent"] = k.concurrent;
    standin_.set_login_config(config);
    standin_.set_call_reply("user_logout", standin::CallReply::silent());
    const int id = login_online();
    ASSERT_NE(id, 0);
    const auto asked = e2e::Clock::now();
    api_->logout();
    const Event logout = expect_event("onLogout", Millis(13000));
    EXPECT_EQ(logout.int_arg(0), 101);
    const auto took = std::chrono::duration_cast<Millis>(logout.at - asked).count();
    EXPECT_GE(took, 10000);
    EXPECT_LT(took, 11500);
    EXPECT_EQ(texts_with(id, "call user_logout ").size(), k.sent ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Limits, LogoutTimeout,
                         ::testing::Values(CallTimeoutCase{test_ip(61, 3), 60, true},
                                           // With no call allowed in flight, nothing is sent.
                                           CallTimeoutCase{test_ip(61, 4), 0, false}));

}  // namespace
