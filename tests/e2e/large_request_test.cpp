// Requests too large to send: a text that compression refuses (past 953134
// bytes) or that no packet length can carry never goes out as an empty or
// broken packet. A call fails at once through its handler (-1, "request too
// large": each operation's refusal codes), the log-in fails at once, a
// resubscribe is left out of a relogin that otherwise goes on, and the log
// the server asks for comes in parts that always fit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

namespace {

using e2e::Clock;
using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;
using Texts = std::vector<std::string>;

constexpr size_t kTooLarge = 960000;  // compression takes at most 953134 bytes

std::string text_of(const Event& e) {
    std::string out = e.name;
    for (const std::string& a : e.args) out += "|" + (a.size() > 40 ? a.substr(0, 40) + "..." : a);
    return out;
}

class LargeRequestTest : public HostTest {
protected:
    // The events after the first n, onLog and the log-in's own aside.
    Texts events_from(size_t n) {
        Texts out;
        const std::vector<Event> all = events_.events();
        for (size_t i = n; i < all.size(); ++i) out.push_back(text_of(all[i]));
        return out;
    }
    // No packet the line received was empty or unreadable.
    void expect_no_empty_packet(int connection_id) {
        for (const standin::PacketRecord& p : connection(connection_id).packets) {
            EXPECT_GT(p.raw.size(), 4u) << "an empty packet";
            EXPECT_TRUE(p.ok) << p.error;
            for (const std::string& t : p.texts) EXPECT_FALSE(t.empty()) << "an empty text";
        }
    }
    size_t refusals_logged() {
        size_t n = 0;
        for (const std::string& l : logs_.log_lines()) n += l.find("send refused : packet too large") != std::string::npos;
        return n;
    }
};

struct CallCase {
    const char* name;
    int y;
    std::function<void(zuvro_sdk::IZuvroAPI*)> run;
    Texts events;  // what the host hears, at once
};

const std::vector<CallCase>& call_cases() {
    static const std::string big(kTooLarge, 'x');
    static const std::string big_extra = "{\"pad\":\"" + big + "\"}";
    static const std::vector<CallCase> cases = {
        {"AppMessage", 1, [](zuvro_sdk::IZuvroAPI* a) { a->send_app_msg(big, "m-1"); },
         {"onMessageSendError|m-1|400", "onError|send_app_msg|1001|request too large"}},
        {"ChannelAttribute", 2, [](zuvro_sdk::IZuvroAPI* a) { a->channel_set_attr("room", "k", big); },
         {"onError|channel_set_attr|1001|request too large"}},
        {"Invitation", 3, [](zuvro_sdk::IZuvroAPI* a) { a->invite2("room", "bob", big_extra); },
         {"onInviteFailed|room|bob|0|700|{\"reason\":\"request too large\"}",
          "onError|invite|1001|request too large"}},
        {"Invoke", 4, [](zuvro_sdk::IZuvroAPI* a) { a->invoke("io.zuvro.signal.user_get_attr", big_extra, "call-1"); },
         {"onInvokeRet|call-1|request too large|null"}},
    };
    return cases;
}

class LargeCall : public LargeRequestTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(LargeCall, FailsAtOnceThroughItsHandlerAndNothingGoesOut) {
    const CallCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(210, c.y)));
    const int line = login_online();
    ASSERT_NE(line, 0);
    settle();
    const size_t before = events_.events().size();
    const size_t calls_before = texts_with(line, "call ").size();
    const Clock::time_point asked = Clock::now();
    c.run(api_);
    // A small call behind it: its answer comes after the failure, not 10 s later.
    api_->channel_query_num("room");
    expect_event("onChannelQueryUserNumResult");
    EXPECT_LT(Clock::now() - asked, Millis(5000));
    Texts expected = c.events;
    expected.push_back("onChannelQueryUserNumResult|room|0|0");
    EXPECT_EQ(events_from(before), expected);
    // Only the small call reached the server, and no empty packet did.
    EXPECT_EQ(texts_with(line, "call ").size(), calls_before + 1);
    expect_no_empty_packet(line);
    EXPECT_EQ(refusals_logged(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Operations, LargeCall, ::testing::ValuesIn(call_cases()),
                         [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

TEST_F(LargeRequestTest, ALogInPacketPastTheLengthFieldFailsTheLogInAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(210, 10)));
    Credentials c;
    c.token = std::string(0x1000000, 't');  // the plain log-in packet cannot carry 16 MiB
    const Clock::time_point asked = Clock::now();
    login(c);
    EXPECT_EQ(expect_event("onLoginFailed").int_arg(0), 201);
    // Not after the 5 s answer time-out: the line was dropped as soon as the packet was refused.
    EXPECT_LT(Clock::now() - asked, Millis(3000));
    for (const standin::ConnectionRecord& r : standin_.connections()) {
        EXPECT_TRUE(r.packets.empty()) << "connection " << r.id << " received " << r.packets.size() << " packets";
    }
    EXPECT_GE(refusals_logged(), 1u);
    for (const std::string& l : logs_.log_lines()) ASSERT_EQ(l.find("tttttttt"), std::string::npos) << "token in the log";
}

TEST_F(LargeRequestTest, AResubscribeTooLargeIsLeftOutAndTheRelogInGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(210, 11)));
    const int first = login_online();
    ASSERT_NE(first, 0);
    // The server's channel id alone takes the resubscribe past what compression accepts.
    Json::Value reply(Json::objectValue);
    reply["cid"] = std::string(kTooLarge, 'c');
    reply["msgid"] = 3;
    standin_.push_call_reply("channel_join", standin::CallReply::ok(reply));
    api_->channel_join("room");
    expect_event("onChannelUserList");

    ASSERT_TRUE(standin_.drop(first));
    expect_event("onReconnected");
    const int again = line_connection();
    ASSERT_NE(again, first);
    // The line is still good: a call behind the relogin is answered.
    api_->channel_query_num("room");
    expect_event("onChannelQueryUserNumResult");
    EXPECT_EQ(texts_with(again, "channel_sub ").size(), 0u);
    expect_no_empty_packet(again);
    EXPECT_EQ(refusals_logged(), 1u);
    EXPECT_EQ(events_.count("onLogout"), 0u);
}

TEST_F(LargeRequestTest, ALogTooLargeForOneRequestReachesTheServerInParts) {
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(210, 12)));
    ASSERT_NE(login_online(), 0);
    // Fill the ring with lines of the longest kind: twice their size is past
    // what one request can carry once compressed.
    const std::string pad(600, 'p');
    for (int i = 0; i < 1000; ++i) api_->dbg("pad", pad);
    settle();

    standin_.request_log("alice");
    ASSERT_TRUE(standin_.wait_for([](const standin::Record& r) { return r.log_puts.size() >= 1; }, Millis(5000)));
    const standin::LogPutRecord part1 = standin_.log_puts().at(0);
    ASSERT_TRUE(part1.hex_ok);
    EXPECT_GT(part1.log.size(), 300000u);
    EXPECT_LE(part1.log.size(), 400000u);
    // A call answered behind the log_put's answer: by then the ring is trimmed.
    api_->channel_query_num("room");
    expect_event("onChannelQueryUserNumResult");
    standin_.request_log("alice");
    ASSERT_TRUE(standin_.wait_for([](const standin::Record& r) { return r.log_puts.size() >= 2; }, Millis(5000)));
    const standin::LogPutRecord part2 = standin_.log_puts().at(1);
    ASSERT_TRUE(part2.hex_ok);
    // The second part begins with the last line of the first (kept by the trim) and goes on from there.
    const size_t last_start = part1.log.rfind('\n', part1.log.size() - 2) + 1;
    const std::string last_line = part1.log.substr(last_start);
    EXPECT_EQ(part2.log.compare(0, last_line.size(), last_line), 0) << last_line.substr(0, 60);
    EXPECT_GT(part2.log.size(), last_line.size());
}

}  // namespace
