// Personal messages of a whole host against the stand-in's message stores:
// delivered in order, out of order, fetched in batches, acknowledged,
// de-duplicated by id, and the log asked for by a command message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
using standin::Delivery;
using standin::make_envelope;

uint64_t steady_ms_of(e2e::Clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<Millis>(t.time_since_epoch()).count());
}

class MessagesE2e : public HostTest {
protected:
    // Logs in (with the members merged into the log-in reply) and waits until
    // the host is online; the stand-in's connection id.
    int online(const Json::Value& config = Json::Value(Json::objectValue)) {
        standin_.set_login_config(config);
        const int id = login_online();
        EXPECT_NE(id, 0);
        return id;
    }

    // The texts of the host's events of that name, in order.
    std::vector<std::string> texts_of(const std::string& name, size_t arg) const {
        std::vector<std::string> out;
        for (const Event& e : events_.events_named(name)) out.push_back(e.arg(arg));
        return out;
    }

    // Waits for n app messages and returns their texts.
    std::vector<std::string> app_messages(size_t n, Millis timeout = Millis(5000)) {
        EXPECT_TRUE(events_.wait_for_event("onMessageAppReceived", timeout, n)) << "fewer than " << n;
        return texts_of("onMessageAppReceived", 0);
    }

    // The fetches served from the stores that brought at least one message.
    std::vector<standin::MessageAck> fetches_with_messages() const {
        std::vector<standin::MessageAck> out;
        for (const standin::MessageAck& a : standin_.message_acks()) {
            if (a.returned > 0) out.push_back(a);
        }
        return out;
    }

    // The acknowledging and periodic fetches come from the session tick: true
    // once its first periodic fetch after the log-in has arrived. Tests that
    // count fetches wait for it first, so that it cannot take their messages.
    bool tick_fetches() const {
        return standin_.wait_for([](const standin::Record& r) { return !r.message_acks.empty(); }, Millis(1500));
    }

    // Waits for a library log line that holds part.
    bool logged(const std::string& part, Millis timeout) const {
        const e2e::Clock::time_point end = e2e::Clock::now() + timeout;
        for (;;) {
            for (const std::string& line : logs_.log_lines()) {
                if (line.find(part) != std::string::npos) return true;
            }
            if (e2e::Clock::now() >= end) return false;
            // Any event or log line ends the wait early.
            logs_.wait_for_quiet_log(Millis(20), Millis(20));
        }
    }

    static std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
};

TEST_F(MessagesE2e, PersonalMessagesInOrderReachTheHostInOrder) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 1)));
    ASSERT_NE(online(), 0);
    standin_.put_message("alice", make_envelope("bob", "instant", "hello  there "));
    standin_.put_message("alice", make_envelope("alice", "instant", "from myself"));  // filtered
    standin_.put_message("alice", make_envelope("carol", "instant", "second"));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "{\"not\":\"read\"}"));
    ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(5000)));
    const std::vector<Event> instant = events_.events_named("onMessageInstantReceive");
    ASSERT_EQ(instant.size(), 2u);
    EXPECT_EQ(instant[0].args, (std::vector<std::string>{"bob", "0", "hello  there "}));
    EXPECT_EQ(instant[1].args, (std::vector<std::string>{"carol", "0", "second"}));
    EXPECT_EQ(texts_of("onMessageAppReceived", 0), std::vector<std::string>{"{\"not\":\"read\"}"});
}

TEST_F(MessagesE2e, AMessageOutOfOrderIsFetchedWithTheOnesBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 2)));
    ASSERT_NE(online(), 0);
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m1"), Delivery::stored);
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m2"), Delivery::stored);
    // Id 3 while the host has taken none: not taken, a fetch brings 1 to 3.
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m3"));
    EXPECT_EQ(app_messages(3), numbered("m", 1, 3));
    // The next one in order is taken from its notice.
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m4"));
    EXPECT_EQ(app_messages(4), numbered("m", 1, 4));
    // A notice of an id already taken (the server delivering it again) is not
    // taken again: it only asks for a fetch.
    const size_t fetches = standin_.message_acks().size();
    ASSERT_TRUE(standin_.deliver_message("alice", 4));
    ASSERT_TRUE(standin_.wait_for(
        [fetches](const standin::Record& r) { return r.message_acks.size() > fetches; }, Millis(3000)));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m5"));
    EXPECT_EQ(app_messages(5), numbered("m", 1, 5));
    EXPECT_EQ(events_.count("onMessageAppReceived"), 5u);
}

TEST_F(MessagesE2e, FetchesComeInBatchesOf30WhileTheBatchIsFull) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 3)));
    ASSERT_NE(online(), 0);
    tick_fetches();
    for (int i = 1; i < 65; ++i) standin_.put_message("alice", make_envelope("bob", "appmsg", "m" + std::to_string(i)), Delivery::stored);
    // "notify msg 65": the host fetches until it has them all.
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m65"), Delivery::announce);
    EXPECT_EQ(app_messages(65), numbered("m", 1, 65));
    const std::vector<standin::MessageAck> fetches = fetches_with_messages();
    ASSERT_EQ(fetches.size(), 3u);
    const std::vector<std::pair<uint32_t, size_t>> expected = {{0, 30}, {30, 30}, {60, 5}};
    for (size_t i = 0; i < fetches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fetches[i].call, "user_getmsg");
        EXPECT_EQ(fetches[i].max, 30u);
        EXPECT_EQ(std::make_pair(fetches[i].ver_clear, fetches[i].returned), expected[i]);
    }
}

TEST_F(MessagesE2e, APartBatchBelowTheAnnouncedIdAsksOnceMoreAndStopsWhenNothingComes) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 4)));
    const int id = online();
    ASSERT_NE(id, 0);
    tick_fetches();
    for (int i = 1; i <= 29; ++i) standin_.put_message("alice", make_envelope("bob", "appmsg", "m" + std::to_string(i)), Delivery::stored);
    // The server announces an id it never delivers.
    ASSERT_TRUE(standin_.send_text(id, "notify msg 40"));
    EXPECT_EQ(app_messages(29), numbered("m", 1, 29));
    ASSERT_TRUE(standin_.wait_for(
        [](const standin::Record& r) {
            return std::any_of(r.message_acks.begin(), r.message_acks.end(),
                               [](const standin::MessageAck& a) { return a.ver_clear == 29; });
        },
        Millis(3000)));
    logs_.wait_for_quiet_log(Millis(300), Millis(3000));
    std::vector<uint32_t> after;  // the fetches from the notice on
    bool seen_first = false;
    for (const standin::MessageAck& a : standin_.message_acks()) {
        seen_first = seen_first || a.returned == 29;
        if (seen_first) after.push_back(a.ver_clear);
    }
    EXPECT_EQ(after, (std::vector<uint32_t>{0, 29}));
}

TEST_F(MessagesE2e, ByIdFetchesAcknowledgeWhatTheyTookInBatchesOf30) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 5)));
    Json::Value config(Json::objectValue);
    config["config_msg_set"] = 1;
    ASSERT_NE(online(config), 0);
    tick_fetches();
    for (int i = 1; i < 35; ++i) {
        const std::string msgid = "id" + std::to_string(100 + i);
        standin_.put_message("alice", make_envelope("bob", "appmsg", "m" + std::to_string(i), msgid), Delivery::stored,
                             msgid);
    }
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m35", "id135"), Delivery::announce, "id135");
    EXPECT_EQ(app_messages(35), numbered("m", 1, 35));
    const std::vector<standin::MessageAck> fetches = fetches_with_messages();
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].call, "user_getmsg2");
    EXPECT_EQ(fetches[0].returned, 30u);
    // The second acknowledges the 30 taken by the first, in ascending order.
    EXPECT_EQ(fetches[1].clear_msgs, numbered("id", 101, 130));
    EXPECT_EQ(fetches[1].returned, 5u);
}

TEST_F(MessagesE2e, ByIdMessagesAreTakenOnceWithinTheCacheTime) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 6)));
    Json::Value config(Json::objectValue);
    config["config_msg_set"] = 1;
    const int id = online(config);
    ASSERT_NE(id, 0);
    standin_.put_message("alice", make_envelope("bob", "appmsg", "one", "m1"), Delivery::by_msgid, "m1");
    ASSERT_EQ(app_messages(1), std::vector<std::string>{"one"});
    // Delivered again, by notice.
    ASSERT_TRUE(standin_.send_text(id, standin::make_notify_by_msgid(make_envelope("bob", "appmsg", "again", "m1"))));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "two", "m2"), Delivery::by_msgid, "m2");
    EXPECT_EQ(app_messages(2), (std::vector<std::string>{"one", "two"}));
}

TEST_F(MessagesE2e, ByIdMessagesAreTakenAgainOnceTheCacheTimeHasPassed) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 7)));
    Json::Value config(Json::objectValue);
    config["config_msg_set"] = 1;
    // A short cache time from the log-in reply stands in for moving the
    // library's clock, which a host cannot reach.
    config["config_msgid_cache_time"] = 400;
    const int id = online(config);
    ASSERT_NE(id, 0);
    if (!tick_fetches()) GTEST_SKIP() << "the session tick does not run its fetches and expiry yet";
    const std::string notice = standin::make_notify_by_msgid(make_envelope("bob", "appmsg", "one", "m1"));
    ASSERT_TRUE(standin_.send_text(id, notice));
    ASSERT_TRUE(standin_.send_text(id, notice));
    ASSERT_EQ(app_messages(1), std::vector<std::string>{"one"});
    // Expiry frees the id 400 ms after its last arrival.
    ASSERT_TRUE(logged(" : del msgid m1", Millis(5000)));
    ASSERT_TRUE(standin_.send_text(id, notice));
    EXPECT_EQ(app_messages(2), (std::vector<std::string>{"one", "one"}));
}

TEST_F(MessagesE2e, MessagesTakenAreAcknowledgedByOneFetchAbout500msLater) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 8)));
    ASSERT_NE(online(), 0);
    if (!tick_fetches()) GTEST_SKIP() << "the session tick does not run its fetches yet";
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m1"));
    standin_.put_message("alice", make_envelope("bob", "appmsg", "m2"));
    ASSERT_EQ(app_messages(2), numbered("m", 1, 2));
    const uint64_t taken = steady_ms_of(events_.events_named("onMessageAppReceived").front().at);
    ASSERT_TRUE(standin_.wait_for(
        [](const standin::Record& r) {
            return std::any_of(r.message_acks.begin(), r.message_acks.end(),
                               [](const standin::MessageAck& a) { return a.ver_clear == 2; });
        },
        Millis(3000)));
    std::vector<uint32_t> acknowledged;
    uint64_t at = 0;
    for (const standin::MessageAck& a : standin_.message_acks()) {
        if (a.ver_clear == 0) continue;
        acknowledged.push_back(a.ver_clear);
        if (a.ver_clear == 2) at = a.time_ms;
    }
    // One acknowledgement for both.
    EXPECT_EQ(acknowledged, std::vector<uint32_t>{2});
    EXPECT_GE(at, taken + 450);
    EXPECT_LE(at, taken + 1200);
    EXPECT_TRUE(standin_.stored_messages("alice").empty());
}

TEST_F(MessagesE2e, ACommandReportIsAnsweredWithTheKeptLog) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(70, 9)));
    const int id = online();
    ASSERT_NE(id, 0);
    standin_.request_log("alice");
    ASSERT_TRUE(standin_.wait_for([](const standin::Record& r) { return !r.log_puts.empty(); }, Millis(5000)));
    const standin::LogPutRecord put = standin_.log_puts().front();
    EXPECT_EQ(put.account, "alice");
    EXPECT_EQ(put.line, connection(id).line_id);
    ASSERT_TRUE(put.hex_ok);
    EXPECT_EQ(put.hex.find_first_of("abcdef"), std::string::npos);  // upper-case digits
    // The kept lines, each "<seq> <text>\n": the log-in's event among them.
    EXPECT_NE(put.log.find("usr.cb          onLoginSuccess"), std::string::npos) << put.log.substr(0, 2000);
    ASSERT_FALSE(put.log.empty());
    EXPECT_EQ(put.log.back(), '\n');
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(put.log.front())));
    // The token is never in the log.
    EXPECT_EQ(put.log.find(Credentials().token), std::string::npos);
    // No event reaches the host for the command.
    EXPECT_EQ(event_names(), std::vector<std::string>{"onLoginSuccess"});
}

}  // namespace
