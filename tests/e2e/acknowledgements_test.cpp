// What the host acknowledges to the service, against the stand-in's message
// stores: the ids taken by id go out in batches that can always be framed,
// also after an outage of the fetch; they belong to the session that took
// them; a message reaches the host once while fetches and notices cross; and a
// log-out acknowledges everything handed to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

namespace {

using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;
using standin::Delivery;
using standin::make_envelope;
using testing_support::test_ip;

// Log lines go nowhere while bulk notices run: a line per text would only
// slow the host down and fill the recorder.
zuvro_sdk::ICallBack& quiet_log() {
    static auto* quiet = new zuvro_sdk::ICallBack();
    return *quiet;
}

class AcknowledgementsE2e : public HostTest {
protected:
    int online(const Json::Value& config, const Credentials& c = Credentials()) {
        standin_.set_login_config(config);
        const int id = login_online(c);
        EXPECT_NE(id, 0);
        return id;
    }
    static Json::Value by_id() {
        Json::Value config(Json::objectValue);
        config["config_msg_set"] = 1;
        return config;
    }

    // The first periodic fetch after a log-in of account has come, so that
    // it takes nothing a test counts.
    bool first_fetch_of(const std::string& account, size_t before = 0) const {
        return standin_.wait_for(
            [&](const standin::Record& r) {
                size_t n = 0;
                for (const standin::MessageAck& a : r.message_acks) n += a.account == account && a.call != "user_logout";
                return n > before;
            },
            Millis(3000));
    }
    size_t fetches_of(const std::string& account) const {
        size_t n = 0;
        for (const standin::MessageAck& a : standin_.message_acks()) n += a.account == account && a.call != "user_logout";
        return n;
    }

    // The texts of the host's app messages, and how often each came.
    std::map<std::string, int> app_message_counts(const e2e::Recorder& r) const {
        std::map<std::string, int> counts;
        for (const Event& e : r.events_named("onMessageAppReceived")) ++counts[e.arg(0)];
        return counts;
    }
    // The texts of the host's app messages, in the order they came.
    std::vector<std::string> app_message_texts() const {
        std::vector<std::string> texts;
        for (const Event& e : events_.events_named("onMessageAppReceived")) texts.push_back(e.arg(0));
        return texts;
    }

    // One write of plain packets, one notice each.
    static std::string burst(const std::vector<std::string>& texts) {
        std::string bytes;
        for (const std::string& t : texts) bytes += standin::frame_text(t, 0x80, false);
        return bytes;
    }

    // Polls pred until it holds or the deadline has passed.
    template <typename Pred>
    static bool within(Millis deadline, Pred pred) {
        const e2e::Clock::time_point end = e2e::Clock::now() + deadline;
        while (!pred()) {
            if (e2e::Clock::now() >= end) return false;
            std::this_thread::sleep_for(Millis(10));
        }
        return true;
    }

    void mute_log() { getZuvroSDKInstance()->set_callback(&quiet_log()); }
    void restore_log() { getZuvroSDKInstance()->set_callback(&logs_); }
};

// 100,000 messages taken by id while "user_getmsg2" fails: once it answers,
// they are acknowledged batch after batch, each request small enough to go out
// whole, until the store is empty; the list is then empty too (the next id is
// acknowledged alone), and each message reached the host once.
TEST_F(AcknowledgementsE2e, ByIdAcknowledgementsReachTheServerInBatchesAfterAnOutage) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(204, 1)));
    const int id = online(by_id());
    ASSERT_NE(id, 0);
    ASSERT_TRUE(first_fetch_of("alice"));
    constexpr int kCount = 100000;
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<std::string> notices;
    for (int i = 0; i < kCount; ++i) {
        const std::string msgid = "m" + std::to_string(1000000 + i);  // byte order is put order
        const std::string envelope = make_envelope("bob", "appmsg", msgid, msgid);
        stored.emplace_back(envelope, msgid);
        notices.push_back(standin::make_notify_by_msgid(envelope));
    }
    ASSERT_EQ(standin_.store_messages("alice", stored), 1u);
    const size_t before = standin_.message_acks().size();
    for (int i = 0; i < 3; ++i) standin_.push_call_reply("user_getmsg2", standin::CallReply::failed("busy"));
    mute_log();
    ASSERT_TRUE(standin_.send_raw(id, burst(notices)));
    // Emptied only once every id has been taken and acknowledged. (Polled
    // slowly: each look copies the store; the deadline leaves room for
    // sanitizer builds.)
    const bool emptied = within(Millis(90000), [&] {
        std::this_thread::sleep_for(Millis(100));
        return standin_.stored_messages("alice").empty();
    });
    restore_log();
    ASSERT_TRUE(emptied) << standin_.stored_messages("alice").size() << " still stored";

    // The three refused calls, then acknowledgements of at most a batch each.
    const std::vector<std::string> asked = texts_with(id, "call user_getmsg2 ");
    const std::vector<standin::MessageAck> acks = standin_.message_acks();
    std::set<std::string> acknowledged;
    size_t served = 0;
    for (size_t i = before; i < acks.size(); ++i) {
        if (acks[i].call != "user_getmsg2") continue;
        ++served;
        EXPECT_LE(acks[i].clear_msgs.size(), 1000u);
        acknowledged.insert(acks[i].clear_msgs.begin(), acks[i].clear_msgs.end());
    }
    EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kCount));
    EXPECT_GE(served, 100u);
    EXPECT_GE(asked.size(), served + 3);
    // No request went out empty: every packet the host sent carried its text.
    for (const standin::PacketRecord& p : connection(id).packets) EXPECT_GT(p.raw.size(), 4u);

    // The list is empty: a new id is acknowledged on its own.
    ASSERT_TRUE(standin_.send_text(id, standin::make_notify_by_msgid(make_envelope("bob", "appmsg", "last", "z1"))));
    ASSERT_TRUE(standin_.wait_for(
        [](const standin::Record& r) {
            return std::any_of(r.message_acks.begin(), r.message_acks.end(), [](const standin::MessageAck& a) {
                return a.clear_msgs == std::vector<std::string>{"z1"};
            });
        },
        Millis(3000)));

    // Each message reached the host once, though the fetches brought the
    // stored ones again.
    const std::map<std::string, int> counts = app_message_counts(events_);
    EXPECT_EQ(counts.size(), static_cast<size_t>(kCount + 1));
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second == 1; }));
}

// The ids taken by a session go with it: after a kick, a log-in as another
// account acknowledges none of the first account's ids.
TEST_F(AcknowledgementsE2e, AKickThenALogInAsAnotherAccountSendsNoneOfTheFirstAccountsIds) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(204, 2)));
    const int id = online(by_id());
    ASSERT_NE(id, 0);
    ASSERT_TRUE(first_fetch_of("alice"));
    // Five by id and the kick at once, well before their acknowledgement is due.
    std::vector<std::string> texts;
    for (int i = 1; i <= 5; ++i) {
        texts.push_back(standin::make_notify_by_msgid(
            make_envelope("bob", "appmsg", "a" + std::to_string(i), "alice-" + std::to_string(i))));
    }
    texts.push_back("notify kick");
    ASSERT_TRUE(standin_.send_raw(id, burst(texts)));
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 103);
    EXPECT_EQ(events_.count("onMessageAppReceived"), 5u);

    ASSERT_NE(online(by_id(), e2e::who("bob")), 0);
    ASSERT_TRUE(first_fetch_of("bob"));
    // A message by id for bob, acknowledged 500 ms later: only his.
    const int bob_line = line_connection();
    ASSERT_TRUE(standin_.send_text(bob_line, standin::make_notify_by_msgid(make_envelope("carol", "appmsg", "b1", "bob-1"))));
    ASSERT_TRUE(first_fetch_of("bob", 1));
    std::vector<standin::MessageAck> of_bob;
    for (const standin::MessageAck& a : standin_.message_acks()) {
        if (a.account == "bob" && a.call == "user_getmsg2") of_bob.push_back(a);
    }
    ASSERT_GE(of_bob.size(), 2u);
    EXPECT_TRUE(of_bob[0].clear_null);
    EXPECT_EQ(of_bob[1].clear_msgs, std::vector<std::string>{"bob-1"});
    for (const std::string& text : texts_with(bob_line, "call ")) EXPECT_EQ(text.find("alice-"), std::string::npos) << text;
}

// Notices taken in order while a fetch is in flight: its result (made before
// they were taken) neither hands them on again nor moves the last id back, so
// the next notice in order is taken from its notice.
TEST_F(AcknowledgementsE2e, NoticesDuringAnInFlightFetchReachTheHostOnce) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(204, 3)));
    const int id = online(Json::Value(Json::objectValue));
    ASSERT_NE(id, 0);
    ASSERT_TRUE(first_fetch_of("alice"));
    standin_.set_served_delay("user_getmsg", Millis(300));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m1"), Delivery::stored);
    // 2 while 1 is missing: a fetch, answered 300 ms later with 1 and 2.
    const size_t before = fetches_of("alice");
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m2"));
    ASSERT_TRUE(first_fetch_of("alice", before));
    // Meanwhile the server delivers both in order.
    ASSERT_TRUE(standin_.deliver_message("alice", 1));
    ASSERT_TRUE(standin_.deliver_message("alice", 2));
    ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(3000), 2));
    // The late answer goes out before the next notice on the same line.
    ASSERT_TRUE(standin_.wait_for(
        [id](const standin::Record& r) {
            for (const std::string& t : r.connections.at(id - 1).sent) {
                if (t.compare(0, 21, "call_ret user_getmsg ") == 0 && t.find("m2") != std::string::npos) return true;
            }
            return false;
        },
        Millis(3000)));
    standin_.set_served_delay("user_getmsg", Millis(0));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m3"));
    ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(3000), 3));
    settle();
    EXPECT_EQ(app_message_texts(), (std::vector<std::string>{"m1", "m2", "m3"}));
    // Taken from its notice, not by a fetch.
    for (const standin::MessageAck& a : standin_.message_acks()) EXPECT_LT(a.returned, 3u);
}

// A steady flow of messages in order while every acknowledging fetch takes
// 50 ms to answer: each reaches the host exactly once, in order.
TEST_F(AcknowledgementsE2e, AFlowOfMessagesWithSlowFetchesReachesTheHostOnceEach) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(204, 4)));
    const int id = online(Json::Value(Json::objectValue));
    ASSERT_NE(id, 0);
    ASSERT_TRUE(first_fetch_of("alice"));
    standin_.set_served_delay("user_getmsg", Millis(50));
    constexpr int kCount = 1500;
    const size_t before = fetches_of("alice");
    for (int i = 1; i <= kCount; ++i) {
        standin_.put_message("alice", make_envelope("bob", "appmsg", "m" + std::to_string(i)));
        // About one a millisecond: several acknowledging fetches cross notices.
        std::this_thread::sleep_for(Millis(1));
    }
    ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(10000), kCount));
    // The last acknowledgement has come, and nothing more was handed on.
    ASSERT_TRUE(standin_.wait_for(
        [](const standin::Record& r) {
            return std::any_of(r.message_acks.begin(), r.message_acks.end(),
                               [](const standin::MessageAck& a) { return a.ver_clear == kCount; });
        },
        Millis(5000)));
    settle();
    EXPECT_GE(fetches_of("alice") - before, 2u);  // fetches were in flight during the flow
    const std::vector<std::string> texts = app_message_texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(texts[i], "m" + std::to_string(i + 1)) << i;
}

// Three short sessions in a row, each logging out right after taking a
// message (before its acknowledgement was due): the log-out acknowledges it,
// so no later session receives it again.
TEST_F(AcknowledgementsE2e, ALogOutRightAfterAMessageKeepsItFromTheNextSession) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(204, 5)));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const size_t fetched = fetches_of("alice");
        const int id = online(Json::Value(Json::objectValue));
        ASSERT_NE(id, 0);
        ASSERT_TRUE(first_fetch_of("alice", fetched));
        const std::string text = "m" + std::to_string(round);
        standin_.put_message("alice", make_envelope("bob", "appmsg", text));
        ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(3000), static_cast<size_t>(round)));
        api_->logout();
        ASSERT_TRUE(events_.wait_for_event("onLogout", Millis(3000), static_cast<size_t>(round)));
        const std::vector<standin::MessageAck> acks = standin_.message_acks();
        ASSERT_FALSE(acks.empty());
        EXPECT_EQ(acks.back().call, "user_logout");
        EXPECT_EQ(acks.back().ver_clear, static_cast<uint32_t>(round));
        EXPECT_TRUE(standin_.stored_messages("alice").empty());
    }
    // One more session: its first fetch brings nothing back.
    const size_t fetched = fetches_of("alice");
    ASSERT_NE(online(Json::Value(Json::objectValue)), 0);
    ASSERT_TRUE(first_fetch_of("alice", fetched));
    settle();
    const std::map<std::string, int> counts = app_message_counts(events_);
    EXPECT_EQ(counts, (std::map<std::string, int>{{"m1", 1}, {"m2", 1}, {"m3", 1}}));
}

}  // namespace
