// The message sends on a session whose line is made by hand: the requests they
// send, the events of each outcome, the size limit, the wire message id and the
// channel-message statistics.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk2/support/user_op_fixture.h"
#include "sdk2/zuvrosdk/message_id.h"

using namespace user_op_support;
using op_support::compact;
using testing_support::on_loop;

namespace {

struct SendCase {
    const char* op;    // the operation name of onError
    const char* call;  // the call name on the wire
    std::function<void(InterfaceLinkD&, const std::string& msg, const std::string& msgID)> send;
    const char* request;  // the arguments sent for msg "hi", as compact JSON
};

const std::vector<SendCase>& send_cases() {
    static const std::vector<SendCase> cases = {
        {"send_app_msg", "appmsg_send",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) { s.user_send_app_msg(m, id); },
         R"({"line":"L-9","msg":"hi"})"},
        {"send_instant_msg", "user_sendmsg",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) {
             s.user_send_instant_msg("bob", 7, m, id, "");
         },
         R"({"content":"hi","flag":"v1:E:2592000","line":"L-9","peer":"bob","t":"instant"})"},
        {"send_channel_msg", "channel_sendmsg",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) {
             s.user_send_channel_msg("room", m, id, 3, false);
         },
         R"({"line":"L-9","msg":"hi","name":"room"})"},
        {"send_push_msg", "push_sendmsg",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) { s.user_send_push_msg("bob", 7, m, id); },
         R"({"line":"L-9","msg":"hi","peer":"bob","peer_uid":7})"},
        {"send_chat_msg", "appmsg_send2",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) { s.user_send_chat_msg("bob", 7, m, id); },
         R"({"line":"L-9","msg":"hi"})"},
        {"send_dtmf_msg", "pstn_dtmf",
         [](InterfaceLinkD& s, const std::string& m, const std::string& id) { s.user_send_dtmf_msg(31, m, id); },
         R"({"cid":31,"dtmf":"hi","line":"L-9"})"},
    };
    return cases;
}

class SendTest : public UserOpTest {};

TEST_F(SendTest, EachSendMakesItsCallAndReportsTheHostsId) {
    online();
    for (const SendCase& c : send_cases()) {
        SCOPED_TRACE(c.op);
        const size_t before = queued_count();
        with([&c](InterfaceLinkD& s) { c.send(s, "hi", "m-1"); });
        ASSERT_EQ(queued_count(), before + 1);
        const QueuedCall call = last_call();
        EXPECT_EQ(call.name, c.call);
        EXPECT_EQ(compact(call.params), c.request);
        answer_ok(call.id, Json::Value(Json::objectValue));
        EXPECT_EQ(take_events(), (Events{"onMessageSendSuccess|m-1"}));
    }
}

TEST_F(SendTest, FailuresTimeOutsAndOddRepliesGiveTheirCodes) {
    online();
    enum class End { failed, unknown, malformed, timed_out };
    const struct {
        const char* what;
        End end;
        int send_code;
        int error_code;
        const char* reason;
    } outcomes[] = {
        {"failed", End::failed, 400, 1001, "busy"},
        {"unknown", End::unknown, 401, 1002, "odd"},
        {"malformed", End::malformed, 401, 1002, "wrong response json : 1"},
        {"time-out", End::timed_out, 401, 1002, "time out"},
    };
    for (const auto& o : outcomes) {
        for (const SendCase& c : send_cases()) {
            SCOPED_TRACE(std::string(o.what) + " " + c.op);
            with([&c](InterfaceLinkD& s) { c.send(s, "hi", "m-2"); });
            const int id = last_call().id;
            switch (o.end) {
                case End::failed: answer_failed(id, "busy"); break;
                case End::unknown: answer_call(id, R"({"result":"unknown","reason":"odd"})"); break;
                case End::malformed: answer_call(id, "not json"); break;
                case End::timed_out: time_out_call(id); break;
            }
            EXPECT_EQ(take_events(), (Events{"onMessageSendError|m-2|" + std::to_string(o.send_code),
                                       std::string("onError|") + c.op + "|" + std::to_string(o.error_code) + "|" +
                                           o.reason}));
        }
    }
}

TEST_F(SendTest, LoggedOutSendsNothing) {
    logged_out();
    for (const SendCase& c : send_cases()) {
        SCOPED_TRACE(c.op);
        with([&c](InterfaceLinkD& s) { c.send(s, "hi", "m-3"); });
        EXPECT_EQ(take_events(), (Events{"onMessageSendError|m-3|400", std::string("onError|") + c.op + "|1003|not login"}));
    }
    EXPECT_EQ(queued_count(), 0u);
}

TEST_F(SendTest, InstantAndChannelMessagesStopAbove16384Bytes) {
    online();
    for (const SendCase& c : send_cases()) {
        const bool limited = std::string(c.op) == "send_instant_msg" || std::string(c.op) == "send_channel_msg";
        SCOPED_TRACE(c.op);
        for (const size_t size : {size_t(0), size_t(16384), size_t(16385), size_t(40000)}) {
            SCOPED_TRACE(size);
            const size_t before = queued_count();
            const std::string msg(size, 'x');
            with([&c, &msg](InterfaceLinkD& s) { c.send(s, msg, "big"); });
            if (limited && size > 16384) {
                EXPECT_EQ(queued_count(), before);
                EXPECT_EQ(take_events(), (Events{"onMessageSendError|big|400", std::string("onError|") + c.op +
                                                                             "|1005|msg too large"}));
            } else {
                ASSERT_EQ(queued_count(), before + 1);
                EXPECT_NE(compact(last_call().params).find(msg), std::string::npos);  // whole, not cut
                EXPECT_EQ(take_events(), Events{});
            }
        }
    }
}

TEST_F(SendTest, InstantMessageIdTravelsOnlyWithOptionsOrTheSetting) {
    online();
    with([](InterfaceLinkD& s) {
        s.msg_counter = 7;
        s.user_send_instant_msg("bob", 1, "a", "host-1", "");  // no options, setting 0
        s.user_send_instant_msg("bob", 1, "b", "", R"({"k":1})");
        s.user_send_instant_msg("bob", 1, "c", "host-2", "opt");
    });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].params.isMember("messageID"));
    EXPECT_FALSE(calls[0].params.isMember("options"));
    // The options go out as the host's text, a JSON string.
    EXPECT_EQ(calls[1].params["options"], Json::Value(R"({"k":1})"));
    const std::string generated = calls[1].params["messageID"].asString();
    EXPECT_EQ(calls[2].params["messageID"], Json::Value("host-2"));
    // Only the generated id moved the counter, and it ends in the counter's 7.
    EXPECT_EQ(on_loop([this] { return session_->msg_counter; }), 8u);
    ASSERT_GE(generated.size(), 2u);
    EXPECT_EQ(generated.back(), '7');

    // The result events carry the host's (empty) id, never the generated one.
    answer_ok(calls[1].id);
    EXPECT_EQ(take_events(), (Events{"onMessageSendSuccess|"}));

    with([](InterfaceLinkD& s) {
        s.config_inst_msg_with_msgid = 1;
        s.user_send_instant_msg("bob", 1, "d", "", "");
        s.user_send_instant_msg("bob", 1, "e", "host-3", "");
    });
    const std::vector<QueuedCall> more = queued();
    ASSERT_EQ(more.size(), 4u);  // the answered call has gone
    EXPECT_TRUE(more[2].params["messageID"].isString());
    EXPECT_FALSE(more[2].params.isMember("options"));
    EXPECT_EQ(more[3].params["messageID"], Json::Value("host-3"));
    EXPECT_EQ(on_loop([this] { return session_->msg_counter; }), 9u);
}

TEST_F(SendTest, ChannelMessageIdAndForce) {
    online();
    with([](InterfaceLinkD& s) {
        s.user_send_channel_msg("room", "a", "", 0, false);  // setting 0: no id member
        s.config_channel_msgid = 1;
        s.msg_counter = 41;
        s.user_send_channel_msg("room", "b", "", 0, true);
        s.user_send_channel_msg("room", "c", "", 0, false);
        s.user_send_channel_msg("room", "d", "host-9", 0, false);
        s.user_send_instant_msg("bob", 1, "e", "", "o");  // the counter is shared
    });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_FALSE(calls[0].params.isMember("msgID"));
    EXPECT_FALSE(calls[0].params.isMember("force"));
    EXPECT_EQ(calls[1].params["force"], Json::Value(true));
    EXPECT_FALSE(calls[2].params.isMember("force"));
    const std::string b = calls[1].params["msgID"].asString();
    const std::string c = calls[2].params["msgID"].asString();
    EXPECT_EQ(b.substr(b.size() - 2), "41");
    EXPECT_EQ(c.substr(c.size() - 2), "42");
    EXPECT_NE(b, c);
    EXPECT_EQ(calls[3].params["msgID"], Json::Value("host-9"));
    const std::string e = calls[4].params["messageID"].asString();
    EXPECT_EQ(e.substr(e.size() - 2), "43");
    EXPECT_EQ(on_loop([this] { return session_->msg_counter; }), 44u);
}

TEST_F(SendTest, GeneratedIdsJoinTimeAndCounterParts) {
    EXPECT_EQ(zuvro_sdk::make_message_id(45, 7), "457");
    EXPECT_EQ(zuvro_sdk::make_message_id(1234567891ull, 1000005u), "5678915");
    EXPECT_EQ(zuvro_sdk::make_message_id(1000000, 0), "00");
    uint32_t counter = 0xFFFFFFFFu;
    EXPECT_EQ(zuvro_sdk::wire_message_id("", 12, counter), "12" + std::to_string(0xFFFFFFFFu % 1000000));
    EXPECT_EQ(counter, 0u);  // wrapped
    EXPECT_EQ(zuvro_sdk::wire_message_id("mine", 12, counter), "mine");
    EXPECT_EQ(counter, 0u);
}

TEST_F(SendTest, ChannelStatisticsCountSendsResultsAndTheirTimes) {
    logged_out();
    with([](InterfaceLinkD& s) { s.user_send_channel_msg("room", "a", "1", 0, false); });
    take_events();
    const auto stats = [this] {
        return on_loop([this] {
            const InterfaceLinkD& s = *session_;
            return std::vector<uint64_t>{static_cast<uint64_t>(s.chrp_sends), static_cast<uint64_t>(s.chrp_successes),
                                         static_cast<uint64_t>(s.chrp_failures), s.chrp_window_start};
        });
    };
    // Refused by the state check: still a send, neither success nor failure.
    std::vector<uint64_t> now = stats();
    EXPECT_EQ(now[0], 1u);
    EXPECT_EQ(now[1], 0u);
    EXPECT_EQ(now[2], 0u);
    EXPECT_NE(now[3], 0u);

    online();
    with([](InterfaceLinkD& s) {
        s.user_send_channel_msg("room", "b", "2", 0, false);
        s.user_send_channel_msg("room", std::string(16385, 'x'), "3", 0, false);  // too large: a send
        s.user_send_channel_msg("room", "c", "4", 0, false);
        s.user_send_instant_msg("bob", 1, "not counted", "5", "");
    });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 3u);
    with([](InterfaceLinkD&) { base::clock_shift_for_tests(250); });
    answer_ok(calls[0].id);
    answer_failed(calls[1].id, "no");
    now = stats();
    EXPECT_EQ(now[0], 4u);
    EXPECT_EQ(now[1], 1u);
    EXPECT_EQ(now[2], 1u);
    const auto sums = on_loop([this] { return std::make_pair(session_->chrp_success_ms, session_->chrp_failure_ms); });
    EXPECT_GE(sums.first, 250u);
    EXPECT_LT(sums.first, 5000u);
    EXPECT_GE(sums.second, 250u);

    // After the tick's reset, a result opens the next window.
    with([](InterfaceLinkD& s) {
        s.user_send_channel_msg("room", "d", "6", 0, false);
        s.chrp_sends = s.chrp_successes = s.chrp_failures = 0;
        s.chrp_window_start = 0;
    });
    time_out_call(last_call().id);
    now = stats();
    EXPECT_EQ(now[0], 0u);
    EXPECT_EQ(now[2], 1u);
    EXPECT_NE(now[3], 0u);
}

TEST_F(SendTest, LogLinesShowTheFirst100BytesOfTheMessage) {
    online();
    const std::string msg = std::string(100, 'a') + "TAIL";
    with([&msg](InterfaceLinkD& s) {
        s.user_send_app_msg(msg, "i1");
        s.user_send_instant_msg("bob", 7, msg, "i2", "");
        s.user_send_channel_msg("room", msg, "i3", 5, false);
        s.user_send_push_msg("bob", 8, msg, "i4");
        s.user_send_chat_msg("bob", 9, msg, "i5");
        s.user_send_dtmf_msg(10, msg, "i6");
    });
    const std::string cut(100, 'a');
    const std::string usr = "usr            ";  // the tag, padded to 15
    EXPECT_EQ(logged("user_send_"),
              (Events{usr + " user_send_app_msg msg=\"" + cut + "\" msgID=\"i1\"",
                     usr + " user_send_instant_msg account=\"bob\" uid=7 msg=\"" + cut + "\" msgID=\"i2\"",
                     usr + " user_send_channel_msg channelID=\"room\" msg=\"" + cut + "\" msgID=\"i3\" type=5",
                     usr + " user_send_push_msg account=\"bob\" uid=8 msg=\"" + cut + "\" msgID=\"i4\"",
                     usr + " user_send_chat_msg account=\"bob\" uid=9 msg=\"" + cut + "\" msgID=\"i5\"",
                     usr + " user_send_dtmf_msg uid=10 msg=\"" + cut + "\" msgID=\"i6\""}));
}

}  // namespace
