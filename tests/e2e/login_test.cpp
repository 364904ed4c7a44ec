// Log-in, reconnection and log-out of a whole host against the stand-in, seen
// through the public header: the events and their codes, and the bytes the
// stand-in received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;

// The header of a packet: flag byte and 24-bit total length.
uint8_t flag_of(const std::string& raw) { return raw.empty() ? 0 : static_cast<uint8_t>(raw[0]); }
size_t length_of(const std::string& raw) {
    if (raw.size() < 4) return 0;
    return (static_cast<size_t>(static_cast<uint8_t>(raw[1])) << 16) |
           (static_cast<size_t>(static_cast<uint8_t>(raw[2])) << 8) | static_cast<uint8_t>(raw[3]);
}
std::string header(uint8_t flag, size_t length) {
    std::string h(4, '\0');
    h[0] = static_cast<char>(flag);
    h[1] = static_cast<char>((length >> 16) & 0xFF);
    h[2] = static_cast<char>((length >> 8) & 0xFF);
    h[3] = static_cast<char>(length & 0xFF);
    return h;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> names(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

// ---- first log-in ------------------------------------------------------------

TEST_F(HostTest, FirstLoginSendsTheLoginPacketThenACompressedPing) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 1)));
    standin::LoginReply reply;
    reply.uid = 4242;  // the server's uid, not the one asked for
    standin_.set_login_reply(reply);
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_FALSE(api_->is_online());

    Credentials c;
    c.uid = 77;
    login(c);
    const Event success = expect_event("onLoginSuccess");
    EXPECT_EQ(success.args, names({"4242", "0"}));
    EXPECT_EQ(success.status, 2);
    EXPECT_TRUE(success.online);
    EXPECT_EQ(api_->get_status(), 2);
    EXPECT_TRUE(api_->is_online());

    // Discovery asked the stand-in with the app id.
    const auto asked = standin_.discovery_requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].ok) << asked[0].error;
    EXPECT_EQ(asked[0].request.app_id, standin::kDefaultAppId);

    const int id = line_connection();
    ASSERT_TRUE(standin_.wait_for_texts(id, 2));
    const standin::ConnectionRecord line = connection(id);
    ASSERT_GE(line.packets.size(), 2u);

    // The log-in packet: plain (0x80), members in the writer's order.
    const std::string text =
        "login {\"account\":\"alice\",\"device\":\"dev-1\",\"ip\":\"\",\"token\":\"tok-7Hq2-secret\","
        "\"uid\":77,\"ver\":1010200908,\"vid\":\"zuvro-test-app\"}";
    EXPECT_EQ(line.packets[0].raw, header(0x80, text.size() + 4) + text);

    // The first ping: the default line flags, so 0x81 and a zlib body.
    const std::string& ping = line.packets[1].raw;
    EXPECT_EQ(flag_of(ping), 0x81);
    EXPECT_EQ(length_of(ping), ping.size());
    std::string inflated;
    ASSERT_TRUE(standin::zlib_inflate(ping.substr(4), inflated));
    EXPECT_EQ(inflated, "line_ping:1");
    EXPECT_TRUE(line.errors.empty()) << line.errors.front();

    EXPECT_EQ(event_names(), names({"onLoginSuccess"}));
}

TEST_F(HostTest, ConfigurationIntegersOfTheReplyAreApplied) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 2)));
    Json::Value config(Json::objectValue);
    config["config_ping_time"] = 300;   // instead of 10000 ms
    config["config_line_login3"] = 1;   // relogins send line_login3
    standin_.set_login_config(config);
    const int id = login_online();
    ASSERT_NE(id, 0);

    // A ping after every 300 ms of silence (the line's tick adds up to 500 ms).
    ASSERT_TRUE(standin_.wait_for([id](const standin::Record& r) {
        int pings = 0;
        for (const std::string& t : r.connections.at(id - 1).texts) pings += starts_with(t, "line_ping:") ? 1 : 0;
        return pings >= 4;
    }, Millis(4000)));
    const standin::ConnectionRecord line = connection(id);
    std::vector<uint64_t> times;
    for (const standin::PacketRecord& p : line.packets) {
        if (!p.texts.empty() && starts_with(p.texts[0], "line_ping:")) {
            EXPECT_EQ(p.texts[0], "line_ping:" + std::to_string(times.size() + 1));
            times.push_back(p.time_ms);
        }
    }
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 300u) << i;
        EXPECT_LE(times[i] - times[i - 1], 1500u) << i;
    }

    // The relogin after a lost line: line id, "2", channel number, attempt,
    // app id, account.
    const std::string line_id = line.line_id;
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnected");
    const int again = line_connection();
    ASSERT_NE(again, id);
    const standin::ConnectionRecord second = connection(again);
    ASSERT_FALSE(second.texts.empty());
    EXPECT_EQ(second.texts[0], "line_login3 " + line_id + " 2 0 2 zuvro-test-app alice");
}

// ---- refusals ------------------------------------------------------------------

// A test's own address, the refusal's reason and the code the host sees.
struct RefusalCase {
    std::string addr;
    const char* reason;
    int code;
};

class Refusal : public HostTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EachReasonFailsWithItsCode) {
    const RefusalCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    standin_.set_login_reply(standin::LoginReply::refusal(k.reason));
    Credentials c;
    c.retry_count = k.code == 201 ? 1 : 3;  // only 201 would be retried
    login(c);
    const Event failed = expect_event("onLoginFailed");
    EXPECT_EQ(failed.int_arg(0), k.code);
    EXPECT_EQ(failed.status, 0);
    EXPECT_FALSE(failed.online);
    if (k.code == 201) {
        EXPECT_EQ(event_names(), names({"onLoginFailed"}));
    } else {
        // The server's code and reason follow the failure.
        const Event error = expect_event("onError");
        EXPECT_EQ(error.args, (std::vector<std::string>{"login", std::to_string(k.code), k.reason}));
        EXPECT_EQ(event_names(), names({"onLoginFailed", "onError"}));
    }
    EXPECT_EQ(packets_with("login ").size(), 1u);
    EXPECT_EQ(api_->get_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reasons, Refusal,
                         ::testing::Values(RefusalCase{test_ip(60, 3), "kick", 207},
                                           RefusalCase{test_ip(60, 4), "TokenErrorExpired", 204},
                                           RefusalCase{test_ip(60, 5), "TokenErrorSignature", 206},
                                           RefusalCase{test_ip(60, 6), "busy", 201}));

TEST_F(HostTest, Refusal201IsRetriedWithBackOffUpToTheCount) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 7)));
    standin_.set_login_reply(standin::LoginReply::refusal("busy"));
    Credentials c;
    c.retry_count = 3;
    login(c);
    const Event failed = expect_event("onLoginFailed");
    EXPECT_EQ(failed.int_arg(0), 201);
    // Exactly one failure: a line the host dropped itself closes silently.
    EXPECT_FALSE(events_.wait_for_event("onLoginFailed", Millis(700), 2));
    EXPECT_EQ(event_names(), names({"onLoginFailed"}));

    const auto logins = packets_with("login ");
    ASSERT_EQ(logins.size(), 3u);
    // Back-off 100 then 200 ms; discovery and connect add a little.
    const uint64_t first_gap = logins[1].time_ms - logins[0].time_ms;
    const uint64_t second_gap = logins[2].time_ms - logins[1].time_ms;
    EXPECT_GE(first_gap, 100u);
    EXPECT_LT(first_gap, 100u + 350u);
    EXPECT_GE(second_gap, 200u);
    EXPECT_LT(second_gap, 200u + 350u);
    EXPECT_GT(second_gap, first_gap);
    EXPECT_EQ(connections_with("login ").size(), 3u);
}

TEST_F(HostTest, RetryWindowEndsALoginWhoseAttemptStillRuns) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 8)));
    standin_.set_login_reply(standin::LoginReply::of(standin::LoginReply::Kind::silent));
    Credentials c;
    c.retry_time_s = 1;
    const auto begun = e2e::Clock::now();
    login(c);
    ASSERT_TRUE(standin_.wait_for_text("login "));
    EXPECT_EQ(api_->get_status(), 1);  // logging in
    EXPECT_FALSE(api_->is_online());
    const Event failed = expect_event("onLoginFailed", Millis(4000));
    EXPECT_EQ(failed.int_arg(0), 201);
    const auto took = std::chrono::duration_cast<Millis>(failed.at - begun).count();
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(packets_with("login ").size(), 1u);
    EXPECT_EQ(api_->get_status(), 0);
}

// ---- repeat checks ---------------------------------------------------------------

class RepeatCheck : public HostTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RepeatCheck, SameTokenFailsAtOnceWithoutTheNetwork) {
    const RefusalCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    standin_.set_login_reply(standin::LoginReply::refusal(k.reason));
    Credentials c;
    login(c);
    ASSERT_EQ(expect_event("onLoginFailed").int_arg(0), k.code);
    expect_event("onError");
    const size_t asked = standin_.discovery_requests().size();
    const size_t lines = standin_.connections().size();

    // Same token: the same failure at once, no onError, nothing sent.
    login(c);
    ASSERT_EQ(expect_event("onLoginFailed", Millis(5000), 2).int_arg(0), k.code);
    settle();
    EXPECT_EQ(standin_.discovery_requests().size(), asked);
    EXPECT_EQ(standin_.connections().size(), lines);
    EXPECT_EQ(events_.count("onError"), 1u);
    EXPECT_EQ(api_->get_status(), 0);

    // Another token goes to the network again.
    standin_.set_login_reply(standin::LoginReply());
    Credentials other = c;
    other.token = "tok-other";
    login(other);
    expect_event("onLoginSuccess");
    EXPECT_EQ(packets_with("login ").size(), 2u);

    // After a success the first token is no longer refused at once.
    api_->logout();
    ASSERT_EQ(expect_event("onLogout").int_arg(0), 101);
    login(c);
    expect_event("onLoginSuccess", Millis(5000), 2);
    EXPECT_EQ(packets_with("login ").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Codes, RepeatCheck,
                         ::testing::Values(RefusalCase{test_ip(60, 9), "TokenErrorExpired", 204},
                                           RefusalCase{test_ip(60, 10), "TokenErrorSignature", 206}));

// ---- log-in checks ---------------------------------------------------------------

TEST_F(HostTest, LoginWhileOnlineOrReconnectingGives208AndNothingElse) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 11)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    login();
    Event error = expect_event("onError");
    EXPECT_EQ(error.args, (std::vector<std::string>{"login", "208", "login in wrong status : 2"}));
    settle();
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onError"}));
    EXPECT_EQ(packets_with("login ").size(), 1u);
    EXPECT_EQ(api_->get_status(), 2);

    // While reconnecting (the relogin gets no answer).
    standin_.set_relogin_reply(standin::ReloginReply::of(standin::ReloginReply::Kind::silent));
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnecting");
    login();
    error = expect_event("onError", Millis(5000), 2);
    EXPECT_EQ(error.args, (std::vector<std::string>{"login", "208", "login in wrong status : 3"}));
    EXPECT_EQ(packets_with("login ").size(), 1u);
}

TEST_F(HostTest, EmptyAppIdFailsWith1004UnlessOneIsKept) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 23)));
    Credentials c;
    c.vid = "";
    login(c);
    const Event failed = expect_event("onLoginFailed");
    EXPECT_EQ(failed.int_arg(0), 1004);
    EXPECT_EQ(event_names(), names({"onError", "onLoginFailed"}));
    EXPECT_EQ(events_.events_named("onError").at(0).args,
              (std::vector<std::string>{"login", "1004", "login with empty vendorKey"}));
    EXPECT_TRUE(standin_.discovery_requests().empty());

    // The "_vid" setting gives the app id that a log-in without one uses.
    api_->dbg("_vid", standin::kDefaultAppId);
    c.token = "tok-second";
    login(c);
    expect_event("onLoginSuccess");
    const auto logins = packets_with("login ");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].texts[0].find("\"vid\":\"zuvro-test-app\""), std::string::npos);
}

TEST_F(HostTest, UnreadableLoginReplyFailsWith1002AndClosesTheLine) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 24)));
    // A reply without "line".
    standin_.set_login_reply(standin::LoginReply::raw_text("login_res ok 0 {\"uid\":5}"));
    Credentials c;
    c.retry_count = 1;
    login(c);
    EXPECT_EQ(expect_event("onLoginFailed").int_arg(0), 1002);
    const Event error = expect_event("onError");
    EXPECT_EQ(error.args, (std::vector<std::string>{"login", "1002", "wrong login resp"}));
    EXPECT_EQ(event_names(), names({"onLoginFailed", "onError"}));
    const std::vector<int> tried = connections_with("login ");
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_TRUE(standin_.wait_for_close(tried[0]));
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_FALSE(api_->is_online());
}

// ---- reconnection ----------------------------------------------------------------

TEST_F(HostTest, LostLineReconnectsWithLineLogin2) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 12)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    const std::string line_id = connection(id).line_id;
    ASSERT_FALSE(line_id.empty());

    ASSERT_TRUE(standin_.drop(id));
    const Event reconnecting = expect_event("onReconnecting");
    EXPECT_EQ(reconnecting.args, names({"1"}));
    EXPECT_EQ(reconnecting.status, 3);
    EXPECT_TRUE(reconnecting.online);  // the line id is still held
    const Event reconnected = expect_event("onReconnected");
    EXPECT_EQ(reconnected.args, names({"0"}));
    EXPECT_EQ(reconnected.status, 2);
    EXPECT_EQ(api_->get_status(), 2);
    EXPECT_TRUE(api_->is_online());
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onReconnecting", "onReconnected"}));

    const int again = line_connection();
    ASSERT_NE(again, id);
    ASSERT_TRUE(standin_.wait_for_texts(again, 2));
    const standin::ConnectionRecord second = connection(again);
    // The relogin, plain, without the token; then the new line's first ping.
    const std::string relogin = "line_login2 " + line_id + " 2 0";
    EXPECT_EQ(second.packets[0].raw, header(0x80, relogin.size() + 4) + relogin);
    EXPECT_EQ(second.texts[1], "line_ping:1");
    EXPECT_EQ(flag_of(second.packets[1].raw), 0x81);
    EXPECT_TRUE(second.logged_in);
    // The first retry waits its 100 ms back-off.
    EXPECT_GE(second.opened_ms - connection(id).closed_ms, 90u);
}

// A test's own address, a text the server sends on the line and the log-out
// code it must lead to.
struct ServerTextCase {
    std::string addr;
    const char* text;
    int code;
};

class ReloginRefusal : public HostTest, public ::testing::WithParamInterface<ServerTextCase> {};

TEST_P(ReloginRefusal, LogsOutWithItsCode) {
    const ServerTextCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    const int id = login_online();
    ASSERT_NE(id, 0);
    standin_.set_relogin_reply(standin::ReloginReply::of_text(k.text));
    ASSERT_TRUE(standin_.drop(id));
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), k.code);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onReconnecting", "onLogout"}));
    const std::vector<int> relogins = connections_with("line_login2 ");
    ASSERT_EQ(relogins.size(), 1u);
    EXPECT_EQ(texts_with(relogins[0], "line_login2 ").size(), 1u);
    EXPECT_FALSE(api_->is_online());
}

INSTANTIATE_TEST_SUITE_P(Answers, ReloginRefusal,
                         ::testing::Values(ServerTextCase{test_ip(60, 13), "line_login_res kick", 103},
                                           ServerTextCase{test_ip(60, 14), "line_login_res wrong_line", 102}));

struct ExhaustCase {
    std::string addr;
    int retry_count;
};

class ExhaustedReconnection : public HostTest, public ::testing::WithParamInterface<ExhaustCase> {};

TEST_P(ExhaustedReconnection, AnnouncesEachAttemptThenLogsOutWith102) {
    const ExhaustCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    Credentials c;
    c.retry_count = k.retry_count;
    const int id = login_online(c);
    ASSERT_NE(id, 0);
    standin_.set_refuse_connections(true);  // the server is down
    ASSERT_TRUE(standin_.drop(id));
    const Event logout = expect_event("onLogout", Millis(8000));
    EXPECT_EQ(logout.int_arg(0), 102);
    EXPECT_EQ(logout.status, 0);

    std::vector<std::string> expected{"onLoginSuccess"};
    for (int i = 1; i <= k.retry_count; ++i) expected.push_back("onReconnecting");
    expected.push_back("onLogout");
    EXPECT_EQ(event_names(), expected);
    const auto announced = events_.events_named("onReconnecting");
    for (size_t i = 0; i < announced.size(); ++i) EXPECT_EQ(announced[i].int_arg(0), static_cast<int>(i + 1));
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_FALSE(api_->is_online());
}

INSTANTIATE_TEST_SUITE_P(RetryCounts, ExhaustedReconnection,
                         ::testing::Values(ExhaustCase{test_ip(60, 15), 3}, ExhaustCase{test_ip(60, 25), 1},
                                           ExhaustCase{test_ip(60, 26), 0}));

// ---- notices ---------------------------------------------------------------------

class Notice : public HostTest, public ::testing::WithParamInterface<ServerTextCase> {};

TEST_P(Notice, LogsOutWithItsCodeAndClosesTheLine) {
    const ServerTextCase& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(k.addr));
    const int id = login_online();
    ASSERT_NE(id, 0);
    ASSERT_TRUE(standin_.send_text(id, k.text));
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), k.code);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    EXPECT_TRUE(standin_.wait_for_close(id));
    settle();
    // The closing line of a logged-out session starts no reconnection.
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onLogout"}));
    EXPECT_EQ(connections_with("login ").size(), 1u);
    EXPECT_TRUE(connections_with("line_login").empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, Notice,
                         ::testing::Values(ServerTextCase{test_ip(60, 16), "notify outofsync", 102},
                                           ServerTextCase{test_ip(60, 17), "notify kick", 103},
                                           ServerTextCase{test_ip(60, 18), "notify TokenErrorExpired", 105},
                                           ServerTextCase{test_ip(60, 19), "notify wrong_line", 103}));

// ---- framing on the wire -----------------------------------------------------------

TEST_F(HostTest, RepliesCutIntoBytesAndNestedCompressedRunsAreRead) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 31)));
    // The log-in reply arrives one byte per write.
    standin::SplitWrites split;
    split.size = 1;
    standin_.set_split_writes(split);
    const int id = login_online();
    ASSERT_NE(id, 0);
    standin_.set_split_writes(standin::SplitWrites());
    // One compressed packet holding a run of two compressed packets.
    ASSERT_TRUE(standin_.send_nested(id, {"line_pong:1", "notify wrong_line"}, true, true));
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 103);
}

TEST_F(HostTest, FlagByteZeroMeansTheLinesFlags) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 32)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    // Logged in with the default flags: a zero flag byte means a zlib body.
    ASSERT_TRUE(standin_.send_text(id, "notify outofsync", standin::Encoding::zero_zlib));
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 102);
}

TEST_F(HostTest, MalformedPacketClosesTheLineAndTheHostReconnects) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 33)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    // A header announcing 2 bytes, fewer than the header itself.
    ASSERT_TRUE(standin_.send_raw(id, header(0x80, 2)));
    EXPECT_TRUE(standin_.wait_for_close(id));
    EXPECT_EQ(expect_event("onReconnecting").int_arg(0), 1);
    expect_event("onReconnected");
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onReconnecting", "onReconnected"}));
}

// ---- log-out ---------------------------------------------------------------------

TEST_F(HostTest, LogoutCallsUserLogoutAndLogoutWithoutALineGives108) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 20)));
    const std::vector<std::string> ignored{"logout", "108", "logout when logouted, ignore this action"};
    api_->logout();
    EXPECT_EQ(expect_event("onError").args, ignored);

    const int id = login_online();
    ASSERT_NE(id, 0);
    const std::string line_id = connection(id).line_id;
    api_->logout();
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 101);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    // One log-out call; the tick's first fetch may have taken id 1 before it.
    const std::vector<std::string> logouts = texts_with(id, "call user_logout ");
    ASSERT_EQ(logouts.size(), 1u);
    const std::string args = " 0 {\"line\":\"" + line_id + "\",\"ver_clear\":0}";
    ASSERT_GE(logouts[0].size(), args.size());
    EXPECT_EQ(logouts[0].substr(logouts[0].size() - args.size()), args) << logouts[0];
    EXPECT_TRUE(standin_.wait_for_close(id));
    const standin::Record record = standin_.record();
    ASSERT_EQ(record.line_ids.size(), 1u);
    EXPECT_FALSE(record.line_ids[0].live);

    api_->logout();
    EXPECT_EQ(expect_event("onError", Millis(5000), 2).args, ignored);
    EXPECT_EQ(event_names(), names({"onError", "onLoginSuccess", "onLogout", "onError"}));
}

struct LogoutReplyCase {
    std::string addr;
    standin::CallReply reply;
};

class LogoutReply : public HostTest, public ::testing::WithParamInterface<LogoutReplyCase> {};

TEST_P(LogoutReply, AnyAnswerStillLogsOutWith101) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().addr));
    standin_.set_call_reply("user_logout", GetParam().reply);
    ASSERT_NE(login_online(), 0);
    api_->logout();
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 101);
    EXPECT_EQ(api_->get_status(), 0);
    settle();
    EXPECT_EQ(events_.count("onLogout"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, LogoutReply,
                         ::testing::Values(LogoutReplyCase{test_ip(60, 27), standin::CallReply::failed("busy")},
                                           LogoutReplyCase{test_ip(60, 28), standin::CallReply::failed("kick")},
                                           LogoutReplyCase{test_ip(60, 29), standin::CallReply::unknown("lost")},
                                           LogoutReplyCase{test_ip(60, 30), standin::CallReply::malformed("{")}));

TEST_F(HostTest, LogoutDuringReconnectionIsSentOnceTheNewLineIsReady) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 21)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    standin::ReloginReply slow;
    slow.delay_ms = 400;
    standin_.set_relogin_reply(slow);
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnecting");
    // The call is queued: the new line is not logged in yet.
    api_->logout();
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 101);
    EXPECT_EQ(event_names(), names({"onLoginSuccess", "onReconnecting", "onReconnected", "onLogout"}));

    EXPECT_TRUE(texts_with(id, "call ").empty());
    const std::vector<int> relogins = connections_with("line_login2 ");
    ASSERT_EQ(relogins.size(), 1u);
    const int again = relogins[0];
    ASSERT_NE(again, id);
    const std::vector<std::string> texts = connection(again).texts;
    ASSERT_GE(texts.size(), 2u);
    EXPECT_TRUE(starts_with(texts[0], "line_login2 ")) << texts[0];
    // The relogged line's fetch may go first.
    const auto calls = texts_with(again, "call user_logout ");
    EXPECT_EQ(calls.size(), 1u);
}

// ---- the token -------------------------------------------------------------------

TEST_F(HostTest, TheTokenNeverReachesALogLineOrAnEvent) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(60, 22)));
    // A refused token, its repeat, then another token through a whole session.
    standin_.set_login_reply(standin::LoginReply::refusal("TokenErrorExpired"));
    Credentials refused;
    refused.token = "Refused-Token-0x5eed";
    login(refused);
    expect_event("onLoginFailed");
    login(refused);
    expect_event("onLoginFailed", Millis(5000), 2);

    standin_.set_login_reply(standin::LoginReply());
    Credentials good;
    good.token = "Good-Token-0xfeed";
    const int id = login_online(good);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnected");
    api_->logout();
    expect_event("onLogout");

    // The tokens did travel to the server...
    const auto logins = packets_with("login ");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(logins[1].texts[0].find("\"token\":\"Good-Token-0xfeed\""), std::string::npos);
    // ...but no log line or event carries them.
    const std::vector<std::string> lines = logs_.log_lines();
    ASSERT_FALSE(lines.empty());
    bool login_line = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("Refused-Token"), std::string::npos) << line;
        EXPECT_EQ(line.find("Good-Token"), std::string::npos) << line;
        if (line.find("send : ") != std::string::npos && line.find("login {") != std::string::npos) {
            login_line = true;
            EXPECT_NE(line.find("\"token\":\"\""), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(login_line);
    for (const Event& e : events_.events()) {
        for (const std::string& a : e.args) {
            EXPECT_EQ(a.find("Token-0x"), std::string::npos) << e.describe();
        }
    }
}

}  // namespace
