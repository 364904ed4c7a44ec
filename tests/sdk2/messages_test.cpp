// Message processing on a session without a line: msg_proc's type table, the
// message-id cache and the fetch. Calls stay queued (no line is ready), so
// tests read their arguments there and answer them by hand.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "common/log_capture.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "mynetlib/timer.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/messages.h"
#include "sdk2/zuvrosdk/session.h"

using testing_support::on_loop;
using zuvro_sdk::ApiCall;
using zuvro_sdk::InterfaceLinkD;
using zuvro_sdk::json_write_compact;
using zuvro_sdk::MsgIdCache;

namespace {

using Events = std::vector<std::string>;

// Every event a message can raise, as "name|arg|arg...".
class MessageEvents : public zuvro_sdk::ICallBack {
public:
    void onChannelUserJoined(std::string a, uint32_t u) override { add({"onChannelUserJoined", a, n(u)}); }
    void onChannelUserLeaved(std::string a, uint32_t u) override { add({"onChannelUserLeaved", a, n(u)}); }
    void onChannelAttrUpdated(std::string c, std::string k, std::string v, std::string t) override {
        add({"onChannelAttrUpdated", c, k, v, t});
    }
    void onInviteReceived(std::string c, std::string a, uint32_t u, std::string x) override {
        add({"onInviteReceived", c, a, n(u), x});
    }
    void onInviteReceivedByPeer(std::string c, std::string a, uint32_t u) override {
        add({"onInviteReceivedByPeer", c, a, n(u)});
    }
    void onInviteAcceptedByPeer(std::string c, std::string a, uint32_t u, std::string x) override {
        add({"onInviteAcceptedByPeer", c, a, n(u), x});
    }
    void onInviteRefusedByPeer(std::string c, std::string a, uint32_t u, std::string x) override {
        add({"onInviteRefusedByPeer", c, a, n(u), x});
    }
    void onInviteFailed(std::string c, std::string a, uint32_t u, int e, std::string x) override {
        add({"onInviteFailed", c, a, n(u), std::to_string(e), x});
    }
    void onInviteEndByPeer(std::string c, std::string a, uint32_t u, std::string x) override {
        add({"onInviteEndByPeer", c, a, n(u), x});
    }
    void onInviteMsg(std::string c, std::string a, uint32_t u, std::string t, std::string d, std::string x) override {
        add({"onInviteMsg", c, a, n(u), t, d, x});
    }
    void onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) override {
        add({"onMessageSendProgress", a, m, t, i});
    }
    void onMessageAppReceived(std::string m) override { add({"onMessageAppReceived", m}); }
    void onMessageInstantReceive(std::string a, uint32_t u, std::string m) override {
        add({"onMessageInstantReceive", a, n(u), m});
    }
    void onMessageChannelReceive(std::string c, std::string a, uint32_t u, std::string m) override {
        add({"onMessageChannelReceive", c, a, n(u), m});
    }
    void onMsg(std::string f, std::string t, std::string m) override { add({"onMsg", f, t, m}); }

    Events take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Events out;
        out.swap(events_);
        return out;
    }

private:
    static std::string n(uint32_t v) { return std::to_string(v); }
    void add(const std::vector<std::string>& parts) {
        std::string text;
        for (size_t i = 0; i < parts.size(); ++i) text += (i ? "|" : "") + parts[i];
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(text);
    }
    std::mutex mutex_;
    Events events_;
};

// The queued calls as "name params".
std::vector<std::string> queued(const InterfaceLinkD& s) {
    std::vector<std::string> out;
    for (const auto& call : s.call_manager.pending()) out.push_back(call->name + " " + json_write_compact(call->params));
    return out;
}

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        session_ = testing_support::new_session_on_loop(&events_);
        with([](InterfaceLinkD& s) {
            // No ticks: the tests call what the tick would.
            s.session_tick->stop();
            s.set_line_id("L1");
            s.account = "me";
        });
    }
    void TearDown() override {
        testing_support::retire_session_on_loop(session_);
    }

    template <typename Fn>
    auto with(Fn fn) -> decltype(fn(std::declval<InterfaceLinkD&>())) {
        return on_loop([this, fn]() { return fn(*session_); });
    }

    // Answers the oldest queued call of that name with a reply body; false
    // when none is queued.
    static bool answer(InterfaceLinkD& s, const std::string& name, const std::string& body) {
        for (const auto& call : s.call_manager.pending()) {
            if (call->name == name) {
                const std::shared_ptr<ApiCall> kept = call;
                s.call_manager.complete_call(kept, 2, "", 0, "", body);
                return true;
            }
        }
        return false;
    }

    // Makes a logged-in line the session's current one, the session logged in
    // on it: only that line's texts count as the server's.
    static std::shared_ptr<InterfaceLinkD::ConnInfo> online_line(InterfaceLinkD& s) {
        auto line = std::make_shared<InterfaceLinkD::ConnInfo>();
        line->session = &s;
        line->attempt_seq = s.attempt_seq;
        line->line_state = zuvro_sdk::LineState::logged_in;
        s.set_login_state(2);
        s.stage = "conn";
        s.current_line = line;
        return line;
    }

    // A "user_getmsg" result body with the ids from..to (inclusive).
    static std::string getmsg_body(uint32_t ver_clear, uint32_t from, uint32_t to) {
        Json::Value r(Json::objectValue);
        r["result"] = "ok";
        r["ver_clear"] = ver_clear;
        Json::Value msgs(Json::arrayValue);
        for (uint32_t id = from; id <= to && from != 0; ++id) {
            Json::Value e(Json::arrayValue);
            e.append(id);
            e.append("msg bob a b appmsg m" + std::to_string(id));
            msgs.append(e);
        }
        r["msgs"] = msgs;
        return json_write_compact(r);
    }

    MessageEvents events_;
    InterfaceLinkD* session_ = nullptr;
};

// ---- the type table -----------------------------------------------------------

TEST_F(MessagesTest, EachTypeRaisesItsEventsAndMalformedContentsRaiseNothing) {
    struct Case {
        std::string envelope;
        Events events;
        std::vector<std::string> calls;  // queued afterwards
    };
    const std::string invite = R"({"channel":"c1","peer":"bob","extra":"{\"k\":1}","peeruid":9})";
    const std::vector<Case> cases = {
        {"msg bob a b appmsg hello world", {"onMessageAppReceived|hello world"}, {}},
        {"msg bob a b instant hi there", {"onMessageInstantReceive|bob|0|hi there"}, {}},
        {"msg me a b instant from myself", {}, {}},  // the own account's message
        {R"(msg x a b pstn_ring {"channelName":"c","destNum":"+1","uid":4})", {"onInviteReceivedByPeer|c|+1|4"}, {}},
        {R"(msg x a b pstn_answer {"channelName":"c","destNum":"+1","uid":4})",
         {"onInviteAcceptedByPeer|c|+1|4|"}, {}},
        {R"(msg x a b pstn_bye {"destNum":"+1"})", {"onInviteEndByPeer||+1|0|"}, {}},
        {"msg bob a b voip_invite " + invite,
         {"onInviteReceived|c1|bob|9|{\"k\":1}"},
         {R"(voip_invite_ack {"channelName":"c1","extra":"","line":"L1","peer":"bob"})"}},
        {"msg bob a b voip_invite_ack " + invite, {"onInviteReceivedByPeer|c1|bob|9"}, {}},
        {"msg bob a b voip_invite_accept " + invite, {"onInviteAcceptedByPeer|c1|bob|9|{\"k\":1}"}, {}},
        {"msg bob a b voip_invite_refuse " + invite, {"onInviteRefusedByPeer|c1|bob|9|{\"k\":1}"}, {}},
        // Failed: ecode 700, the extra unchanged (no reason).
        {"msg bob a b voip_invite_failed " + invite, {"onInviteFailed|c1|bob|9|700|{\"k\":1}"}, {}},
        {"msg bob a b voip_invite_bye " + invite, {"onInviteEndByPeer|c1|bob|9|{\"k\":1}"}, {}},
        {R"(msg bob a b voip_invite_msg {"channel":"c","peer":"bob","peeruid":1,"extra":"{\"msgtype\":\"t\",\"msgdata\":\"d\"}"})",
         {R"(onInviteMsg|c|bob|1|t|d|{"msgtype":"t","msgdata":"d"})"}, {}},
        {R"(msg x a b channel_user_join {"account":"bob","uid":5})", {"onChannelUserJoined|bob|5"}, {}},
        {R"(msg x a b channel_user_join {"account":"me","uid":5})", {}, {}},  // the own arrival
        {R"(msg x a b channel_user_leave {"account":"me","uid":5})", {"onChannelUserLeaved|me|5"}, {}},
        {R"(msg x a b channel_msg {"channel":"c","account":"bob","uid":5,"msg":"yo yo"})",
         {"onMessageChannelReceive|c|bob|5|yo yo"}, {}},
        {R"(msg x a b channel_attr_update {"channel":"c","name":"n","value":"v","type":"update"})",
         {"onChannelAttrUpdated|c|n|v|update"}, {}},
        {R"(msg x a b channel_attr_update {"channel":"c","name":"n","value":"v","type":"set"})", {}, {}},
        {R"(msg bob a b msg_progress {"messageID":"m1","type":"read","info":"i"})",
         {"onMessageSendProgress|bob|m1|read|i"}, {}},
        {R"(msg-v2 bob a b appmsg x v2 text)", {"onMessageAppReceived|v2 text"}, {}},
        {R"(msg-v3 id1 bob a b instant x v3 text)", {"onMessageInstantReceive|bob|0|v3 text"}, {}},
        // Unknown types, inexact names and empty messages raise nothing.
        {"msg bob a b something {}", {}, {}},
        {"msg bob a b Instant hi", {}, {}},
        {"msg bob a b voip_other " + invite, {}, {}},
        {"msg bob a b instant", {}, {}},
        {"garbage", {}, {}},
        {"", {}, {}},
        // Malformed JSON contents.
        {"msg x a b channel_msg not json", {}, {}},
        {"msg x a b channel_msg [1]", {}, {}},
        {"msg x a b pstn_ring 7", {}, {}},
        {R"(msg bob a b voip_invite {"channel":"c1","peer":"bob","peeruid":9})", {}, {}},  // no extra: no ack either
        {R"(msg bob a b voip_invite_bye {"channel":"c1","peer":"bob","extra":""})", {}, {}},
        // Members of the wrong type read as empty or 0.
        {R"(msg x a b channel_msg {"channel":1,"account":"bob","uid":"5","msg":["m"]})",
         {"onMessageChannelReceive||bob|0|"}, {}},
        {R"(msg x a b channel_user_join {"account":"bob","uid":-3})", {"onChannelUserJoined|bob|0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope);
        const std::vector<std::string> calls = with([&](InterfaceLinkD& s) {
            s.call_manager.fail_all_calls();
            EXPECT_EQ(s.parse_line_message(c.envelope, true), nullptr);
            return queued(s);
        });
        EXPECT_EQ(events_.take(), c.events);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(MessagesTest, TheProcessingLineShowsTheFirst100CharactersOfTheContent) {
    testing_support::capture_logs();
    const std::string content(300, 'x');
    with([&](InterfaceLinkD& s) { s.parse_line_message("msg bob a b appmsg " + content, true); });
    with([&](InterfaceLinkD& s) { s.parse_line_message("msg bob a b", true); });
    const std::vector<std::string> lines = testing_support::lines_with(" : msg.proc ");
    testing_support::stop_capturing_logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" : msg.proc bob appmsg " + content.substr(0, 100)), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(content.substr(0, 101)), std::string::npos);
    // An empty message still logs its (empty) fields.
    EXPECT_NE(lines[1].find(" : msg.proc   "), std::string::npos) << lines[1];
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|" + content}));
}

TEST_F(MessagesTest, ACommandReportSendsTheKeptLogAsHex) {
    testing_support::clear_ring();
    log_write(LOG_NORMAL, LOG_MODULE, "marker line for the report");
    const std::vector<std::string> calls = with([](InterfaceLinkD& s) {
        s.parse_line_message("msg server a b cmd_report {}", true);
        return queued(s);
    });
    EXPECT_TRUE(events_.take().empty());
    ASSERT_EQ(calls.size(), 1u);
    Json::Value params;
    ASSERT_TRUE(zuvro_sdk::json_parse(calls[0].substr(std::string("log_put ").size()), params)) << calls[0];
    EXPECT_EQ(params["line"].asString(), "L1");
    const std::string hex = params["log"].asString();
    ASSERT_EQ(hex.size() % 2, 0u);
    std::string dump;
    for (size_t i = 0; i < hex.size(); i += 2) dump += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(hex_encode(dump), hex);  // upper-case digits
    EXPECT_NE(dump.find(" marker line for the report\n"), std::string::npos) << dump;
}

TEST_F(MessagesTest, InServerModeEveryMessageGoesToOnMsgAndACommandReportStillSendsTheLog) {
    with([](InterfaceLinkD& s) { s.user_dbg("mode", "sdkserver"); });
    const std::vector<std::string> calls = with([](InterfaceLinkD& s) {
        s.parse_line_message("msg bob a b instant hi there", true);
        s.parse_line_message("msg me a b instant own", true);
        s.parse_line_message(R"(msg bob a b voip_invite {"channel":"c","peer":"p","extra":"","peeruid":1})", true);
        s.parse_line_message("msg srv a b cmd_report {}", true);
        s.parse_line_message("msg bob a", true);
        std::vector<std::string> names;
        for (const auto& call : s.call_manager.pending()) names.push_back(call->name);
        return names;
    });
    EXPECT_EQ(events_.take(), (Events{"onMsg|bob|instant|hi there", "onMsg|me|instant|own",
                                      R"(onMsg|bob|voip_invite|{"channel":"c","peer":"p","extra":"","peeruid":1})",
                                      "onMsg|srv|cmd_report|{}", "onMsg|||"}));
    // No invitation acknowledgement in server mode; the log still goes.
    EXPECT_EQ(calls, (std::vector<std::string>{"log_put"}));
}

TEST_F(MessagesTest, AMessageKeptForTheCallerIsNotProcessed) {
    const std::string fields = with([](InterfaceLinkD& s) {
        const std::unique_ptr<zuvro_sdk::LineMessage> m = s.parse_line_message("msg-v3 id9 bob a b appmsg x hi", false);
        return m->msgid + "|" + m->sender + "|" + m->type + "|" + m->content;
    });
    EXPECT_EQ(fields, "id9|bob|appmsg|hi");
    EXPECT_TRUE(events_.take().empty());
    with([](InterfaceLinkD& s) { s.msg_proc(nullptr); });
    EXPECT_TRUE(events_.take().empty());
}

// ---- the message-id cache ------------------------------------------------------

TEST(MsgIdCacheTest, AnIdIsSeenUntilTheCacheTimeAfterItsLastArrival) {
    testing_support::capture_logs();
    MsgIdCache cache;
    const uint64_t t0 = now_ms();
    EXPECT_FALSE(cache.check_and_add("a"));
    EXPECT_TRUE(cache.check_and_add("a"));
    EXPECT_FALSE(cache.check_and_add("b"));
    // An empty id is never cached.
    EXPECT_FALSE(cache.check_and_add(""));
    EXPECT_FALSE(cache.check_and_add(""));
    EXPECT_EQ(cache.ids(), 2u);
    EXPECT_EQ(cache.entries(), 3u);

    // Younger than the cache time: nothing goes.
    cache.expire_at(t0 + 1000, 120000);
    EXPECT_EQ(cache.entries(), 3u);
    // Past it: every arrival goes, and with its last one the id.
    cache.expire_at(t0 + 1000000, 120000);
    EXPECT_EQ(cache.ids(), 0u);
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_FALSE(cache.seen("a"));
    EXPECT_FALSE(cache.check_and_add("a"));
    const std::vector<std::string> deleted = testing_support::lines_with(" : del msgid ");
    testing_support::stop_capturing_logs();
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_NE(deleted[0].find(" : del msgid a"), std::string::npos) << deleted[0];
    EXPECT_NE(deleted[1].find(" : del msgid b"), std::string::npos) << deleted[1];
}

TEST_F(MessagesTest, TheCacheForgetsIdsAfterTheSessionsCacheTime) {
    // One id arrives twice, 10 s apart; it is seen until 120 s after the second.
    with([](InterfaceLinkD& s) {
        EXPECT_FALSE(s.msgid_cache.check_and_add("m1"));
        base::clock_shift_for_tests(10000);
        EXPECT_TRUE(s.msgid_cache.check_and_add("m1"));
        base::clock_shift_for_tests(115000);  // 125 s after the first, 115 s after the second
        s.msgid_cache.expire(s);
        EXPECT_TRUE(s.msgid_cache.seen("m1"));
        EXPECT_EQ(s.msgid_cache.entries(), 1u);
        base::clock_shift_for_tests(6000);
        s.msgid_cache.expire(s);
        EXPECT_FALSE(s.msgid_cache.seen("m1"));
        EXPECT_EQ(s.msgid_cache.entries(), 0u);
        // A shorter cache time from the log-in reply.
        s.config_msgid_cache_time = 50;
        EXPECT_FALSE(s.msgid_cache.check_and_add("m2"));
        base::clock_shift_for_tests(60);
        s.msgid_cache.expire(s);
        EXPECT_FALSE(s.msgid_cache.seen("m2"));
    });
}

// The cache holds at most its number of arrivals and bytes of ids: a full cache
// forgets its oldest arrivals first, never the newest.
TEST(MsgIdCacheTest, AFullCacheMakesRoomByItsOldestArrivals) {
    MsgIdCache cache;
    for (size_t i = 0; i < MsgIdCache::kMaxEntries + 10; ++i) cache.check_and_add("id" + std::to_string(i));
    EXPECT_EQ(cache.entries(), MsgIdCache::kMaxEntries);
    EXPECT_EQ(cache.ids(), MsgIdCache::kMaxEntries);
    EXPECT_FALSE(cache.seen("id9"));
    EXPECT_TRUE(cache.seen("id10"));
    EXPECT_TRUE(cache.check_and_add("id" + std::to_string(MsgIdCache::kMaxEntries + 9)));

    MsgIdCache by_bytes;
    const std::string big(100000, 'x');
    for (int i = 0; i < 100; ++i) by_bytes.check_and_add(std::to_string(i) + big);
    EXPECT_LE(by_bytes.bytes(), MsgIdCache::kMaxBytes);
    EXPECT_LT(by_bytes.entries(), 50u);
    EXPECT_TRUE(by_bytes.seen("99" + big));
    EXPECT_FALSE(by_bytes.seen("0" + big));
    by_bytes.clear();
    EXPECT_EQ(by_bytes.bytes(), 0u);
    EXPECT_EQ(by_bytes.ids(), 0u);
}

// Notices by id through the server texts, with the cache expired as the
// session tick does it.
TEST_F(MessagesTest, ByIdNoticesAreTakenOnceWithinTheCacheTimeAndAgainAfterIt) {
    with([](InterfaceLinkD& s) {
        s.config_msg_set = 1;  // the ids are kept for the fetch by id
        const auto line = online_line(s);
        const auto notice = [&](const std::string& text) { s.on_line_text(s.attempt_seq, nullptr, line, text); };
        notice("notify recvmsg_by_msgid msg-v3 m1 bob a b appmsg x first");
        EXPECT_EQ(s.received_ids.ids(), (std::set<std::string>{"m1"}));
        const uint64_t armed = s.fetch_deadline;
        EXPECT_NE(armed, 0u);
        base::clock_shift_for_tests(100);
        notice("notify recvmsg_by_msgid msg-v3 m1 bob a b appmsg x again");
        EXPECT_EQ(s.fetch_deadline, armed);  // armed once, not moved
        base::clock_shift_for_tests(119000);
        s.msgid_cache.expire(s);
        notice("notify recvmsg_by_msgid msg-v3 m1 bob a b appmsg x within");
        // 130 s after the last arrival (default cache time 120 s).
        base::clock_shift_for_tests(130000);
        s.msgid_cache.expire(s);
        notice("notify recvmsg_by_msgid msg-v3 m1 bob a b appmsg x after");
        // Plain envelopes carry no id: never seen.
        notice("notify recvmsg_by_msgid msg bob a b appmsg plain");
        notice("notify recvmsg_by_msgid msg bob a b appmsg plain");
        EXPECT_TRUE(s.call_manager.pending().empty());
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|first", "onMessageAppReceived|after",
                                      "onMessageAppReceived|plain", "onMessageAppReceived|plain"}));
}

// ---- the fetch -----------------------------------------------------------------

TEST_F(MessagesTest, AFetchAskedForWhileOneRunsIsRememberedOnce) {
    with([](InterfaceLinkD& s) {
        s.last_msgid = 4;
        s.fetch_deadline = 123;
        s.request_fetch();
        EXPECT_TRUE(s.fetch_running);
        EXPECT_EQ(s.fetch_deadline, 0u);
        EXPECT_EQ(queued(s), (std::vector<std::string>{R"(user_getmsg {"line":"L1","max":30,"ver_clear":4})"}));
        s.request_fetch();
        s.request_fetch();
        EXPECT_TRUE(s.fetch_pending);
        EXPECT_EQ(s.call_manager.pending().size(), 1u);
        // The result ends the running fetch; the pending one waits for the tick.
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(4, 0, 0)));
        EXPECT_FALSE(s.fetch_running);
        EXPECT_TRUE(s.fetch_pending);
        EXPECT_TRUE(s.call_manager.pending().empty());
        s.request_fetch();
        EXPECT_FALSE(s.fetch_pending);
        EXPECT_EQ(s.call_manager.pending().size(), 1u);
    });
}

TEST_F(MessagesTest, TheDeadlineIsArmedOnceAndNotMoved) {
    with([](InterfaceLinkD& s) {
        s.fetch_deadline = 0;
        const uint64_t before = now_ms();
        s.arm_fetch_deadline();
        const uint64_t armed = s.fetch_deadline;
        EXPECT_GE(armed, before + 500);
        EXPECT_LE(armed, now_ms() + 500);
        base::clock_shift_for_tests(100);
        s.arm_fetch_deadline();
        EXPECT_EQ(s.fetch_deadline, armed);
    });
}

TEST_F(MessagesTest, AGetmsgResultTakesItsMessagesAndAsksAgainByTheMoreRule) {
    struct Case {
        const char* what;
        uint32_t newest;
        uint32_t count;  // messages 1..count
        bool fetch_again;
        bool armed;
    };
    const std::vector<Case> cases = {
        {"a full batch", 0, 30, true, false},
        {"29 and nothing announced beyond", 29, 29, false, true},
        {"29 with an announced gap", 40, 29, true, false},
        {"none", 0, 0, false, false},
        // Nothing more to give: no fetch at once, whatever was announced.
        {"none below an announced id", 40, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        with([&](InterfaceLinkD& s) {
            s.call_manager.fail_all_calls();
            s.fetch_running = false;
            s.fetch_deadline = 0;
            s.last_msgid = 0;
            s.cleared_msgid = 0;
            s.newest_msgid = c.newest;
            s.last_activity_time = 0;
            s.fetch_messages();
            ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(0, c.count ? 1 : 0, c.count)));
            EXPECT_EQ(s.last_msgid, c.count);
            EXPECT_EQ(s.cleared_msgid, 0u);
            EXPECT_NE(s.last_activity_time, 0u);
            EXPECT_NE(s.last_fetch_time, 0u);
            EXPECT_EQ(s.fetch_running, c.fetch_again);
            EXPECT_EQ(s.fetch_deadline != 0, c.armed);
            if (c.fetch_again) {
                EXPECT_EQ(queued(s), (std::vector<std::string>{"user_getmsg {\"line\":\"L1\",\"max\":30,\"ver_clear\":" +
                                                               std::to_string(c.count) + "}"}));
            } else {
                EXPECT_TRUE(s.call_manager.pending().empty());
            }
        });
        const Events events = events_.take();
        ASSERT_EQ(events.size(), c.count);
        for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(events[i], "onMessageAppReceived|m" + std::to_string(i + 1));
    }
}

TEST_F(MessagesTest, AGetmsgResultSetsTheIdsFromVerClearAndSkipsMalformedElements) {
    with([](InterfaceLinkD& s) {
        s.last_msgid = 3;
        s.fetch_messages();
        ASSERT_TRUE(answer(s, "user_getmsg",
                           R"({"result":"ok","ver_clear":7,"msgs":[[9,"msg a b c appmsg nine"],["x",1],[8,"msg a b c appmsg eight"]]})"));
        EXPECT_EQ(s.cleared_msgid, 7u);
        // No order check beyond the last id: 9 is taken over the gap, and 8,
        // now at or below the last id taken, is not handed on.
        EXPECT_EQ(s.last_msgid, 9u);
        EXPECT_FALSE(s.fetch_running);
        EXPECT_NE(s.fetch_deadline, 0u);

        // Without a readable ver_clear the ids stay.
        s.fetch_messages();
        ASSERT_TRUE(answer(s, "user_getmsg", R"({"result":"ok","ver_clear":"9","msgs":"none"})"));
        EXPECT_EQ(s.cleared_msgid, 7u);
        EXPECT_EQ(s.last_msgid, 9u);
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|nine"}));
}

// ... and asks for the acknowledgement again after the usual delay, since what
// it should have acknowledged still waits.
TEST_F(MessagesTest, AFailedOrTimedOutFetchOnlyEndsTheFetch) {
    for (const std::string& body : {std::string(R"({"result":"failed","reason":"busy"})"),
                                    std::string(R"({"result":"unknown","reason":"?"})"), std::string("not json")}) {
        SCOPED_TRACE(body);
        with([&](InterfaceLinkD& s) {
            s.config_msg_set = 1;
            s.received_ids.clear();
            s.received_ids.add("a");
            s.last_activity_time = 0;
            s.last_fetch_time = 0;
            s.fetch_messages();
            ASSERT_TRUE(answer(s, "user_getmsg2", body));
            EXPECT_FALSE(s.fetch_running);
            EXPECT_NE(s.last_fetch_time, 0u);
            EXPECT_EQ(s.last_activity_time, 0u);
            EXPECT_EQ(s.received_ids.ids(), (std::set<std::string>{"a"}));
            EXPECT_NE(s.fetch_deadline, 0u);
            EXPECT_TRUE(s.call_manager.pending().empty());
        });
    }
    // A time-out, counted from queuing.
    with([](InterfaceLinkD& s) {
        s.config_msg_set = 0;
        s.last_msgid = 2;
        s.fetch_messages();
        base::clock_shift_for_tests(10001);
        s.call_manager.expire_calls();
        EXPECT_FALSE(s.fetch_running);
        EXPECT_EQ(s.last_msgid, 2u);
        EXPECT_NE(s.fetch_deadline, 0u);  // 2 still waits for its acknowledgement
        // With nothing waiting, a failure arms nothing.
        s.cleared_msgid = 2;
        s.fetch_messages();
        ASSERT_TRUE(answer(s, "user_getmsg", R"({"result":"failed","reason":"busy"})"));
        EXPECT_EQ(s.fetch_deadline, 0u);
    });
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(MessagesTest, Getmsg2AcknowledgesTheReceivedIdsAndTakesEachIdOnce) {
    with([](InterfaceLinkD& s) {
        s.config_msg_set = 1;
        s.fetch_messages();
        // Nothing received yet: null.
        EXPECT_EQ(queued(s), (std::vector<std::string>{R"(user_getmsg2 {"clear_msgs":null,"line":"L1","max":30})"}));
        // "m1" came by a notice meanwhile.
        s.received_ids.add("m1");
        EXPECT_FALSE(s.msgid_cache.check_and_add("m1"));
        ASSERT_TRUE(answer(s, "user_getmsg2",
                           R"({"result":"ok","msgs":["msg-v3 m1 bob a b appmsg x one","msg-v3 m2 bob a b appmsg x two",7,)"
                           R"("msg-v3 m2 bob a b appmsg x two again","msg bob a b appmsg no id"]})"));
        // The ids of this result, the empty one of the plain envelope included.
        EXPECT_EQ(s.received_ids.ids(), (std::set<std::string>{"", "m1", "m2"}));
        EXPECT_FALSE(s.fetch_running);
        EXPECT_NE(s.fetch_deadline, 0u);
        EXPECT_NE(s.last_activity_time, 0u);
        // The next fetch acknowledges them, in ascending order.
        s.fetch_messages();
        EXPECT_EQ(queued(s), (std::vector<std::string>{R"(user_getmsg2 {"clear_msgs":["","m1","m2"],"line":"L1","max":30})"}));
        EXPECT_EQ(s.fetch_deadline, 0u);
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|two", "onMessageAppReceived|no id"}));
}

TEST_F(MessagesTest, AFullGetmsg2BatchAsksAgainAtOnce) {
    with([](InterfaceLinkD& s) {
        s.config_msg_set = 1;
        s.fetch_messages();
        Json::Value r(Json::objectValue);
        r["result"] = "ok";
        for (int i = 0; i < 30; ++i) r["msgs"].append("msg-v3 id" + std::to_string(i) + " bob a b appmsg x " + std::to_string(i));
        ASSERT_TRUE(answer(s, "user_getmsg2", json_write_compact(r)));
        EXPECT_TRUE(s.fetch_running);
        EXPECT_EQ(s.received_ids.size(), 30u);
        ASSERT_EQ(s.call_manager.pending().size(), 1u);
        EXPECT_EQ(s.call_manager.pending().front()->params["clear_msgs"].size(), 30u);
    });
    EXPECT_EQ(events_.take().size(), 30u);
}

// Only the fetch by id acknowledges ids: with the fetch by order nothing would
// ever clear them, so none are kept; the cache still takes each id once.
TEST_F(MessagesTest, ByIdNoticesKeepNoIdsWithoutTheFetchById) {
    with([](InterfaceLinkD& s) {
        const auto line = online_line(s);
        s.config_msg_set = 0;
        for (int i = 0; i < 3; ++i) s.on_line_text(s.attempt_seq, nullptr, line, "notify recvmsg_by_msgid msg-v3 m1 bob a b appmsg x one");
        EXPECT_TRUE(s.received_ids.empty());
        EXPECT_NE(s.fetch_deadline, 0u);
        s.current_line.reset();
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|one"}));
}

// A long list of ids goes out a batch at a time, each call small enough to be
// framed; a result clears only what its call carried, and asks for the next
// batch at once while a whole one waits.
TEST_F(MessagesTest, Getmsg2AcknowledgesALongListBatchByBatch) {
    with([](InterfaceLinkD& s) {
        s.config_msg_set = 1;
        for (int i = 0; i < 2500; ++i) s.received_ids.add("id" + std::to_string(10000 + i));
        s.fetch_messages();
        ASSERT_EQ(s.call_manager.pending().size(), 1u);
        const Json::Value first = s.call_manager.pending().front()->params["clear_msgs"];
        ASSERT_EQ(first.size(), 1000u);
        EXPECT_EQ(first[0].asString(), "id10000");
        EXPECT_EQ(first[999].asString(), "id10999");
        // Taken while the call is in flight: not acknowledged by it.
        s.received_ids.add("id00000");
        ASSERT_TRUE(answer(s, "user_getmsg2", R"({"result":"ok","msgs":[]})"));
        EXPECT_EQ(s.received_ids.size(), 1501u);
        EXPECT_TRUE(s.received_ids.ids().count("id00000"));
        EXPECT_FALSE(s.received_ids.ids().count("id10999"));
        // A whole batch still waits: the next call follows at once.
        ASSERT_EQ(s.call_manager.pending().size(), 1u);
        EXPECT_EQ(s.call_manager.pending().front()->params["clear_msgs"].size(), 1000u);
        ASSERT_TRUE(answer(s, "user_getmsg2", R"({"result":"ok","msgs":[]})"));
        // 501 left: less than a batch, acknowledged after the usual delay.
        EXPECT_EQ(s.received_ids.size(), 501u);
        EXPECT_TRUE(s.call_manager.pending().empty());
        EXPECT_FALSE(s.fetch_running);
        EXPECT_NE(s.fetch_deadline, 0u);
        s.fetch_messages();
        EXPECT_EQ(s.call_manager.pending().front()->params["clear_msgs"].size(), 501u);
        ASSERT_TRUE(answer(s, "user_getmsg2", R"({"result":"ok","msgs":[]})"));
        EXPECT_TRUE(s.received_ids.empty());
        EXPECT_EQ(s.fetch_deadline, 0u);
    });
}

// Notices taken in order while a fetch is in flight move the last id past what
// the fetch acknowledged: its result neither moves the last id back nor hands
// those messages on again, and the "more" rule reads the last id as it stands.
TEST_F(MessagesTest, AGetmsgResultNeverMovesTheLastIdBackNorTakesAMessageTwice) {
    with([](InterfaceLinkD& s) {
        const auto line = online_line(s);
        s.last_msgid = 4;
        s.fetch_messages();
        EXPECT_EQ(queued(s), (std::vector<std::string>{R"(user_getmsg {"line":"L1","max":30,"ver_clear":4})"}));
        s.on_line_text(s.attempt_seq, nullptr, line, R"(notify recvmsg [5,"msg bob a b appmsg m5"])");
        s.on_line_text(s.attempt_seq, nullptr, line, R"(notify recvmsg [6,"msg bob a b appmsg m6"])");
        EXPECT_EQ(s.last_msgid, 6u);
        // The echo of 4, with 5 and 6 as the server stored them, and 7.
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(4, 5, 7)));
        EXPECT_EQ(s.cleared_msgid, 4u);
        EXPECT_EQ(s.last_msgid, 7u);
        EXPECT_FALSE(s.fetch_running);
        // The echo alone, after 8 came in order meanwhile.
        s.fetch_messages();
        s.on_line_text(s.attempt_seq, nullptr, line, R"(notify recvmsg [8,"msg bob a b appmsg m8"])");
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(7, 0, 0)));
        EXPECT_EQ(s.cleared_msgid, 7u);
        EXPECT_EQ(s.last_msgid, 8u);
        // A server that has acknowledged more than was taken here moves it on.
        s.fetch_messages();
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(20, 0, 0)));
        EXPECT_EQ(s.last_msgid, 20u);
        // 9 is the next in order, not 21.
        s.on_line_text(s.attempt_seq, nullptr, line, R"(notify recvmsg [9,"msg bob a b appmsg m9"])");
        EXPECT_EQ(s.last_msgid, 20u);
        s.call_manager.fail_all_calls();
        s.current_line.reset();
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|m5", "onMessageAppReceived|m6", "onMessageAppReceived|m7",
                                      "onMessageAppReceived|m8"}));
}

TEST_F(MessagesTest, AResultOfAFetchThatIsNoLongerInFlightChangesNothing) {
    with([](InterfaceLinkD& s) {
        s.last_msgid = 1;
        s.fetch_messages();
        const std::shared_ptr<ApiCall> old = s.call_manager.pending().front();
        // A new log-in lets the next fetch start while the old call still waits.
        s.fetch_running = false;
        s.fetch_messages();
        s.call_manager.complete_call(old, 2, "", 0, "", getmsg_body(1, 2, 3));
        EXPECT_EQ(s.last_msgid, 1u);
        EXPECT_TRUE(s.fetch_running);
        // The current one still counts.
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(1, 2, 2)));
        EXPECT_EQ(s.last_msgid, 2u);
        EXPECT_FALSE(s.fetch_running);
        // And a result after a log-in cleared the running fetch counts neither.
        s.fetch_messages();
        s.fetch_running = false;
        ASSERT_TRUE(answer(s, "user_getmsg", getmsg_body(2, 3, 3)));
        EXPECT_EQ(s.last_msgid, 2u);
    });
    EXPECT_EQ(events_.take(), (Events{"onMessageAppReceived|m2"}));
}

}  // namespace
