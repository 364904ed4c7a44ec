// The stand-in's line servers, driven with raw TCP sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/service.h"
#include "support/sockets.h"

using testing_support::test_ip;

namespace {

using namespace standin;
using standin_test::Tcp;

std::string login_text(const std::string& vid = kDefaultAppId, long long ver = kLibraryVersion,
                       const std::string& account = "alice", unsigned long long uid = 0) {
    LoginRequest r;
    r.account = account;
    r.device = "device-1";
    r.token = "tok";
    r.uid = uid;
    r.ver = ver;
    r.vid = vid;
    return make_login(r);
}

// The object of a "login_res ok <word> {...}" text.
Json::Value login_object(const std::string& text) {
    const auto parts = split_blanks(text, 3);
    Json::Value object;
    if (parts.size() == 4) json_read(parts[3], object);
    return object;
}

class StandinLine : public ::testing::Test {
protected:
    void start(const std::string& addr) {
        addr_ = addr;
        ASSERT_TRUE(service_.start(addr)) << service_.last_error();
    }
    // Connects and logs in; returns the line id given.
    std::string log_in(Tcp& tcp, int port = 8100, const std::string& account = "alice") {
        EXPECT_TRUE(tcp.connect_to(addr_, port));
        EXPECT_TRUE(tcp.send_text(login_text(kDefaultAppId, kLibraryVersion, account)));
        standin::Packet packet;
        EXPECT_TRUE(tcp.next_packet(packet));
        EXPECT_EQ(packet.flag, 0x80);
        if (packet.texts.empty()) return "";
        return login_object(packet.texts[0])["line"].asString();
    }

    Service service_;
    std::string addr_;
};

TEST_F(StandinLine, LogsInAnswersPingsAndRecordsPackets) {
    start(test_ip(43, 1));
    Json::Value config(Json::objectValue);
    config["config_ping_time"] = 5000;
    config["config_call_concurrent"] = 3;
    service_.set_login_config(config);

    Tcp tcp;
    ASSERT_TRUE(tcp.connect_to(addr_, 8101));
    ASSERT_TRUE(tcp.send_text(login_text()));
    standin::Packet packet;
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.flag, 0x80);  // plain: the client's line is not logged in yet
    ASSERT_EQ(packet.texts.size(), 1u);
    EXPECT_EQ(packet.texts[0].compare(0, 15, "login_res ok 0 "), 0) << packet.texts[0];
    const Json::Value reply = login_object(packet.texts[0]);
    EXPECT_EQ(reply["uid"].asUInt64(), 10001u);
    EXPECT_EQ(reply["line"].asString(), "line-1");
    EXPECT_EQ(reply["config_ping_time"].asInt(), 5000);
    EXPECT_EQ(reply["config_call_concurrent"].asInt(), 3);

    // After the log-in the client compresses; the pong comes compressed too.
    ASSERT_TRUE(tcp.send_text("line_ping:1", true));
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.flag, 0x81);
    EXPECT_EQ(packet.texts, std::vector<std::string>{"line_pong:1"});

    // A packet with flag 0 is read with the client's line flags (zlib).
    ASSERT_TRUE(tcp.send_bytes(frame_text("line_ping:2", 0x00, true)));
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.texts, std::vector<std::string>{"line_pong:2"});

    ASSERT_TRUE(service_.wait_for_texts(1, 3));
    const ConnectionRecord r = service_.connection(1);
    EXPECT_EQ(r.local_port, 8101);
    EXPECT_EQ(r.peer, "127.0.0.1");
    EXPECT_TRUE(r.open);
    EXPECT_TRUE(r.logged_in);
    EXPECT_EQ(r.line_id, "line-1");
    EXPECT_EQ(r.account, "alice");
    EXPECT_EQ(r.vid, kDefaultAppId);
    ASSERT_EQ(r.packets.size(), 3u);
    EXPECT_EQ(r.packets[0].flag, 0x80);
    EXPECT_EQ(r.packets[0].raw, frame_text(login_text(), 0x80, false));
    EXPECT_EQ(r.packets[1].flag, 0x81);
    EXPECT_EQ(r.packets[2].flag, 0x00);
    EXPECT_EQ(r.texts, (std::vector<std::string>{login_text(), "line_ping:1", "line_ping:2"}));
    EXPECT_EQ(r.sent.size(), 3u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(service_.current_connection(), 1);
    // The token never reaches the stand-in's log.
    for (const std::string& line : service_.log_lines()) {
        EXPECT_EQ(line.find("tok"), std::string::npos) << line;
    }
}

TEST_F(StandinLine, ChecksTheLogInPacket) {
    start(test_ip(43, 2));
    service_.add_app_id("other-app");
    struct Case {
        const char* name;
        std::string text;
        std::string reply_prefix;
    };
    const Case cases[] = {
        {"unknown app", login_text("nobody"), "login_res failed {\"reason\":\"unknown app\"}"},
        {"wrong version", login_text(kDefaultAppId, 1), "login_res failed {\"reason\":\"bad version\"}"},
        {"missing member", "login {\"account\":\"a\"}", "login_res failed {\"reason\":\"bad request\"}"},
        {"no json", "login x", "login_res failed {\"reason\":\"bad request\"}"},
        {"added app", login_text("other-app"), "login_res ok 0 "},
        {"given uid", login_text(kDefaultAppId, kLibraryVersion, "bob", 42), "login_res ok 0 {\"line\":\"line-2\",\"uid\":42}"},
    };
    for (const Case& c : cases) {
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        ASSERT_TRUE(tcp.send_text(c.text));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text)) << c.name;
        EXPECT_EQ(text.compare(0, c.reply_prefix.size(), c.reply_prefix), 0) << c.name << ": " << text;
    }
    const auto all = service_.connections();
    ASSERT_EQ(all.size(), std::size(cases));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(all[i].logged_in) << cases[i].name;
        EXPECT_FALSE(all[i].errors.empty()) << cases[i].name;
    }
    EXPECT_TRUE(all[4].logged_in);
    EXPECT_TRUE(all[4].errors.empty());
}

TEST_F(StandinLine, AnswersLogInsAsTold) {
    start(test_ip(43, 3));
    LoginReply late = LoginReply::of(LoginReply::Kind::accept);
    late.uid = 77;
    late.delay_ms = 200;
    service_.push_login_reply(LoginReply::refusal("kick"));
    service_.push_login_reply(LoginReply::refusal("TokenErrorExpired"));
    service_.push_login_reply(LoginReply::raw_text("login_res ok"));
    service_.push_login_reply(late);
    const char* expected[] = {"login_res failed {\"reason\":\"kick\"}",
                              "login_res failed {\"reason\":\"TokenErrorExpired\"}", "login_res ok",
                              "login_res ok 0 {\"line\":\"line-1\",\"uid\":77}"};
    for (const char* e : expected) {
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(tcp.send_text(login_text()));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text)) << e;
        EXPECT_EQ(text, e);
        if (std::string(e).find("77") != std::string::npos) {
            // The loop's clock moves in whole milliseconds: allow for the step.
            EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(198));
        }
    }
    // The queue is used up: the default answer again, then silence when told.
    Tcp tcp;
    ASSERT_TRUE(tcp.connect_to(addr_, 8100));
    ASSERT_TRUE(tcp.send_text(login_text()));
    std::string text;
    ASSERT_TRUE(tcp.next_text(text));
    EXPECT_EQ(text, "login_res ok 0 {\"line\":\"line-2\",\"uid\":10001}");

    service_.set_login_reply(LoginReply::of(LoginReply::Kind::silent));
    Tcp quiet;
    ASSERT_TRUE(quiet.connect_to(addr_, 8100));
    ASSERT_TRUE(quiet.send_text(login_text()));
    EXPECT_FALSE(quiet.next_text(text, 200));
}

TEST_F(StandinLine, ReloginsKnowTheLineIds) {
    start(test_ip(43, 4));
    Tcp first;
    const std::string line_id = log_in(first);
    ASSERT_EQ(line_id, "line-1");

    struct Case {
        const char* name;
        std::string text;
        std::string reply;
    };
    const Case cases[] = {
        {"line_login2", "line_login2 " + line_id + " 2 0", "line_login_res ok"},
        {"line_login3", "line_login3 " + line_id + " 2 5 3 app alice", "line_login_res ok"},
        {"unknown id", "line_login2 line-99 2 0", kUnknownLineReply},
        {"malformed", "line_login2 " + line_id, kUnknownLineReply},
    };
    for (const Case& c : cases) {
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8101));
        ASSERT_TRUE(tcp.send_text(c.text));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text)) << c.name;
        EXPECT_EQ(text, c.reply) << c.name;
    }
    auto all = service_.connections();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_TRUE(all[1].logged_in);
    EXPECT_EQ(all[1].line_id, line_id);
    EXPECT_EQ(all[1].account, "alice");
    EXPECT_FALSE(all[3].logged_in);
    EXPECT_FALSE(all[4].errors.empty());

    // A reply given by the test, then the log-out that ends the line id.
    service_.push_relogin_reply(ReloginReply::of_text("line_login_res kick"));
    {
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        ASSERT_TRUE(tcp.send_text("line_login2 " + line_id + " 2 0"));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text));
        EXPECT_EQ(text, "line_login_res kick");
    }
    Json::Value params(Json::objectValue);
    params["line"] = line_id;
    params["ver_clear"] = 0;
    ASSERT_TRUE(first.send_text(make_call("user_logout", 1, params), true));
    std::string text;
    ASSERT_TRUE(first.next_text(text));
    EXPECT_EQ(text, "call_ret user_logout 1 0 {\"result\":\"ok\"}");
    ASSERT_FALSE(service_.record().line_ids.at(0).live);

    Tcp again;
    ASSERT_TRUE(again.connect_to(addr_, 8100));
    ASSERT_TRUE(again.send_text("line_login2 " + line_id + " 2 0"));
    ASSERT_TRUE(again.next_text(text));
    EXPECT_EQ(text, kUnknownLineReply);
}

// The next text on the line that begins with prefix; "" when none came in time.
std::string next_text_with(Tcp& tcp, const std::string& prefix) {
    std::string text;
    while (tcp.next_text(text)) {
        if (text.compare(0, prefix.size(), prefix) == 0) return text;
    }
    return "";
}

// The accounts of a channel's members, in order.
std::vector<std::string> member_accounts(const ChannelState& channel) {
    std::vector<std::string> accounts;
    for (const ChannelMember& m : channel.members) accounts.push_back(m.account);
    return accounts;
}

// A line that closes without a log-out leaves its channels, as at a service:
// the others hear it leave and a later join's list no longer names it. Its
// line id lives on, so a relogin and its resubscribe bring it back; a line id
// still carried by another open connection stays in.
TEST_F(StandinLine, ALineClosedWithoutALogOutLeavesItsChannels) {
    start(test_ip(43, 20));
    using Accounts = std::vector<std::string>;
    const auto join = [](Tcp& tcp, long long id) {
        Json::Value params(Json::objectValue);
        params["name"] = "room";
        EXPECT_TRUE(tcp.send_text(make_call("channel_join", id, params), true));
        return next_text_with(tcp, "call_ret channel_join ");
    };
    auto alice = std::make_unique<Tcp>();
    const std::string alice_line = log_in(*alice, 8100, "alice");
    Tcp bob;
    ASSERT_FALSE(log_in(bob, 8100, "bob").empty());
    ASSERT_NE(join(*alice, 1), "");
    ASSERT_NE(join(bob, 1), "");
    EXPECT_EQ(member_accounts(service_.channel("room")), (Accounts{"alice", "bob"}));

    alice.reset();  // closed, no log-out
    ASSERT_TRUE(service_.wait_for_close(1));
    const std::string leave = next_text_with(bob, "notify channel2 ");
    EXPECT_NE(leave.find(" channel_user_leave "), std::string::npos) << leave;
    EXPECT_NE(leave.find(R"({"account":"alice")"), std::string::npos) << leave;
    EXPECT_EQ(member_accounts(service_.channel("room")), (Accounts{"bob"}));
    Tcp carol;
    ASSERT_FALSE(log_in(carol, 8100, "carol").empty());
    const std::string carol_join = join(carol, 1);
    EXPECT_NE(carol_join.find(R"("list":[["bob",)"), std::string::npos) << carol_join;
    EXPECT_EQ(carol_join.find("alice"), std::string::npos) << carol_join;

    // The relogin and its resubscribe: a member again, announced to the others.
    Tcp back;
    ASSERT_TRUE(back.connect_to(addr_, 8101));
    ASSERT_TRUE(back.send_text("line_login2 " + alice_line + " 2 0"));
    ASSERT_EQ(next_text_with(back, "line_login_res "), "line_login_res ok");
    Json::Value sub(Json::objectValue);
    sub["cname"] = "room";
    ASSERT_TRUE(back.send_text("channel_sub " + json_compact(sub), true));
    const std::string rejoin = next_text_with(bob, "notify channel2 ");
    EXPECT_NE(rejoin.find(" channel_user_join "), std::string::npos) << rejoin;
    ASSERT_TRUE(service_.wait_for_channel(
        "room", [](const ChannelState& c) { return c.members.size() == 3; }));
    EXPECT_EQ(member_accounts(service_.channel("room")), (Accounts{"bob", "carol", "alice"}));

    // A second relogin of the line id comes first; the first one's close then
    // leaves alice where she is, and the log-out ends her membership.
    auto newer = std::make_unique<Tcp>();
    ASSERT_TRUE(newer->connect_to(addr_, 8100));
    ASSERT_TRUE(newer->send_text("line_login2 " + alice_line + " 2 0"));
    ASSERT_EQ(next_text_with(*newer, "line_login_res "), "line_login_res ok");
    const int back_id = 4;  // after alice's first line, bob's and carol's
    ASSERT_TRUE(service_.drop(back_id));
    ASSERT_TRUE(service_.wait_for_close(back_id));
    EXPECT_EQ(member_accounts(service_.channel("room")), (Accounts{"bob", "carol", "alice"}));
    Json::Value logout(Json::objectValue);
    logout["line"] = alice_line;
    logout["ver_clear"] = 0;
    ASSERT_TRUE(newer->send_text(make_call("user_logout", 1, logout), true));
    ASSERT_NE(next_text_with(*newer, "call_ret user_logout "), "");
    ASSERT_TRUE(service_.wait_for_channel(
        "room", [](const ChannelState& c) { return c.members.size() == 2; }));
    EXPECT_EQ(member_accounts(service_.channel("room")), (Accounts{"bob", "carol"}));
}

TEST_F(StandinLine, AnswersCallsAsTold) {
    start(test_ip(43, 5));
    Tcp tcp;
    ASSERT_FALSE(log_in(tcp).empty());
    Json::Value result(Json::objectValue);
    result["msgid"] = "m-1";
    CallReply slow = CallReply::ok();
    slow.delay_ms = 200;
    service_.set_call_reply("user_sendmsg", CallReply::ok(result));
    service_.set_call_reply("fails", CallReply::failed("TokenErrorExpired"));
    service_.set_call_reply("unknowns", CallReply::unknown("what"));
    service_.set_call_reply("breaks", CallReply::malformed("{\"result\""));
    service_.set_call_reply("slow", slow);
    service_.push_call_reply("once", CallReply::failed("first"));
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"user_sendmsg", "{\"msgid\":\"m-1\",\"result\":\"ok\"}"},
        {"fails", "{\"reason\":\"TokenErrorExpired\",\"result\":\"failed\"}"},
        {"unknowns", "{\"reason\":\"what\",\"result\":\"unknown\"}"},
        {"breaks", "{\"result\""},
        {"slow", "{\"result\":\"ok\"}"},
        {"once", "{\"reason\":\"first\",\"result\":\"failed\"}"},
        {"once", "{\"result\":\"ok\"}"},
        {"anything", "{\"result\":\"ok\"}"},
    };
    long long id = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(tcp.send_text(make_call(c.name, id, Json::Value(Json::objectValue)), true));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text)) << c.name;
        EXPECT_EQ(text, "call_ret " + std::string(c.name) + " " + std::to_string(id) + " 0 " + c.reply);
        ++id;
    }
    // A silent call gets nothing, and neither does a call that cannot be read.
    service_.set_call_reply(CallReply::silent());
    ASSERT_TRUE(tcp.send_text(make_call("anything", id, Json::Value(Json::objectValue)), true));
    ASSERT_TRUE(tcp.send_text("call bad", true));
    std::string text;
    EXPECT_FALSE(tcp.next_text(text, 200));
    const ConnectionRecord r = service_.connection(1);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("bad call"), std::string::npos);
}

TEST_F(StandinLine, SendsWhatTestsAsk) {
    start(test_ip(43, 6));
    Tcp tcp;
    ASSERT_FALSE(log_in(tcp).empty());
    ASSERT_TRUE(service_.wait_for_logins(1));
    const int id = service_.current_connection();
    ASSERT_EQ(id, 1);

    struct Case {
        Encoding encoding;
        uint8_t flag;
    };
    for (const Case& c : {Case{Encoding::automatic, 0x81}, Case{Encoding::plain, 0x80},
                          Case{Encoding::zlib, 0x81}, Case{Encoding::zero_plain, 0x00},
                          Case{Encoding::zero_zlib, 0x00}}) {
        ASSERT_TRUE(service_.send_text(id, "notify kick", c.encoding));
        standin::Packet packet;
        ASSERT_TRUE(tcp.next_packet(packet));
        EXPECT_EQ(packet.flag, c.flag);
        const bool zipped = c.encoding != Encoding::plain && c.encoding != Encoding::zero_plain;
        EXPECT_EQ(packet.raw, frame_text("notify kick", c.flag, zipped));
    }

    ASSERT_TRUE(service_.send_nested(id, {"notify a", "notify b"}, true, true));
    standin::Packet packet;
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.flag, 0x03);
    EXPECT_EQ(packet.texts, (std::vector<std::string>{"notify a", "notify b"}));

    ASSERT_TRUE(service_.send_raw(id, frame_text("raw one", 0x80, false)));
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.texts, std::vector<std::string>{"raw one"});

    // Split writes: the packet comes in pieces, each its own read.
    service_.set_split_writes({3, 20});
    const int reads_before = tcp.reads();
    ASSERT_TRUE(service_.send_text(id, "split into pieces", Encoding::plain));
    ASSERT_TRUE(tcp.next_packet(packet));
    EXPECT_EQ(packet.texts, std::vector<std::string>{"split into pieces"});
    EXPECT_GE(tcp.reads() - reads_before, 3);
    service_.set_split_writes({});

    EXPECT_FALSE(service_.send_text(99, "nobody"));
    service_.set_refuse_connections(true);
    {
        Tcp refused;
        ASSERT_TRUE(refused.connect_to(addr_, 8100));
        EXPECT_TRUE(refused.closed_by_peer());
        ASSERT_TRUE(service_.wait_for_close(2));
    }
    service_.set_refuse_connections(false);
    ASSERT_TRUE(service_.drop(id));
    EXPECT_TRUE(tcp.closed_by_peer());
    EXPECT_TRUE(service_.wait_for_close(id));
    EXPECT_FALSE(service_.send_text(id, "gone"));
    EXPECT_EQ(service_.current_connection(), 0);
    EXPECT_GT(service_.connection(id).closed_ms, 0u);
}

TEST_F(StandinLine, StallsAndStopsAnsweringPings) {
    start(test_ip(43, 7));
    Tcp tcp;
    ASSERT_FALSE(log_in(tcp).empty());
    std::string text;
    service_.set_stalled(1, true);
    ASSERT_TRUE(tcp.send_text("line_ping:1", true));
    ASSERT_TRUE(service_.wait_for_texts(1, 2));
    EXPECT_FALSE(tcp.next_text(text, 200));
    // What the test sends still goes out.
    ASSERT_TRUE(service_.send_text(1, "notify msg 3"));
    ASSERT_TRUE(tcp.next_text(text));
    EXPECT_EQ(text, "notify msg 3");
    service_.set_stalled(1, false);
    service_.set_answer_pings(false);
    ASSERT_TRUE(tcp.send_text("line_ping:2", true));
    ASSERT_TRUE(service_.wait_for_texts(1, 3));
    EXPECT_FALSE(tcp.next_text(text, 200));
    service_.set_answer_pings(true);
    ASSERT_TRUE(tcp.send_text("line_ping:3", true));
    ASSERT_TRUE(tcp.next_text(text));
    EXPECT_EQ(text, "line_pong:3");
}

TEST_F(StandinLine, DropsBadInput) {
    start(test_ip(43, 8));
    {
        // A body that does not inflate is recorded and skipped; the line goes on.
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        ASSERT_TRUE(tcp.send_bytes(frame_packet(0x81, "not zlib")));
        ASSERT_TRUE(tcp.send_text("hello"));
        ASSERT_TRUE(tcp.send_text(login_text()));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text));
        EXPECT_EQ(text.compare(0, 12, "login_res ok"), 0);
        const ConnectionRecord r = service_.connection(1);
        ASSERT_EQ(r.packets.size(), 3u);
        EXPECT_FALSE(r.packets[0].ok);
        EXPECT_EQ(r.errors.size(), 2u);  // the bad body, the text before log-in
        // Unknown texts on a logged-in line are recorded as errors, not answered.
        ASSERT_TRUE(tcp.send_text("what is this", true));
        ASSERT_TRUE(service_.wait_for(
            [](const Record& rec) { return rec.connections[0].errors.size() == 3; }));
    }
    {
        // A header announcing fewer than 4 bytes ends the line.
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        ASSERT_TRUE(tcp.send_bytes(std::string("\x80\x00\x00\x02", 4)));
        EXPECT_TRUE(tcp.closed_by_peer());
        ASSERT_TRUE(service_.wait_for_close(2));
        EXPECT_EQ(service_.connection(2).errors.size(), 1u);
    }
    {
        // A too-deep nesting is recorded as a bad packet; the line goes on.
        Tcp tcp;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        std::string deep = frame_text("deep", 0x80, false);
        for (int i = 0; i < 50; ++i) deep = frame_nested({deep}, false);
        ASSERT_TRUE(tcp.send_bytes(deep));
        ASSERT_TRUE(tcp.send_text(login_text()));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text));
        EXPECT_EQ(text.compare(0, 12, "login_res ok"), 0);
    }
}

TEST_F(StandinLine, SurvivesPeersThatResetTheLine) {
    start(test_ip(43, 10));
    // Each client sends a ping and resets the line at once; whether the pong
    // still meets an open socket or a reset one, the stand-in goes on.
    for (int i = 0; i < 30; ++i) {
        Tcp tcp;
        ASSERT_FALSE(log_in(tcp).empty());
        ASSERT_TRUE(tcp.send_text("line_ping:1", true));
        tcp.reset();
    }
    ASSERT_TRUE(service_.wait_for([](const Record& r) {
        for (const ConnectionRecord& c : r.connections) {
            if (c.open) return false;
        }
        return r.connections.size() == 30;
    }));
    Tcp tcp;
    EXPECT_FALSE(log_in(tcp).empty());
}

TEST_F(StandinLine, StopsWithOpenLinesAndPendingTimers) {
    start(test_ip(43, 9));
    Tcp tcp;
    ASSERT_FALSE(log_in(tcp).empty());
    CallReply never = CallReply::ok();
    never.delay_ms = 60000;
    service_.set_call_reply(never);
    ASSERT_TRUE(tcp.send_text(make_call("later", 1, Json::Value(Json::objectValue)), true));
    ASSERT_TRUE(service_.wait_for_texts(1, 2));
    service_.set_split_writes({1, 60000});
    ASSERT_TRUE(service_.send_text(1, "cut in pieces"));
    service_.stop();
    EXPECT_TRUE(tcp.closed_by_peer());
    EXPECT_FALSE(service_.send_text(1, "after stop"));
    const auto log = service_.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("stopped"), std::string::npos) << log.back();
    EXPECT_EQ(log.back().find("still open"), std::string::npos) << log.back();
}

}  // namespace
