// The stand-in's message stores: the stores themselves, and their delivery and
// fetch over a raw TCP line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <chrono>

#include "common/test_net.h"
#include "standin/message_store.h"
#include "standin/service.h"
#include "support/sockets.h"

using testing_support::test_ip;

namespace {

using namespace standin;
using standin_test::Tcp;

std::vector<uint32_t> ids_of(const std::vector<StoredMessage>& messages) {
    std::vector<uint32_t> ids;
    for (const StoredMessage& m : messages) ids.push_back(m.id);
    return ids;
}

CallRequest call(const std::string& name, const std::string& params) {
    CallRequest r;
    r.name = name;
    r.id = 1;
    r.params_text = params;
    EXPECT_TRUE(json_read(params, r.params)) << params;
    return r;
}

TEST(StandinMessageStores, GetmsgAcknowledgesUpToVerClearAndAnswersTheRestInBatches) {
    MessageStores stores;
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(stores.add("alice", "msg e" + std::to_string(i), "").id, uint32_t(i));
    EXPECT_EQ(stores.add("bob", "msg b1", "").id, 1u);  // each account counts on its own

    size_t returned = 0;
    Json::Value r = stores.getmsg("alice", 0, 2, returned);
    EXPECT_EQ(json_compact(r), R"({"msgs":[[1,"msg e1"],[2,"msg e2"]],"ver_clear":0})");
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(ids_of(stores.messages("alice")), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    r = stores.getmsg("alice", 2, 30, returned);
    EXPECT_EQ(json_compact(r), R"({"msgs":[[3,"msg e3"],[4,"msg e4"],[5,"msg e5"]],"ver_clear":2})");
    EXPECT_EQ(ids_of(stores.messages("alice")), (std::vector<uint32_t>{3, 4, 5}));
    r = stores.getmsg("alice", 5, 30, returned);
    EXPECT_EQ(json_compact(r), R"({"msgs":[],"ver_clear":5})");
    EXPECT_TRUE(stores.messages("alice").empty());
    EXPECT_EQ(ids_of(stores.messages("bob")), (std::vector<uint32_t>{1}));
    // Ids go on after a fetch emptied the store.
    EXPECT_EQ(stores.add("alice", "msg e6", "").id, 6u);
    StoredMessage found;
    EXPECT_TRUE(stores.find("alice", 6, found));
    EXPECT_EQ(found.envelope, "msg e6");
    EXPECT_FALSE(stores.find("alice", 5, found));
    EXPECT_FALSE(stores.find("nobody", 1, found));
}

TEST(StandinMessageStores, Getmsg2ClearsByMsgidAndAnswersOnlyMessagesThatCarryOne) {
    MessageStores stores;
    stores.add("alice", "msg-v3 a x", "a");
    stores.add("alice", "msg plain", "");
    stores.add("alice", "msg-v3 b x", "b");
    stores.add("alice", "msg-v3 c x", "c");
    size_t returned = 0;
    Json::Value r = stores.getmsg2("alice", {}, 2, returned);
    EXPECT_EQ(json_compact(r), R"({"msgs":["msg-v3 a x","msg-v3 b x"]})");
    r = stores.getmsg2("alice", {"a", "b", "zz"}, 30, returned);
    EXPECT_EQ(json_compact(r), R"({"msgs":["msg-v3 c x"]})");
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(ids_of(stores.messages("alice")), (std::vector<uint32_t>{2, 4}));
}

TEST(StandinMessageStores, ServedCallsAreRecordedWithTheirAcknowledgements) {
    MessageStores stores;
    Record record;
    stores.add("alice", "msg-v3 a x", "a");
    Json::Value result;
    EXPECT_TRUE(serve_message_call(stores, record, "alice", call("user_getmsg2", R"({"clear_msgs":null,"line":"l","max":30})"),
                                   7, result));
    EXPECT_TRUE(serve_message_call(stores, record, "alice", call("user_getmsg2", R"({"clear_msgs":["a",3],"max":30})"), 8,
                                   result));
    EXPECT_TRUE(serve_message_call(stores, record, "alice", call("user_getmsg", R"({"ver_clear":"x"})"), 9, result));
    EXPECT_TRUE(serve_message_call(stores, record, "alice", call("log_put", R"({"line":"l","log":"41420a"})"), 10, result));
    EXPECT_TRUE(serve_message_call(stores, record, "alice", call("log_put", R"({"line":"l","log":"4G"})"), 11, result));
    EXPECT_FALSE(serve_message_call(stores, record, "alice", call("channel_join", "{}"), 12, result));

    ASSERT_EQ(record.message_acks.size(), 3u);
    EXPECT_EQ(record.message_acks[0].call, "user_getmsg2");
    EXPECT_TRUE(record.message_acks[0].clear_null);
    EXPECT_EQ(record.message_acks[0].returned, 1u);
    EXPECT_EQ(record.message_acks[0].time_ms, 7u);
    EXPECT_FALSE(record.message_acks[1].clear_null);
    EXPECT_EQ(record.message_acks[1].clear_msgs, std::vector<std::string>{"a"});
    EXPECT_EQ(record.message_acks[1].returned, 0u);
    EXPECT_EQ(record.message_acks[2].call, "user_getmsg");
    EXPECT_EQ(record.message_acks[2].ver_clear, 0u);
    EXPECT_EQ(record.message_acks[2].max, 30u);
    ASSERT_EQ(record.log_puts.size(), 2u);
    EXPECT_TRUE(record.log_puts[0].hex_ok);
    EXPECT_EQ(record.log_puts[0].log, "AB\n");
    EXPECT_EQ(record.log_puts[0].line, "l");
    EXPECT_FALSE(record.log_puts[1].hex_ok);
}

TEST(StandinMessageStores, EnvelopesAndNotices) {
    EXPECT_EQ(make_envelope("bob", "instant", "hi there"), "msg bob 0 0 instant hi there");
    EXPECT_EQ(make_envelope("bob", "instant", "hi", "m7"), "msg-v3 m7 bob 0 0 instant 0 hi");
    EXPECT_EQ(make_notify_recvmsg(3, "msg \"q\""), R"(notify recvmsg [3,"msg \"q\""])");
    EXPECT_EQ(make_notify_msg(9), "notify msg 9");
    EXPECT_EQ(make_notify_by_msgid("msg-v3 m x"), "notify recvmsg_by_msgid msg-v3 m x");
}

// ---- over a line ---------------------------------------------------------------

class StandinMessages : public ::testing::Test {
protected:
    void start(const std::string& addr) {
        addr_ = addr;
        ASSERT_TRUE(service_.start(addr_)) << service_.last_error();
    }

    void log_in(Tcp& tcp, const std::string& account) {
        LoginRequest r;
        r.account = account;
        r.device = "d";
        r.token = "t";
        r.ver = kLibraryVersion;
        r.vid = kDefaultAppId;
        ASSERT_TRUE(tcp.connect_to(addr_, 8100));
        ASSERT_TRUE(tcp.send_text(make_login(r)));
        std::string text;
        ASSERT_TRUE(tcp.next_text(text));
        ASSERT_EQ(text.compare(0, 13, "login_res ok "), 0) << text;
    }

    // Sends a call and returns the body of its answer.
    static std::string call_and_answer(Tcp& tcp, const std::string& name, int id, const std::string& params) {
        Json::Value p;
        EXPECT_TRUE(json_read(params, p));
        EXPECT_TRUE(tcp.send_text(make_call(name, id, p), true));
        std::string text;
        EXPECT_TRUE(tcp.next_text(text));
        const std::vector<std::string> parts = split_blanks(text, 4);
        EXPECT_EQ(parts.size(), 5u) << text;
        EXPECT_EQ(parts[0] + " " + parts[1] + " " + parts[2], "call_ret " + name + " " + std::to_string(id));
        return parts.size() == 5 ? parts[4] : "";
    }

    std::string addr_;
    Service service_;
};

TEST_F(StandinMessages, MessagesAreAnnouncedAsAskedAndFetchedWithTheirAcknowledgement) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(45, 1)));
    Tcp alice;
    ASSERT_NO_FATAL_FAILURE(log_in(alice, "alice"));
    Tcp bob;
    ASSERT_NO_FATAL_FAILURE(log_in(bob, "bob"));
    std::string text;

    EXPECT_EQ(service_.put_message("alice", "msg x 0 0 appmsg one"), 1u);
    ASSERT_TRUE(alice.next_text(text));
    EXPECT_EQ(text, R"(notify recvmsg [1,"msg x 0 0 appmsg one"])");
    EXPECT_EQ(service_.put_message("alice", "msg x 0 0 appmsg two", Delivery::announce), 2u);
    ASSERT_TRUE(alice.next_text(text));
    EXPECT_EQ(text, "notify msg 2");
    EXPECT_EQ(service_.put_message("alice", "msg x 0 0 appmsg three", Delivery::stored), 3u);
    EXPECT_EQ(service_.put_message("alice", "msg-v3 m4 x 0 0 appmsg 0 four", Delivery::by_msgid, "m4"), 4u);
    ASSERT_TRUE(alice.next_text(text));
    EXPECT_EQ(text, "notify recvmsg_by_msgid msg-v3 m4 x 0 0 appmsg 0 four");
    // Out of order: the third after the fourth.
    EXPECT_TRUE(service_.deliver_message("alice", 3));
    ASSERT_TRUE(alice.next_text(text));
    EXPECT_EQ(text, R"(notify recvmsg [3,"msg x 0 0 appmsg three"])");
    EXPECT_FALSE(service_.deliver_message("alice", 9));
    // The other account heard nothing.
    EXPECT_FALSE(bob.next_text(text, 200));

    EXPECT_EQ(call_and_answer(alice, "user_getmsg", 1, R"({"line":"line-1","max":2,"ver_clear":1})"),
              R"({"msgs":[[2,"msg x 0 0 appmsg two"],[3,"msg x 0 0 appmsg three"]],"result":"ok","ver_clear":1})");
    EXPECT_EQ(ids_of(service_.stored_messages("alice")), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(call_and_answer(alice, "user_getmsg2", 2, R"({"clear_msgs":null,"line":"line-1","max":30})"),
              R"({"msgs":["msg-v3 m4 x 0 0 appmsg 0 four"],"result":"ok"})");
    EXPECT_EQ(call_and_answer(alice, "user_getmsg2", 3, R"({"clear_msgs":["m4"],"line":"line-1","max":30})"),
              R"({"msgs":[],"result":"ok"})");
    EXPECT_EQ(ids_of(service_.stored_messages("alice")), (std::vector<uint32_t>{2, 3}));

    const std::vector<MessageAck> acks = service_.message_acks();
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].account, "alice");
    EXPECT_EQ(acks[0].ver_clear, 1u);
    EXPECT_EQ(acks[0].returned, 2u);
    EXPECT_TRUE(acks[1].clear_null);
    EXPECT_EQ(acks[2].clear_msgs, std::vector<std::string>{"m4"});
    // A message for an account without a line is only stored.
    EXPECT_EQ(service_.put_message("carol", "msg x 0 0 appmsg c"), 1u);
    EXPECT_EQ(service_.stored_messages("carol").size(), 1u);
}

TEST_F(StandinMessages, ALogRequestIsACommandMessageAndTheLogPutIsRecorded) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(45, 2)));
    Tcp alice;
    ASSERT_NO_FATAL_FAILURE(log_in(alice, "alice"));
    EXPECT_EQ(service_.request_log("alice"), 1u);
    std::string text;
    ASSERT_TRUE(alice.next_text(text));
    EXPECT_EQ(text, R"(notify recvmsg [1,"msg server 0 0 cmd_report {}"])");
    EXPECT_EQ(call_and_answer(alice, "log_put", 5, R"({"line":"line-1","log":"3120610A"})"), R"({"result":"ok"})");
    const std::vector<LogPutRecord> puts = service_.log_puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].account, "alice");
    EXPECT_EQ(puts[0].line, "line-1");
    EXPECT_EQ(puts[0].log, "1 a\n");
}

TEST_F(StandinMessages, AScriptedReplyStillWinsOverTheStore) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(45, 3)));
    Tcp alice;
    ASSERT_NO_FATAL_FAILURE(log_in(alice, "alice"));
    service_.put_message("alice", "msg x 0 0 appmsg one", Delivery::stored);
    service_.push_call_reply("user_getmsg", CallReply::failed("busy"));
    EXPECT_EQ(call_and_answer(alice, "user_getmsg", 1, R"({"ver_clear":0,"max":30})"),
              R"({"reason":"busy","result":"failed"})");
    EXPECT_TRUE(service_.message_acks().empty());
    EXPECT_EQ(service_.stored_messages("alice").size(), 1u);
    // Once the scripted replies are used up, the store answers again.
    EXPECT_EQ(call_and_answer(alice, "user_getmsg", 2, R"({"ver_clear":0,"max":30})"),
              R"({"msgs":[[1,"msg x 0 0 appmsg one"]],"result":"ok","ver_clear":0})");
}

// What tests of acknowledgements script: many messages stored at once, a
// log-out that acknowledges in order, and store answers that come late.
TEST_F(StandinMessages, BulkStoreLogoutAcknowledgementAndDelayedStoreAnswers) {
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(204, 1)));
    Tcp alice;
    ASSERT_NO_FATAL_FAILURE(log_in(alice, "alice"));
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 1; i <= 4; ++i) many.emplace_back("msg-v3 m" + std::to_string(i) + " x 0 0 appmsg 0 e", "m" + std::to_string(i));
    EXPECT_EQ(service_.store_messages("alice", many), 1u);
    EXPECT_EQ(service_.store_messages("alice", {}), 0u);
    EXPECT_EQ(ids_of(service_.stored_messages("alice")), (std::vector<uint32_t>{1, 2, 3, 4}));
    std::string text;
    EXPECT_FALSE(alice.next_text(text, 200));  // announced to nobody

    service_.set_served_delay("user_getmsg2", std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call_and_answer(alice, "user_getmsg2", 1, R"({"clear_msgs":["m1"],"max":1})"),
              R"({"msgs":["msg-v3 m2 x 0 0 appmsg 0 e"],"result":"ok"})");
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(290));
    // The store acted on arrival.
    EXPECT_EQ(ids_of(service_.stored_messages("alice")), (std::vector<uint32_t>{2, 3, 4}));

    // The log-out's ver_clear acknowledges every message up to it; its answer
    // is the usual one.
    EXPECT_EQ(call_and_answer(alice, "user_logout", 2, R"({"line":"line-1","ver_clear":3})"), R"({"result":"ok"})");
    EXPECT_EQ(ids_of(service_.stored_messages("alice")), (std::vector<uint32_t>{4}));
    const std::vector<MessageAck> acks = service_.message_acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[1].call, "user_logout");
    EXPECT_EQ(acks[1].account, "alice");
    EXPECT_EQ(acks[1].ver_clear, 3u);
}

}  // namespace
