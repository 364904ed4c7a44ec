// Message sends end to end: two hosts on one stand-in send each other instant,
// push, channel, application and chat messages; the size limit, the message id
// on the wire, the state check and the codes of failed and timed-out sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_net.h"
#include "e2e/support/event_texts.h"
#include "standin/codec.h"

using testing_support::test_ip;

namespace {

using namespace e2e;

const std::initializer_list<const char*> kSendEvents = {"onMessageSendSuccess", "onMessageSendError", "onError"};

// The arguments of the calls named call that the stand-in received on a line.
std::vector<Json::Value> call_params(const standin::ConnectionRecord& line, const std::string& call) {
    std::vector<Json::Value> out;
    for (const std::string& t : line.texts) {
        standin::CallRequest request;
        std::string error;
        if (standin::parse_call(t, request, error) && request.name == call) out.push_back(request.params);
    }
    return out;
}

class SendTest : public PairTest {
protected:
    // The stand-in's record of the account's open, logged-in line.
    standin::ConnectionRecord line_of(const std::string& account) const {
        for (const standin::ConnectionRecord& c : standin_.connections()) {
            if (c.open && c.logged_in && c.account == account) return c;
        }
        ADD_FAILURE() << account << " has no line";
        return standin::ConnectionRecord();
    }
};

std::string without_line(Json::Value params) {
    params.removeMember("line");
    return standin::json_compact(params);
}

TEST_F(SendTest, InstantMessagesReachThePeerUpTo16384Bytes) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(71, 1)));
    alice().api->send_instant_msg("bob", 0, "hello bob", "m-1");
    const std::string largest(16384, 'L');
    alice().api->send_instant_msg("bob", 0, largest, "m-2");
    alice().api->send_instant_msg("bob", 0, largest + "X", "m-3");
    // The refusal comes at once, the successes with the replies.
    EXPECT_EQ(wait_event_texts(alice(), kSendEvents, 4),
              (Texts{"onMessageSendError|m-3|400", "onError|send_instant_msg|1005|msg too large",
                     "onMessageSendSuccess|m-1", "onMessageSendSuccess|m-2"}));
    EXPECT_EQ(wait_event_texts(bob(), {"onMessageInstantReceive"}, 2),
              (Texts{"onMessageInstantReceive|alice|0|hello bob", "onMessageInstantReceive|alice|0|" + largest}));
    // The message above the limit never went out.
    EXPECT_EQ(call_params(line_of("alice"), "user_sendmsg").size(), 2u);
}

TEST_F(SendTest, AMessageToAnAccountWithoutALineWaitsForItsFetch) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(71, 2)));
    add_host();
    ASSERT_NE(login_online(host(0), who("alice", 11)), 0);
    alice().api->send_instant_msg("bob", 0, "while you were away", "m-1");
    expect_event(alice(), "onMessageSendSuccess");
    // The stand-in holds it for bob (polled: its record lock is not to be
    // taken inside a wait of its own).
    const auto end = Clock::now() + Millis(5000);
    while (standin_.stored_messages("bob").empty() && Clock::now() < end) std::this_thread::sleep_for(Millis(2));
    ASSERT_EQ(standin_.stored_messages("bob").size(), 1u);
    ASSERT_NE(login_online(host(1), who("bob", 12)), 0);
    EXPECT_EQ(wait_event_texts(bob(), {"onMessageInstantReceive"}, 1),
              (Texts{"onMessageInstantReceive|alice|0|while you were away"}));
}

TEST_F(SendTest, MessageIdsOnTheWireAndDeliveryProgress) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(71, 3)));
    alice().api->send_instant_msg("bob", 0, "a", "host-1");                 // no options: no id member
    alice().api->send_instant_msg2("bob", 0, "b", "host-2", "{\"o\":1}");  // options: the host's id
    alice().api->send_instant_msg2("bob", 0, "c", "", "opt");              // options, no id: a generated one
    EXPECT_EQ(wait_event_texts(alice(), kSendEvents, 3),
              (Texts{"onMessageSendSuccess|host-1", "onMessageSendSuccess|host-2", "onMessageSendSuccess|"}));
    // The sender hears how far the messages with an id got.
    const Texts progress = wait_event_texts(alice(), {"onMessageSendProgress"}, 2);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], "onMessageSendProgress|bob|host-2|delivered|");

    const std::vector<Json::Value> sent = call_params(line_of("alice"), "user_sendmsg");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].isMember("messageID"));
    EXPECT_EQ(sent[1]["messageID"], Json::Value("host-2"));
    EXPECT_EQ(sent[1]["options"], Json::Value("{\"o\":1}"));
    const std::string generated = sent[2]["messageID"].asString();
    EXPECT_FALSE(generated.empty());
    EXPECT_EQ(generated.find_first_not_of("0123456789"), std::string::npos) << generated;
    // The first generated id of the session ends in the counter's 0.
    EXPECT_EQ(generated.back(), '0');
    EXPECT_EQ(progress[1], "onMessageSendProgress|bob|" + generated + "|delivered|");
}

TEST_F(SendTest, TheServiceCanAskForAnIdOnEveryInstantAndChannelMessage) {
    Json::Value config(Json::objectValue);
    config["config_inst_msg_with_msgid"] = 1;
    config["config_channel_msgid"] = 1;
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(71, 4), config));
    alice().api->channel_join("room");
    expect_event(alice(), "onChannelJoined");
    alice().api->send_instant_msg("bob", 0, "a", "");
    alice().api->send_channel_msg("room", "b", "");
    alice().api->send_channel_msg2("room", "c", "host-c");  // force
    EXPECT_EQ(wait_event_texts(alice(), kSendEvents, 3),
              (Texts{"onMessageSendSuccess|", "onMessageSendSuccess|", "onMessageSendSuccess|host-c"}));
    const standin::ConnectionRecord line = line_of("alice");
    const std::vector<Json::Value> instant = call_params(line, "user_sendmsg");
    const std::vector<Json::Value> channel = call_params(line, "channel_sendmsg");
    ASSERT_EQ(instant.size(), 1u);
    ASSERT_EQ(channel.size(), 2u);
    // One counter for both kinds: the ids end in 0 and 1.
    const std::string first = instant[0]["messageID"].asString();
    const std::string second = channel[0]["msgID"].asString();
    ASSERT_FALSE(first.empty() || second.empty());
    EXPECT_EQ(first.back(), '0');
    EXPECT_EQ(second.back(), '1');
    EXPECT_FALSE(channel[0].isMember("force"));
    EXPECT_EQ(channel[1]["msgID"], Json::Value("host-c"));
    EXPECT_EQ(channel[1]["force"], Json::Value(true));
}

TEST_F(SendTest, ChannelMessagesReachTheOtherMembers) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(71, 5)));
    alice().api->channel_join("room");
    bob().api->channel_join("room");
    expect_event(alice(), "onChannelJoined");
    expect_event(bob(), "onChannelJoined");
    ASSERT_TRUE(standin_.wait_for_channel("room", [](const standin::ChannelState& s) { return s.members.size() == 2; }));
    alice().api->send_channel_msg("room", std::string(16384, 'c'), "c-1");
    alice().api->send_channel_msg("room", std::string(16385, 'c'), "c-2");
    EXPECT_EQ(wait_event_texts(alice(), kSendEvents, 3),
              (Texts{"onMessageSendError|c-2|400", "onError|send_channel_msg|1005|msg too large",
                     "onMessageSendSuccess|c-1"}));
    EXPECT_EQ(wait_event_texts(bob(), {"onMessageChannelReceive"}, 1),
              (Texts{"onMessageChannelReceive|room|alice|11|" + std::string(16384, 'c')}));
}

TEST_F(SendTest, PushApplicationChatAndDtmfSends) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(71, 6)));
    alice().api->send_push_msg("bob", 12, "pushed", "p-1");
    alice().api->send_app_msg(std::string(20000, 'a'), "a-1");  // no size limit
    alice().api->send_chat_msg("bob", 12, "chat", "h-1");
    alice().api->send_dtmf_msg(31, "5", "d-1");
    EXPECT_EQ(wait_event_texts(alice(), kSendEvents, 4),
              (Texts{"onMessageSendSuccess|p-1", "onMessageSendSuccess|a-1", "onMessageSendSuccess|h-1",
                     "onMessageSendSuccess|d-1"}));
    EXPECT_EQ(wait_event_texts(bob(), {"onMessageInstantReceive"}, 1),
              (Texts{"onMessageInstantReceive|alice|0|pushed"}));
    // The application answers application and chat messages.
    EXPECT_EQ(wait_event_texts(alice(), {"onMessageAppReceived"}, 2),
              (Texts{"onMessageAppReceived|" + std::string(20000, 'a'), "onMessageAppReceived|chat"}));
    const standin::ConnectionRecord line = line_of("alice");
    EXPECT_EQ(without_line(call_params(line, "appmsg_send2").at(0)), "{\"msg\":\"chat\"}");
    EXPECT_EQ(without_line(call_params(line, "pstn_dtmf").at(0)), "{\"cid\":31,\"dtmf\":\"5\"}");
}

// Each send through the public interface.
struct Send {
    const char* op;
    const char* call;
    std::function<void(zuvro_sdk::IZuvroAPI*, const std::string& id)> run;
};
const std::vector<Send>& all_sends() {
    static const std::vector<Send> sends = {
        {"send_app_msg", "appmsg_send", [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_app_msg("m", id); }},
        {"send_instant_msg", "user_sendmsg",
         [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_instant_msg("bob", 0, "m", id); }},
        {"send_channel_msg", "channel_sendmsg",
         [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_channel_msg("room", "m", id); }},
        {"send_push_msg", "push_sendmsg",
         [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_push_msg("bob", 0, "m", id); }},
        {"send_chat_msg", "appmsg_send2",
         [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_chat_msg("bob", 0, "m", id); }},
        {"send_dtmf_msg", "pstn_dtmf", [](zuvro_sdk::IZuvroAPI* a, const std::string& id) { a->send_dtmf_msg(1, "m", id); }},
    };
    return sends;
}

TEST_F(SendTest, LoggedOutEverySendFailsAt400And1003) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(71, 7)));
    Texts expected;
    for (const Send& s : all_sends()) {
        s.run(api_, std::string("id-") + s.op);
        expected.push_back(std::string("onMessageSendError|id-") + s.op + "|400");
        expected.push_back(std::string("onError|") + s.op + "|1003|not login");
    }
    EXPECT_EQ(wait_event_texts(host(0), kSendEvents, expected.size()), expected);
    EXPECT_TRUE(standin_.connections().empty());
}

TEST_F(SendTest, RefusedOddAndTimedOutSendsGiveTheirCodes) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(71, 8)));
    standin_.set_login_config(short_call_timeout(300));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    Texts expected;
    for (const Send& s : all_sends()) {
        const std::string op = s.op;
        standin_.push_call_reply(s.call, standin::CallReply::failed("busy"));
        standin_.push_call_reply(s.call, standin::CallReply::unknown("odd"));
        standin_.push_call_reply(s.call, standin::CallReply::malformed("{"));
        standin_.push_call_reply(s.call, standin::CallReply::silent());
        for (int i = 0; i < 4; ++i) s.run(api_, op + "-" + std::to_string(i));
        expected.insert(expected.end(), {"onMessageSendError|" + op + "-0|400", "onError|" + op + "|1001|busy",
                                         "onMessageSendError|" + op + "-1|401", "onError|" + op + "|1002|odd",
                                         "onMessageSendError|" + op + "-2|401",
                                         "onError|" + op + "|1002|wrong response json : 1"});
    }
    for (const Send& s : all_sends()) {
        const std::string op = s.op;
        expected.insert(expected.end(), {"onMessageSendError|" + op + "-3|401", "onError|" + op + "|1002|time out"});
    }
    EXPECT_EQ(wait_event_texts(host(0), kSendEvents, expected.size()), expected);
}

}  // namespace
