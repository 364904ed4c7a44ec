// The connect step against the stand-in and against loopback addresses where
// nothing listens (those connections are refused at once).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common/test_net.h"
#include "support/line_fixture.h"

using testing_support::test_ip;

namespace {

using namespace line_test_support;
using zuvro_sdk::LineState;
using Servers = std::vector<InterfaceLinkD::ServerAddr>;
using EventList = std::vector<std::pair<int, int>>;

// The "host:port" of every "connecting" line of attempt n, by line index.
std::vector<std::string> connecting(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
        std::string tag = "tcp." + std::to_string(n) + "." + std::to_string(i);
        tag.resize(15, ' ');
        for (const std::string& l : lines_with(tag + " connecting ")) out.push_back(l.substr(l.find("connecting ") + 11));
    }
    return out;
}

class ConnectTest : public LineFixture {
protected:
    Servers servers() {
        return on_loop([this] { return session_->tcp_servers; });
    }
    bool wait_for_events(size_t n) {
        return wait_until([n] { return seen_events().size() >= n; });
    }
};

TEST_F(ConnectTest, OneServerOpensOneLineAndSendsTheLogIn) {
    const Line line = open_first_line(test_ip(11, 1));
    ASSERT_TRUE(line);
    ASSERT_TRUE(standin_.wait_for_texts(1, 1));
    EXPECT_EQ(standin_.connections().size(), 1u);
    EXPECT_EQ(standin_.connection(1).texts[0].rfind("login {", 0), 0u);
    EXPECT_EQ(connecting(1), std::vector<std::string>{test_ip(11, 1) + ":8100"});
    EXPECT_EQ(lines_with("tcp.1.0         connected " + test_ip(11, 1) + ":8100 0").size(), 1u);

    const Json::Value p = params();
    EXPECT_EQ(p["step"], "login");
    EXPECT_EQ(p["i3_0_ip"], test_ip(11, 1));
    EXPECT_EQ(p["i3_0_port"], 8100);
    EXPECT_EQ(p["i3_0"], "connected");
    EXPECT_TRUE(p["i3_0_t"].isUInt64());
    EXPECT_EQ(p["t3"], p["i3_0_t"]);
    EXPECT_EQ(p["i3"], test_ip(11, 1) + ":8100");
    EXPECT_FALSE(p.isMember("i3_1_ip"));
    on_loop([&] {
        EXPECT_EQ(line->attempt_seq, 1u);
        EXPECT_EQ(line->session, session_);
        EXPECT_EQ(line->line_flags, 0);
        EXPECT_GE(line->login_sent_time, session_->login_send_time);
        EXPECT_TRUE(line->timer != nullptr);
    });
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(ConnectTest, FiveServersOpenTwoLinesToTheFirstTwoAfterTheShuffleAndAllFailingIsEventZero) {
    Servers five;
    for (int k = 1; k <= 5; ++k) five.push_back({"127.9.2." + std::to_string(10 + k), 8100});
    prepare(1, 1, five);
    step(1);
    ASSERT_TRUE(wait_for_events(1));
    const Servers shuffled = servers();
    ASSERT_EQ(shuffled.size(), 5u);
    EXPECT_EQ(connecting(1), (std::vector<std::string>{shuffled[0].host + ":8100", shuffled[1].host + ":8100"}));
    EXPECT_EQ(lines_with(" conn failed").size(), 2u);
    EXPECT_EQ(seen_events(), (EventList{{0, 0}}));
    const Json::Value p = params();
    for (const char* key : {"t_tcp0", "t_tcp1"}) EXPECT_TRUE(p[key].isUInt64()) << key;
    for (const char* key : {"tcp0_result", "tcp1_result"}) {
        ASSERT_TRUE(p[key].isString()) << key;
        const std::string r = p[key].asString();
        EXPECT_EQ(r.rfind("-", 0), 0u) << r;
        EXPECT_LE(r.size() - r.find(':') - 1, 10u) << r;
    }
    EXPECT_EQ(p["step"], "conn");
    // Nothing is left open, and the state machine has the failure.
    on_loop([this] { EXPECT_FALSE(session_->current_line); });
}

TEST_F(ConnectTest, SecondLineAvoidsTheFirstLinesHost) {
    // Three entries share a host: whatever the shuffle, the two lines go to two
    // hosts, and a "replace" names the other host in place of entry 1.
    const std::string a = test_ip(11, 20), b = test_ip(11, 21);
    int replaced = 0;
    for (int n = 1; n <= 20; ++n) {
        prepare(n, 1, {{a, 1}, {a, 2}, {a, 3}, {b, 4}});
        step(n);
        ASSERT_TRUE(wait_for_events(static_cast<size_t>(n)));
        const std::vector<std::string> dialed = connecting(n);
        ASSERT_EQ(dialed.size(), 2u);
        std::set<std::string> hosts;
        for (const std::string& d : dialed) hosts.insert(d.substr(0, d.find(':')));
        EXPECT_EQ(hosts, (std::set<std::string>{a, b})) << n;
        std::string tag = "tcp." + std::to_string(n) + ".1";
        tag.resize(15, ' ');
        const auto replace = lines_with(tag + " replace ");
        if (!replace.empty()) {
            ++replaced;
            EXPECT_NE(replace[0].find("replace " + b + " " + a), std::string::npos) << replace[0];
        }
    }
    // Half the shuffles put entry 0 and 1 on the same host.
    EXPECT_GT(replaced, 0);
}

TEST_F(ConnectTest, SecondLineStaysOnTheSameHostWhenNoOtherHostIsListed) {
    const std::string a = test_ip(11, 22);
    prepare(1, 1, {{a, 1}, {a, 2}, {a, 3}});
    step(1);
    ASSERT_TRUE(wait_for_events(1));
    const Servers s = servers();
    EXPECT_EQ(connecting(1), (std::vector<std::string>{a + ":" + std::to_string(s[0].port),
                                                       a + ":" + std::to_string(s[1].port)}));
    EXPECT_TRUE(lines_with(" replace ").empty());
}

TEST_F(ConnectTest, DebugServerTakesTheOneLine) {
    start_standin(test_ip(11, 30));
    prepare(1, 1, {{test_ip(11, 31), 8100}, {test_ip(11, 32), 8100}});
    on_loop([this] {
        session_->dbg_server_host = test_ip(11, 30);
        session_->dbg_server_port = 8101;
    });
    step(1);
    ASSERT_TRUE(wait_for_line());
    ASSERT_TRUE(standin_.wait_for_texts(1, 1));
    EXPECT_EQ(standin_.connection(1).local_port, 8101);
    EXPECT_EQ(connecting(1), std::vector<std::string>{test_ip(11, 30) + ":8101"});
    const Json::Value p = params();
    EXPECT_EQ(p["i3_0_ip"], test_ip(11, 30));
    EXPECT_EQ(p["i3_0_port"], 8101);
    EXPECT_FALSE(p.isMember("i3_1_ip"));
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(ConnectTest, DebugServerWithAnEmptyListStillEndsWithEventZero) {
    prepare(1, 1, {});
    on_loop([this] {
        session_->dbg_server_host = test_ip(11, 33);
        session_->dbg_server_port = 8100;
    });
    step(1);
    EXPECT_EQ(seen_events(), (EventList{{0, 0}}));
    EXPECT_TRUE(connecting(1).empty());
}

TEST_F(ConnectTest, Nat64StateTwoConnectsToTheMappedAddress) {
    // The IPv4-mapped prefix keeps the mapped connection on loopback.
    start_standin(test_ip(11, 40));
    prepare(1, 1, {{test_ip(11, 40), 8100}});
    on_loop([this] {
        session_->nat64_state = 2;
        session_->nat64_prefix = "::ffff:";
    });
    step(1);
    ASSERT_TRUE(wait_for_line());
    ASSERT_TRUE(standin_.wait_for_texts(1, 1));
    // The log shows the listed host; the report the address dialed.
    EXPECT_EQ(connecting(1), std::vector<std::string>{test_ip(11, 40) + ":8100"});
    EXPECT_EQ(lines_with("[ net  ] connect to ::ffff:" + test_ip(11, 40)).size(), 1u);
    const Json::Value p = params();
    EXPECT_EQ(p["i3_0_ip"], "::ffff:" + test_ip(11, 40));
    EXPECT_EQ(p["i3"], "::ffff:" + test_ip(11, 40) + ":8100");
}

TEST_F(ConnectTest, BothLinesConnectingTheSecondIsClosedAsWorkEnd) {
    start_standin(test_ip(11, 50));
    prepare(1, 1, {{test_ip(11, 50), 8100}, {test_ip(11, 50), 8101}});
    step(1);
    ASSERT_TRUE(wait_for_line());
    ASSERT_TRUE(standin_.wait_for_connections(2));
    ASSERT_TRUE(wait_for_log("close on connected : work end 1 "));
    const auto work_end = lines_with("close on connected : work end 1 ");
    ASSERT_EQ(work_end.size(), 1u);
    ASSERT_EQ(standin_.connections().size(), 2u);
    // The winner's log-in packet may still be on its way: wait until one of
    // the two has it. The loser is closed at once and never gets a packet.
    ASSERT_TRUE(standin_.wait_for([](const standin::Record& r) {
        for (const standin::ConnectionRecord& c : r.connections)
            if (!c.texts.empty()) return true;
        return false;
    }));
    const int loser = standin_.connection(1).texts.empty() ? 1 : 2;
    EXPECT_TRUE(standin_.wait_for_close(loser));
    EXPECT_TRUE(standin_.connection(loser).texts.empty());
    const Json::Value p = params();
    EXPECT_EQ(p["i3_0"], "connected");
    EXPECT_EQ(p["i3_1"], "connected");
    EXPECT_TRUE(p["i3_0_t"].isUInt64());
    EXPECT_TRUE(p["i3_1_t"].isUInt64());
    EXPECT_EQ(p["step"], "login");
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(ConnectTest, OneLineFailingAndOneConnectingSucceedsAndKeepsTheFailuresKeys) {
    start_standin(test_ip(11, 60));
    prepare(1, 1, {{test_ip(11, 60), 8100}, {test_ip(11, 61), 8100}});
    step(1);
    ASSERT_TRUE(wait_for_line());
    ASSERT_TRUE(wait_for_log(" conn failed"));
    const Servers s = servers();
    const int failed = s[0].host == test_ip(11, 61) ? 0 : 1;
    const int won = 1 - failed;
    ASSERT_TRUE(wait_until([&] { return params().isMember("tcp" + std::to_string(failed) + "_result"); }));
    const Json::Value p = params();
    EXPECT_TRUE(p["t_tcp" + std::to_string(failed)].isUInt64());
    EXPECT_EQ(p["i3_" + std::to_string(won)], "connected");
    EXPECT_EQ(p["i3"], test_ip(11, 60) + ":8100");
    EXPECT_EQ(p["step"], "login");
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(ConnectTest, EmptyListIsEventZeroAtOnce) {
    prepare(1, 1, {});
    step(1);
    EXPECT_EQ(seen_events(), (EventList{{0, 0}}));
    EXPECT_EQ(params()["step"], "conn");
}

TEST_F(ConnectTest, StepOfAnAttemptNotCurrentOrLoggedOutDoesNothing) {
    prepare(4, 1, {{test_ip(11, 70), 8100}});
    step(5);
    EXPECT_EQ(lines_with("conn            wrong state 5 : 4 conn").size(), 1u);
    on_loop([this] { session_->stage = "dns"; });
    step(4);
    EXPECT_EQ(lines_with("conn            wrong state 4 : 4 conn").size(), 1u);
    prepare(4, 0, {{test_ip(11, 70), 8100}});
    step(4);
    EXPECT_TRUE(connecting(4).empty());
    EXPECT_TRUE(seen_events().empty());
    EXPECT_EQ(params()["step"], "conn");
}

TEST_F(ConnectTest, ConnectionOfAnAttemptNoLongerCurrentIsClosed) {
    start_standin(test_ip(11, 80));
    prepare(1, 1, {{test_ip(11, 80), 8100}, {test_ip(11, 81), 8100}});
    on_loop([this] {
        session_->step_conn(1);
        session_->attempt_seq = 2;  // a newer attempt has begun
    });
    ASSERT_TRUE(standin_.wait_for_connections(1));
    EXPECT_TRUE(standin_.wait_for_close(1));
    ASSERT_TRUE(wait_until([] { return lines_with("close on connected : wrong state 1 : 2 conn").size() == 2; }));
    // The failed line of the old attempt reports nothing either.
    pass_real_time(std::chrono::milliseconds(100));
    EXPECT_TRUE(seen_events().empty());
    EXPECT_FALSE(current_line());
}

struct ReloginCase {
    std::string addr;
    int32_t line_login3;
    uint64_t channel_msg;
    std::string expected;  // with {n} for the attempt
};

class Relogin : public ConnectTest, public ::testing::WithParamInterface<ReloginCase> {};

TEST_P(Relogin, ReconnectionSendsTheReloginPacketWithoutToken) {
    const ReloginCase& c = GetParam();
    start_standin(c.addr);
    standin_.set_relogin_reply(standin::ReloginReply::of(standin::ReloginReply::Kind::silent));
    prepare(3, 3, {{c.addr, 8100}});
    on_loop([&] {
        session_->set_line_id("L-77");
        session_->last_activity_time = now_ms();  // a live line, not an idle one
        session_->config_line_login3 = c.line_login3;
        session_->last_channel_msg_num = c.channel_msg;
        session_->retry_limit = 10;
        session_->reconnect_attempts = 1;
    });
    step(3);
    ASSERT_TRUE(standin_.wait_for_texts(1, 1));
    EXPECT_EQ(standin_.connection(1).texts[0], c.expected);
    EXPECT_EQ(standin_.connection(1).packets[0].flag, 0x80);
    on_loop([this] { EXPECT_EQ(session_->reconnect_attempts, 2u); });
    EXPECT_EQ(lines_with("onReconnecting 2").size(), 1u);
    for (const std::string& l : logged_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Forms, Relogin,
                         ::testing::Values(ReloginCase{test_ip(11, 90), 0, 0, "line_login2 L-77 2 0"},
                                           ReloginCase{test_ip(11, 91), 1, 18446744073709551615ull,
                                                       "line_login3 L-77 2 18446744073709551615 3 zuvro-test-app alice"}));

TEST_F(ConnectTest, ReconnectionBeyondTheRetryLimitLogsOutAndOpensNoLine) {
    prepare(3, 2, {{test_ip(11, 92), 8100}});
    on_loop([this] {
        session_->set_line_id("L-78");
        session_->last_activity_time = now_ms();  // a live line, not an idle one
        session_->retry_limit = 2;
        session_->reconnect_attempts = 2;
    });
    step(3);
    on_loop([this] { EXPECT_EQ(session_->login_state(), 0); });
    EXPECT_TRUE(connecting(3).empty());
    EXPECT_EQ(lines_with("onLogout 102").size(), 1u);
}

// The close handler reports a lost line only for the session's current line.
TEST_F(ConnectTest, LineDroppedByTheServerIsReportedLostOnce) {
    const Line line = open_first_line(test_ip(11, 100));
    ASSERT_TRUE(line);
    ASSERT_TRUE(standin_.drop(1));
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with("tcp.1.0         closed").size(), 1u);
    EXPECT_EQ(seen_events(), (EventList{{1, 0}}));
    on_loop([&] {
        EXPECT_EQ(line->stream, nullptr);
        EXPECT_FALSE(line->timer);  // a closed line has nothing left to time
    });
}

TEST_F(ConnectTest, LineTheSessionDroppedClosesSilently) {
    const Line line = open_first_line(test_ip(11, 101));
    ASSERT_TRUE(line);
    // As a retry does: the line is dropped, then closed.
    on_loop([this] {
        const Line dropped = std::move(session_->current_line);
        session_->current_line.reset();
        dropped->close();
    });
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with("tcp.1.0         closed").size(), 1u);
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(ConnectTest, CloseLoginLineClosesTheCurrentLineWhichIsThenLost) {
    start_standin(test_ip(11, 102));
    prepare(1, 1, {{test_ip(11, 102), 8100}});
    on_loop([this] { session_->close_login_line(); });  // no line: nothing
    step(1);
    const Line line = wait_for_line();
    ASSERT_TRUE(line);
    on_loop([this] { session_->close_login_line(); });
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_TRUE(standin_.wait_for_close(1));
    EXPECT_EQ(seen_events(), (EventList{{1, 0}}));
}

TEST_F(ConnectTest, LineOfAnOlderAttemptClosesSilently) {
    const Line line = open_first_line(test_ip(11, 103));
    ASSERT_TRUE(line);
    on_loop([this] { session_->attempt_seq = 2; });
    ASSERT_TRUE(standin_.drop(1));
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_TRUE(seen_events().empty());
}

// A line still open when the next connect step's line wins belongs to no
// attempt any more: it is closed, not left pinging until the server drops it.
TEST_F(ConnectTest, ALineStillOpenWhenANewLineWinsIsClosed) {
    const Line old_line = open_first_line(test_ip(12, 1));
    ASSERT_TRUE(old_line);
    on_loop([&] {
        old_line->line_state = LineState::logged_in;
        old_line->last_pong_time = now_ms();
    });
    prepare(2, 1, {{test_ip(12, 1), 8100}});
    step(2);
    ASSERT_TRUE(standin_.wait_for_connections(2));
    ASSERT_TRUE(wait_until([this, &old_line] { return current_line() != nullptr && current_line() != old_line; }));
    ASSERT_TRUE(wait_line_closed(old_line));
    EXPECT_TRUE(standin_.wait_for_close(1));
    EXPECT_TRUE(on_loop([&] { return old_line->timer == nullptr; }));
    // Closed silently: it was no longer the session's line.
    EXPECT_TRUE(seen_events().empty());
}

// Once the session has logged out or its log-in has failed, a connect of the
// attempt that was under way is closed on arrival and sends nothing.
TEST_F(ConnectTest, AConnectCompletingAfterTheAttemptEndedIsClosed) {
    start_standin(test_ip(12, 2));
    prepare(1, 1, {{test_ip(12, 2), 8100}});
    // The log-in fails before the line can connect: in the task that began it.
    on_loop([this] {
        session_->step_conn(1);
        session_->retry_count = session_->retry_limit;
        session_->onLoginFailed(201);
    });
    ASSERT_TRUE(standin_.wait_for_connections(1));
    EXPECT_TRUE(standin_.wait_for_close(1));
    EXPECT_TRUE(wait_for_log("close on connected : wrong state 1 : 1 conn"));
    EXPECT_TRUE(standin_.connection(1).texts.empty());
    EXPECT_EQ(current_line(), nullptr);
}

}  // namespace
