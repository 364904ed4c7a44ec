// The stand-in's service between accounts, without a network: where each
// message goes, invitations relayed or refused, the telephone steps, user
// attributes and status, the generic calls, and bad requests.
#include "standin/users.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin/codec.h"
#include "standin/core.h"

namespace {

using namespace standin;

std::string compact(const Json::Value& v) { return json_compact(v); }

// A member named twice keeps its last value, and an empty list gives an empty object, not a null
// value.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value o(Json::objectValue);
    for (const auto& m : members) o[m.first] = m.second;
    return o;
}

// A message as "to|sender|type|content".
std::vector<std::string> described(const UserCall& c) {
    // msgid and sender_uid are left out, so tests that care about them look at the message itself.
    std::vector<std::string> out;
    for (const UserMessage& m : c.messages) out.push_back(m.account + "|" + m.sender + "|" + m.type + "|" + m.content);
    return out;
}

// Two accounts with one line each: L-a is alice with uid 11, L-b is bob with uid 12. Being online
// is kept apart from having a line, so a test can take an account offline by changing online_
// alone.
class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_.record.line_ids.push_back({"L-a", "alice", "app", 11, true});
        core_.record.line_ids.push_back({"L-b", "bob", "app", 12, true});
        online_ = {"alice", "bob"};
    }
    // The line decides who is calling; the default makes alice the sender.
    UserCall call(const std::string& name, const Json::Value& params, const std::string& line = "L-a") {
        return users_.call(line, name, params);
    }

    Core core_;
    std::set<std::string> online_;
    // Declared after core_ and online_, so it is built after both and destroyed before them. The
    // lambda looks in online_ at each query, so an erase or insert in a test counts from the next
    // call on.
    Users users_{core_, [this](const std::string& account) { return online_.count(account) != 0; }};
};

TEST_F(UsersTest, MessagesGoToTheAddressedAccount) {
    const UserCall instant = call("user_sendmsg", object({{"peer", "bob"}, {"t", "instant"}, {"content", "hi there"},
                                                          {"flag", "v1:E:2592000"}, {"line", "L-a"}}));
    EXPECT_EQ(instant.reply.kind, CallReply::Kind::ok);
    ASSERT_EQ(instant.messages.size(), 1u);
    EXPECT_EQ(described(instant), (std::vector<std::string>{"bob|alice|instant|hi there"}));
    // The sender learns the same msgid that the message carries; the uid below comes from the
    // line's record and not from the request.
    EXPECT_EQ(instant.reply.result["msgid"], Json::Value(instant.messages[0].msgid));
    EXPECT_EQ(instant.messages[0].sender_uid, 11u);

    // Stored also for an account without a line: its fetch brings it later.
    online_.erase("bob");
    // The request names no type, yet the message arrives as instant, the same as one sent by
    // user_sendmsg.
    EXPECT_EQ(described(call("push_sendmsg", object({{"peer", "bob"}, {"peer_uid", 12}, {"msg", "push"}}))),
              (std::vector<std::string>{"bob|alice|instant|push"}));
    // Application and chat messages come back from the application.
    EXPECT_EQ(described(call("appmsg_send", object({{"msg", "app"}}))),
              (std::vector<std::string>{"alice|alice|appmsg|app"}));
    // Through bob's line the message returns to bob, so the target follows the caller and is not a
    // fixed account.
    EXPECT_EQ(described(call("appmsg_send2", object({{"msg", "chat"}}), "L-b")),
              (std::vector<std::string>{"bob|bob|appmsg|chat"}));
    const UserCall dtmf = call("pstn_dtmf", object({{"cid", 31}, {"dtmf", "5"}}));
    EXPECT_EQ(dtmf.reply.kind, CallReply::Kind::ok);
    EXPECT_TRUE(dtmf.messages.empty());
}

TEST_F(UsersTest, AMessageWithAnIdTellsTheSenderHowFarItGot) {
    // The messageID adds a second message in the opposite direction: its account is the sender
    // alice and its sender field is the peer bob. The order counts, the text first and the
    // progress after it.
    const UserCall sent = call("user_sendmsg", object({{"peer", "bob"}, {"t", "instant"}, {"content", "x"},
                                                       {"messageID", "m-1"}}));
    EXPECT_EQ(described(sent), (std::vector<std::string>{
                                   "bob|alice|instant|x",
                                   R"(alice|bob|msg_progress|{"info":"","messageID":"m-1","type":"delivered"})"}));
    online_.erase("bob");
    const UserCall stored = call("user_sendmsg", object({{"peer", "bob"}, {"t", "instant"}, {"content", "y"},
                                                         {"messageID", "m-2"}}));
    // Only the progress message is looked at here; with bob offline its type changes from
    // delivered to stored.
    EXPECT_EQ(described(stored).back(), R"(alice|bob|msg_progress|{"info":"","messageID":"m-2","type":"stored"})");
}

TEST_F(UsersTest, InvitationsAreRelayedToTheInvitedAccountOrRefused) {
    for (const char* type : {"voip_invite", "voip_invite_ack", "voip_invite_accept", "voip_invite_refuse",
                             "voip_invite_msg"}) {
        SCOPED_TRACE(type);
        const UserCall c = call(type, object({{"channelName", "room"}, {"peer", "bob"}, {"extra", "{\"k\":1}"}}));
        EXPECT_EQ(c.reply.kind, CallReply::Kind::ok);
        // The relayed content swaps the point of view: the request's peer was bob, but bob reads
        // peer alice with her uid 11. channelName becomes channel, and extra stays a string with
        // its quotes escaped instead of becoming an object.
        EXPECT_EQ(described(c), (std::vector<std::string>{
                                    std::string("bob|alice|") + type +
                                    R"(|{"channel":"room","extra":"{\"k\":1}","peer":"alice","peeruid":11})"}));
    }
    online_.erase("bob");
    // Unlike a text message, which is stored, an invitation to an offline account fails and leaves
    // no message behind.
    const UserCall refused = call("voip_invite", object({{"channelName", "room"}, {"peer", "bob"}, {"extra", ""}}));
    EXPECT_EQ(refused.reply.kind, CallReply::Kind::failed);
    EXPECT_EQ(refused.reply.reason, "peer is not online");
    EXPECT_TRUE(refused.messages.empty());

    // An ended invitation of an account tells it; one of a telephone does not.
    online_.insert("bob");
    EXPECT_EQ(described(call("call_bye", object({{"channelName", "room"}, {"srcNum", "alice"}, {"destNum", "bob"}}))),
              (std::vector<std::string>{
                  R"(bob|alice|voip_invite_bye|{"channel":"room","extra":"","peer":"alice","peeruid":11})"}));
    EXPECT_TRUE(call("call_bye", object({{"channelName", "room"}, {"srcNum", "alice"}, {"destNum", "555"}}))
                    .messages.empty());
}

TEST_F(UsersTest, TelephoneInvitationsGetTheStepsTheyAreTold) {
    const Json::Value invite = object({{"channelName", "room"}, {"srcNum", "alice"}, {"destNum", "555"}, {"extra", "{}"}});
    const std::string content = R"({"channelName":"room","destNum":"555","uid":0})";
    // Unless told otherwise, a telephone rings and then answers. The steps go to the inviter with
    // the number as sender, and uid is 0 although the request has none.
    EXPECT_EQ(described(call("pstn_invite", invite)),
              (std::vector<std::string>{"alice|555|pstn_ring|" + content, "alice|555|pstn_answer|" + content}));
    // The unknown name is dropped and the remaining steps keep their order.
    users_.set_phone_steps({"pstn_ring", "pstn_bye", "not_a_step"});
    EXPECT_EQ(described(call("pstn_invite", invite)),
              (std::vector<std::string>{"alice|555|pstn_ring|" + content, "alice|555|pstn_bye|" + content}));
    // An empty list means no steps at all, not a return to ring and answer.
    users_.set_phone_steps({});
    EXPECT_TRUE(call("pstn_invite", invite).messages.empty());
}

TEST_F(UsersTest, AttributesArePerAccount) {
    // Writing uses the caller's line to pick the account, while reading names the account in the
    // request; alice can therefore read bob's color.
    call("user_set_attr", object({{"name", "color"}, {"value", "blue"}}));
    call("user_set_attr", object({{"name", "size"}, {"value", "9"}}));
    call("user_set_attr", object({{"name", "color"}, {"value", "red"}}), "L-b");
    EXPECT_EQ(compact(call("user_get_attr", object({{"account", "alice"}, {"name", "color"}})).reply.result),
              R"({"value":"blue"})");
    EXPECT_EQ(compact(call("user_get_attr", object({{"account", "bob"}, {"name", "color"}})).reply.result),
              R"({"value":"red"})");
    // A missing attribute gives an empty object and not a failure.
    EXPECT_EQ(compact(call("user_get_attr", object({{"account", "bob"}, {"name", "size"}})).reply.result), "{}");
    // All attributes come as one string holding JSON, hence the escaped quotes. An unknown account
    // gives the string {} in the same member.
    EXPECT_EQ(compact(call("user_get_attr_all", object({{"account", "alice"}})).reply.result),
              R"({"json":"{\"color\":\"blue\",\"size\":\"9\"}"})");
    EXPECT_EQ(compact(call("user_get_attr_all", object({{"account", "nobody"}})).reply.result), R"({"json":"{}"})");
    EXPECT_EQ(users_.attributes("bob").at("color"), "red");
}

TEST_F(UsersTest, StatusExtCallEchoAndBackground) {
    EXPECT_EQ(compact(call("user_query_user_status", object({{"account", "bob"}})).reply.result), R"({"status":1})");
    EXPECT_EQ(compact(call("user_query_user_status", object({{"account", "carol"}})).reply.result), R"({"status":0})");
    EXPECT_EQ(compact(call("user_query_user_status2", object({{"accounts", "bob,carol"}})).reply.result),
              R"({"status":"{\"bob\":1,\"carol\":0}"})");
    // Two levels of strings: ret is JSON in a string, and the args inside it are a string again,
    // so their quotes are escaped twice. The callid does not come back.
    EXPECT_EQ(compact(call("user_ext_call", object({{"package", "io.zuvro.media.bc"}, {"func", "mix"},
                                                    {"args", "{\"a\":1}"}, {"callid", "c"}}))
                          .reply.result),
              R"({"ret":"{\"args\":\"{\\\"a\\\":1}\",\"func\":\"mix\"}"})");
    const UserCall other = call("user_ext_call", object({{"package", "elsewhere"}, {"func", "f"}, {"args", ""},
                                                         {"callid", "c"}}));
    EXPECT_EQ(other.reply.kind, CallReply::Kind::failed);
    // The line member is taken out before the rest is echoed.
    EXPECT_EQ(compact(call("echo", object({{"line", "L-a"}, {"n", 1}})).reply.result), R"({"echo":{"n":1}})");
    EXPECT_EQ(call("user_setfg", object({{"isfg", true}})).reply.kind, CallReply::Kind::ok);
    EXPECT_TRUE(Users::serves("echo"));
    EXPECT_FALSE(Users::serves("channel_join"));
}

TEST_F(UsersTest, RequestsWithoutTheirMembersAreRefused) {
    // The rows leave out members, give one the wrong type, or pass parameters that are no object.
    const struct {
        const char* call;
        Json::Value params;
    } cases[] = {
        {"user_sendmsg", object({{"peer", "bob"}, {"t", "instant"}})},
        {"user_sendmsg", object({{"peer", 7}, {"t", "instant"}, {"content", "x"}})},
        {"push_sendmsg", object({{"msg", "x"}})},
        {"appmsg_send", Json::Value(Json::arrayValue)},
        {"pstn_dtmf", object({{"cid", "x"}, {"dtmf", "1"}})},
        {"voip_invite", object({{"channelName", "room"}, {"peer", "bob"}})},
        {"pstn_invite", object({{"channelName", "room"}, {"destNum", "1"}})},
        {"call_bye", object({{"channelName", "room"}})},
        {"user_set_attr", object({{"name", "n"}, {"value", 1}})},
        {"user_get_attr", object({{"account", "alice"}})},
        {"user_get_attr_all", Json::Value()},
        {"user_query_user_status", object({{"account", true}})},
        {"user_query_user_status2", object({})},
        {"user_setfg", object({{"isfg", "yes"}})},
        {"user_ext_call", object({{"package", "io.zuvro.media.bc"}, {"func", "f"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The line is a valid one, alice's, so the refusal can only come from the parameters.
        const UserCall r = call(c.call, c.params);
        EXPECT_EQ(r.reply.kind, CallReply::Kind::failed);
        EXPECT_EQ(r.reply.reason, "bad request");
        EXPECT_TRUE(r.messages.empty());
    }
}

}  // namespace
