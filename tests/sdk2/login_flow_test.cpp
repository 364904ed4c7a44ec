// Whole log-ins of a session against the stand-in service on its own loopback
// address: discovery, the line, the log-in packet, refusals and retries,
// reconnection and log-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/log_ring.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "sdk2/support/session_fixture.h"
#include "sdk2/zuvrosdk/session.h"
#include "standin/service.h"

using testing_support::test_ip;
using login_support::Events;
using testing_support::wait_until;
using zuvro_sdk::InterfaceLinkD;

namespace {

using std::chrono::milliseconds;

class LoginFlowTest : public login_support::SessionFixture {
protected:
    // Each test gives its own loopback address.
    void start(const std::string& addr) {
        standin::Options options;
        options.addr = addr;
        ASSERT_TRUE(service_.start(options)) << service_.last_error();
        with([addr](InterfaceLinkD& s) { s.user_dbg("lbss", addr); });
    }
    // Quiets the session before the stand-in goes away: logged out, and every
    // attempt under way no longer current, so the closing lines start nothing.
    void TearDown() override {
        with([](InterfaceLinkD& s) {
            s.set_login_state(0);
            s.set_line_id("");
            ++s.attempt_seq;
        });
        SessionFixture::TearDown();
        service_.stop();
    }
    void login(const std::string& token, int count = 3, int window_s = 30) {
        with([&](InterfaceLinkD& s) { s.user_login(standin::kDefaultAppId, "alice", token, 0, "dev-1", window_s, count); });
    }
    bool wait_event(const std::string& event, milliseconds deadline = milliseconds(10000)) {
        return wait_until([&] { return events_.count(event) > 0; }, deadline);
    }
    int state() {
        return with([](InterfaceLinkD& s) { return s.login_state(); });
    }
    // Logs in and returns the line id the stand-in gave.
    std::string online(const std::string& token = "tok") {
        login(token);
        EXPECT_TRUE(wait_until([&] { return uid() != 0 && events_.count("onLoginSuccess|" + std::to_string(uid()) + "|0") > 0; },
                               milliseconds(10000)))
            << dump();
        return with([](InterfaceLinkD& s) { return s.line_id(); });
    }
    uint32_t uid() {
        const standin::Record r = service_.record();
        return r.line_ids.empty() ? 0 : static_cast<uint32_t>(r.line_ids.back().uid);
    }
    std::string dump() {
        std::string out;
        for (const std::string& e : events_.events()) out += e + "\n";
        return out;
    }

    // The connections that carried a log-in packet: one per attempt (a step
    // may open two lines, the loser is closed before it sends anything).
    std::vector<standin::ConnectionRecord> login_connections() {
        std::vector<standin::ConnectionRecord> out;
        for (const standin::ConnectionRecord& c : service_.connections())
            if (!c.texts.empty() && c.texts[0].rfind("login ", 0) == 0) out.push_back(c);
        return out;
    }

    standin::Service service_;
};

TEST_F(LoginFlowTest, FirstLogInSendsThePacketAndPings) {
    start(test_ip(25, 1));
    service_.set_login_config([] {
        Json::Value v(Json::objectValue);
        v["config_ping_time"] = 4000;
        v["config_call_concurrent"] = 7;
        return v;
    }());
    const std::string line_id = online("secret");
    EXPECT_FALSE(line_id.empty());
    ASSERT_TRUE(service_.wait_for_text("line_ping:1"));
    const standin::ConnectionRecord c = service_.connection(service_.current_connection());
    ASSERT_GE(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[0].flag, 0x80);
    ASSERT_EQ(c.packets[0].texts.size(), 1u);
    EXPECT_EQ(c.packets[0].texts[0],
              "login {\"account\":\"alice\",\"device\":\"dev-1\",\"ip\":\"\",\"token\":\"secret\",\"uid\":0,"
              "\"ver\":1010200908,\"vid\":\"" +
                  std::string(standin::kDefaultAppId) + "\"}");
    EXPECT_EQ(c.packets[1].flag, 0x81);
    EXPECT_EQ(c.packets[1].texts, (std::vector<std::string>{"line_ping:1"}));
    EXPECT_EQ(c.line_id, line_id);
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.config_ping_time, 4000);
        EXPECT_EQ(s.config_call_concurrent, 7);
        EXPECT_EQ(s.login_state(), 2);
        EXPECT_TRUE(s.is_online());
    });
    EXPECT_EQ(testing_support::ring_text().find("secret"), std::string::npos);
}

TEST_F(LoginFlowTest, RefusalsGiveTheirCodes) {
    start(test_ip(25, 2));
    struct Case {
        std::string reason;
        Events events;
    };
    const std::vector<Case> cases = {
        {"kick", {"onLoginFailed|207", "onError|login|207|kick"}},
        {"TokenErrorExpired", {"onLoginFailed|204", "onError|login|204|TokenErrorExpired"}},
        {"TokenErrorSignature", {"onLoginFailed|206", "onError|login|206|TokenErrorSignature"}},
    };
    int token = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        events_.clear();
        const size_t connections = login_connections().size();
        service_.set_login_reply(standin::LoginReply::refusal(c.reason));
        login("t" + std::to_string(++token));
        // The last of the events: the first may be seen before the rest arrive.
        ASSERT_TRUE(wait_event(c.events.back())) << dump();
        EXPECT_EQ(events_.events(), c.events);
        EXPECT_EQ(state(), 0);
        // Not retried: one attempt, one connection.
        EXPECT_EQ(login_connections().size(), connections + 1);
    }
    // The same token again within a minute of its 206 fails at once, without
    // a connection.
    events_.clear();
    service_.set_login_reply(standin::LoginReply::of(standin::LoginReply::Kind::accept));
    const size_t connections = service_.connections().size();
    login("t3");
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|206"}));
    EXPECT_EQ(service_.connections().size(), connections);
}

TEST_F(LoginFlowTest, RetriedRefusalIsCountedOnce) {
    start(test_ip(25, 3));
    service_.set_login_reply(standin::LoginReply::refusal("busy"));
    login("tok", 3);
    ASSERT_TRUE(wait_event("onLoginFailed|201")) << dump();
    // Nothing more follows: no second retry from the closes of the dropped lines.
    EXPECT_FALSE(wait_until([&] { return events_.events().size() > 1; }, milliseconds(800))) << dump();
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|201"}));
    const std::vector<standin::ConnectionRecord> cs = login_connections();
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_GE(cs[1].opened_ms - cs[0].opened_ms, 100u);
    EXPECT_GE(cs[2].opened_ms - cs[1].opened_ms, 200u);
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(queue_runs());
}

TEST_F(LoginFlowTest, DroppedLineIsLoggedInAgain) {
    start(test_ip(25, 4));
    const std::string line_id = online();
    events_.clear();
    const int first = service_.current_connection();
    ASSERT_TRUE(service_.drop(first));
    ASSERT_TRUE(wait_event("onReconnected|0")) << dump();
    EXPECT_EQ(events_.events(), (Events{"onReconnecting|1", "onReconnected|0"}));
    const int second = service_.current_connection();
    ASSERT_NE(second, first);
    const standin::ConnectionRecord c = service_.connection(second);
    ASSERT_FALSE(c.texts.empty());
    EXPECT_EQ(c.texts[0], "line_login2 " + line_id + " 2 0");
    EXPECT_EQ(c.packets[0].flag, 0x80);
    with([&](InterfaceLinkD& s) {
        EXPECT_EQ(s.login_state(), 2);
        EXPECT_EQ(s.line_id(), line_id);
        EXPECT_EQ(s.reconnect_attempts, 0u);
    });
}

TEST_F(LoginFlowTest, RefusedReloginLogsOut) {
    start(test_ip(25, 5));
    online();
    events_.clear();
    service_.set_relogin_reply(standin::ReloginReply::of_text("line_login_res kick"));
    ASSERT_TRUE(service_.drop(service_.current_connection()));
    ASSERT_TRUE(wait_event("onLogout|103")) << dump();
    EXPECT_EQ(events_.events(), (Events{"onReconnecting|1", "onLogout|103"}));
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.login_state(), 0);
        EXPECT_TRUE(s.line_id().empty());
    });
}

TEST_F(LoginFlowTest, LogoutEndsTheLine) {
    start(test_ip(25, 6));
    const std::string line_id = online();
    events_.clear();
    with([](InterfaceLinkD& s) { s.user_logout(); });
    ASSERT_TRUE(wait_event("onLogout|101")) << dump();
    EXPECT_EQ(events_.events(), (Events{"onLogout|101"}));
    ASSERT_TRUE(service_.wait_for_text("call user_logout "));
    const standin::Record r = service_.record();
    ASSERT_FALSE(r.line_ids.empty());
    EXPECT_EQ(r.line_ids.back().line_id, line_id);
    EXPECT_FALSE(r.line_ids.back().live);
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(queue_runs());
    // Once more, without a line.
    events_.clear();
    with([](InterfaceLinkD& s) { s.user_logout(); });
    EXPECT_EQ(events_.events(), (Events{"onError|logout|108|logout when logouted, ignore this action"}));
}

}  // namespace
