// Log-in answers and steps that arrive when the attempt no longer waits for
// them: each is taken only for the current attempt, on its line, while the
// log-in state expects it. Afterwards status and is_online agree, the next
// log-in against a normal reply succeeds, and the task queue runs again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "standin/held_listener.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;

std::string plain_packet(const std::string& text) { return standin::frame_text(text, 0x80, false); }

std::string login_ok_text(const std::string& line_id, int uid) {
    Json::Value reply(Json::objectValue);
    reply["line"] = line_id;
    reply["uid"] = uid;
    return standin::make_login_ok(reply);
}

class StrayAnswers : public HostTest {
protected:
    // What must hold after each sequence: agreement, a queue that runs, and a
    // log-in against a normal reply that succeeds with the log-in packet and
    // its token.
    void expect_recovery() {
        expect_status_agrees();
        EXPECT_TRUE(settles_within(Millis(2000))) << "the task queue stays paused";
        standin_.set_login_reply(standin::LoginReply());
        standin_.set_relogin_reply(standin::ReloginReply());
        const size_t logins = packets_with("login ").size();
        const size_t successes = events_.count("onLoginSuccess");
        login();
        const Event success = expect_event("onLoginSuccess", Millis(5000), successes + 1);
        EXPECT_EQ(success.status, 2);
        EXPECT_TRUE(success.online);
        const auto sent = packets_with("login ");
        ASSERT_EQ(sent.size(), logins + 1);
        EXPECT_NE(sent.back().texts[0].find("\"token\":\"tok-7Hq2-secret\""), std::string::npos);
        EXPECT_EQ(api_->get_status(), 2);
        EXPECT_TRUE(api_->is_online());
        expect_status_agrees();
        EXPECT_TRUE(settles_within(Millis(2000)));
    }
};

TEST_F(StrayAnswers, AReplyAfterTheWindowRanOutIsNotTaken) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(65, 1)));
    standin::LoginReply late;
    late.delay_ms = 1600;  // after the 1 s window
    standin_.set_login_reply(late);
    Credentials c;
    c.retry_time_s = 1;
    c.retry_count = 3;
    login(c);
    ASSERT_TRUE(standin_.wait_for_text("login "));
    const int first = connections_with("login ").at(0);
    const Event failed = expect_event("onLoginFailed", Millis(3000));
    EXPECT_EQ(failed.int_arg(0), 201);
    EXPECT_EQ(failed.status, 0);
    EXPECT_FALSE(failed.online);
    // The failed log-in lets go of its line at once, not at its answer time-out.
    EXPECT_TRUE(standin_.wait_for_close(first, Millis(1000)));
    // The reply falls due meanwhile: nothing happens.
    EXPECT_FALSE(events_.wait_for_event("onLoginSuccess", Millis(1000)));
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_FALSE(api_->is_online());
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginFailed"}));
    expect_recovery();
    EXPECT_EQ(events_.count("onReconnected"), 0u);
}

TEST_F(StrayAnswers, AnEmptyLineIdIsAMalformedReply) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(65, 2)));
    standin_.set_login_reply(standin::LoginReply::raw_text("login_res ok 0 {\"line\":\"\",\"uid\":5}"));
    Credentials c;
    c.retry_count = 1;
    login(c);
    const Event failed = expect_event("onLoginFailed");
    EXPECT_EQ(failed.int_arg(0), 1002);
    EXPECT_EQ(expect_event("onError").args, (std::vector<std::string>{"login", "1002", "wrong login resp"}));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginFailed", "onError"}));
    EXPECT_TRUE(standin_.wait_for_close(connections_with("login ").at(0)));
    EXPECT_EQ(api_->get_status(), 0);
    expect_recovery();
}

TEST_F(StrayAnswers, AReloginAnswerToTheLoginPacketIsAMalformedReply) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(65, 3)));
    standin_.set_login_reply(standin::LoginReply::raw_text("line_login_res ok"));
    Credentials c;
    c.retry_count = 1;
    login(c);
    EXPECT_EQ(expect_event("onLoginFailed").int_arg(0), 1002);
    EXPECT_EQ(expect_event("onError").args, (std::vector<std::string>{"login", "1002", "wrong login resp"}));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginFailed", "onError"}));
    EXPECT_EQ(api_->get_status(), 0);
    expect_recovery();
    EXPECT_EQ(events_.count("onReconnected"), 0u);
}

TEST_F(StrayAnswers, ALoginReplyToAReloginPacketRefusesTheRelogin) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(65, 4)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    standin_.set_relogin_reply(standin::ReloginReply::of_text(login_ok_text("line-99", 5)));
    ASSERT_TRUE(standin_.drop(id));
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 102);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginSuccess", "onReconnecting", "onLogout"}));
    const std::vector<int> relogins = connections_with("line_login2 ");
    ASSERT_EQ(relogins.size(), 1u);
    EXPECT_TRUE(standin_.wait_for_close(relogins[0]));
    expect_recovery();
}

// Two answers in one received chunk: the first makes the state machine drop
// the line, and the rest of the chunk is not handed on.
struct ChunkCase {
    std::string addr;
    int retry_count;
    std::string second;
};

class OneChunk : public StrayAnswers, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(OneChunk, AnAttemptCountsOnce) {
    const ChunkCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    // The first attempt gets the two answers by hand; the retry a normal reply.
    standin_.push_login_reply(standin::LoginReply::of(standin::LoginReply::Kind::silent));
    Credentials c;
    c.retry_count = k.retry_count;
    login(c);
    ASSERT_TRUE(standin_.wait_for_text("login "));
    const int first = connections_with("login ").at(0);
    ASSERT_TRUE(standin_.send_raw(first, plain_packet(standin::make_login_refusal("busy")) + plain_packet(k.second)));
    const Event success = expect_event("onLoginSuccess");
    EXPECT_EQ(success.status, 2);
    EXPECT_TRUE(success.online);
    settle();
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginSuccess"}));
    EXPECT_TRUE(standin_.wait_for_close(first));
    const int line = line_connection();
    EXPECT_NE(line, first);
    EXPECT_EQ(connections_with("login ").size(), 2u);
    size_t dropped = 0;
    for (const std::string& l : logs_.log_lines()) dropped += l.find("1 texts left unread") != std::string::npos;
    EXPECT_EQ(dropped, 1u);
    expect_status_agrees();
    EXPECT_TRUE(settles_within(Millis(2000)));
    // The line that won is the session's: it carries the log-out.
    api_->logout();
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 101);
    EXPECT_EQ(texts_with(line, "call user_logout ").size(), 1u);
    expect_recovery();
}

INSTANTIATE_TEST_SUITE_P(Answers, OneChunk,
                         ::testing::Values(ChunkCase{test_ip(65, 5), 3, login_ok_text("line-77", 9)},
                                           // A second refusal would use up the last retry.
                                           ChunkCase{test_ip(65, 6), 2, standin::make_login_refusal("busy")}));

TEST_F(StrayAnswers, AConnectThatCompletesAfterTheLogoutIsClosedAndSendsNothing) {
    standin::HeldListener held;
    ASSERT_TRUE(held.start(test_ip(65, 8))) << held.last_error();
    ASSERT_NO_FATAL_FAILURE(start(test_ip(65, 7)));
    // Call mode 1 with a short call time-out: the log-out call, queued while
    // the line is down, times out quickly.
    Json::Value config(Json::objectValue);
    config["config_call_mode"] = 1;
    config["config_call_timeout"] = 300;
    standin_.set_login_config(config);
    const int id = login_online();
    ASSERT_NE(id, 0);
    // The reconnection's connect goes to a server whose handshake hangs.
    api_->dbg("_dbg_ap", test_ip(65, 8) + ":" + std::to_string(held.port()));
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnecting");
    api_->logout();
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 101);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    const size_t lines_before = standin_.connections().size();
    // Now the connect completes: the host closes it without a word.
    held.release();
    const standin::HeldListener::Client client = held.next_client(Millis(5000));
    EXPECT_TRUE(client.accepted);
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(client.received, "");
    bool noted = false;
    for (const std::string& l : logs_.log_lines()) noted |= l.find("close on connected : wrong state") != std::string::npos;
    EXPECT_TRUE(noted);
    settle();
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginSuccess", "onReconnecting", "onLogout"}));
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_FALSE(api_->is_online());
    EXPECT_EQ(standin_.connections().size(), lines_before);
    api_->dbg("_dbg_ap", "");
    expect_recovery();
}

}  // namespace
