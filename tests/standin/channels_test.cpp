// The stand-in's channels without a network: members, counts, attributes and
// the envelopes each line receives, the delivery forms, and bad requests.
#include "standin/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/channel_texts.h"
#include "standin/codec.h"
#include "standin/core.h"

namespace {

using namespace standin;

// An envelope as a member's line receives it, cut to what tests compare.
struct Received {
    std::string line;
    std::string type;
    std::string sender;
    std::string content;
    uint64_t number = 0;
};

class ChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_.record.line_ids.push_back({"L-a", "alice", "app", 11, true});
        core_.record.line_ids.push_back({"L-b", "bob", "app", 12, true});
        core_.record.line_ids.push_back({"L-c", "carol", "app", 13, true});
    }

    CallReply call(const std::string& line, const std::string& name, const Json::Value& params) {
        return channels_.call(line, name, params);
    }
    CallReply join(const std::string& line, const std::string& channel = "room") {
        Json::Value p(Json::objectValue);
        p["line"] = line;
        p["name"] = channel;
        return call(line, "channel_join", p);
    }
    Json::Value attr_params(const std::string& name, const std::string& value) {
        Json::Value p(Json::objectValue);
        p["channel"] = "room";
        p["name"] = name;
        p["value"] = value;
        return p;
    }

    // Everything sent so far, decoded; the sent list is emptied.
    std::vector<Received> take() {
        std::vector<Received> out;
        for (const auto& s : sent_) {
            // "notify channel2 N msg-v3 id sender uid time type 0 content"
            const std::vector<std::string> parts = split_blanks(s.second, 10);
            EXPECT_EQ(parts.size(), 11u) << s.second;
            if (parts.size() != 11) continue;
            EXPECT_EQ(parts[3], "msg-v3");
            EXPECT_EQ(parts[9], "0");
            EXPECT_EQ(parts[0] + " " + parts[1], "notify channel2");
            out.push_back({s.first, parts[8], parts[5], parts[10], std::stoull(parts[2])});
        }
        sent_.clear();
        return out;
    }

    Core core_;
    std::vector<std::pair<std::string, std::string>> sent_;
    Channels channels_{core_, [this](const std::string& line, const std::string& text) {
                           sent_.emplace_back(line, text);
                       }};
};

std::string compact(const Json::Value& v) { return json_compact(v); }

TEST_F(ChannelsTest, AJoinListsEveryMemberInOrderAndAnnouncesTheNewcomerToTheOthers) {
    const CallReply first = join("L-a");
    EXPECT_EQ(first.kind, CallReply::Kind::ok);
    EXPECT_EQ(compact(first.result), R"({"attrs":{},"cid":"cid-1","list":[["alice",11]],"msgid":1})");
    // Every event of the channel takes a number, heard by anyone or not.
    EXPECT_TRUE(take().empty());

    const CallReply second = join("L-b");
    EXPECT_EQ(compact(second.result), R"({"attrs":{},"cid":"cid-1","list":[["alice",11],["bob",12]],"msgid":2})");
    const std::vector<Received> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "L-a");
    EXPECT_EQ(got[0].type, "channel_user_join");
    EXPECT_EQ(got[0].sender, "bob");
    EXPECT_EQ(got[0].content, R"({"account":"bob","uid":12})");
    EXPECT_EQ(got[0].number, 2u);

    // Joining again changes nothing; another channel has its own id.
    EXPECT_EQ(compact(join("L-b").result), compact(second.result));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(join("L-c", "other").result["cid"].asString(), "cid-2");
    EXPECT_EQ(channels_.state("room").members.size(), 2u);
    EXPECT_EQ(channels_.state("nowhere").name, "");
}

TEST_F(ChannelsTest, CountsIsInAndLeaveFollowTheMembers) {
    join("L-a");
    join("L-b");
    take();
    auto num = [this](const std::string& channel) {
        Json::Value p(Json::objectValue);
        p["name"] = channel;
        return compact(call("L-a", "channel_query_num", p).result);
    };
    auto isin = [this](const std::string& account) {
        Json::Value p(Json::objectValue);
        p["name"] = "room";
        p["account"] = account;
        return compact(call("L-c", "channel_query_user_isin", p).result);
    };
    EXPECT_EQ(num("room"), R"({"num":2})");
    EXPECT_EQ(num("empty"), R"({"num":0})");
    EXPECT_EQ(isin("bob"), R"({"isin":1})");
    EXPECT_EQ(isin("carol"), R"({"isin":0})");

    Json::Value p(Json::objectValue);
    p["name"] = "room";
    EXPECT_EQ(call("L-b", "channel_leave", p).kind, CallReply::Kind::ok);
    const std::vector<Received> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, "L-a");
    EXPECT_EQ(got[0].type, "channel_user_leave");
    EXPECT_EQ(got[0].content, R"({"account":"bob","uid":12})");
    EXPECT_EQ(num("room"), R"({"num":1})");
    EXPECT_EQ(isin("bob"), R"({"isin":0})");
    // Leaving a channel one is not in is answered ok and announces nothing.
    EXPECT_EQ(call("L-b", "channel_leave", p).kind, CallReply::Kind::ok);
    EXPECT_TRUE(take().empty());
}

TEST_F(ChannelsTest, AttributesReachTheMembersAsSetToTheSetterAndUpdateToTheOthers) {
    join("L-a");
    join("L-b");
    take();
    EXPECT_EQ(call("L-a", "channel_set_attr", attr_params("topic", "news")).kind, CallReply::Kind::ok);
    std::vector<Received> got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, "L-a");
    EXPECT_EQ(got[0].content, R"({"channel":"room","name":"topic","type":"set","value":"news"})");
    EXPECT_EQ(got[1].line, "L-b");
    EXPECT_EQ(got[1].content, R"({"channel":"room","name":"topic","type":"update","value":"news"})");
    EXPECT_EQ(got[0].type, "channel_attr_update");
    // Each envelope takes the next number.
    EXPECT_EQ(got[1].number, got[0].number + 1);

    // A non-member may set one too: only the members hear of it.
    call("L-c", "channel_set_attr", attr_params("b", "2"));
    got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, "L-a");
    EXPECT_EQ(got[1].line, "L-b");

    // A newcomer finds them in its join reply.
    EXPECT_EQ(compact(join("L-c").result["attrs"]), R"({"b":"2","topic":"news"})");
    take();

    Json::Value del(Json::objectValue);
    del["channel"] = "room";
    del["name"] = "topic";
    call("L-b", "channel_del_attr", del);
    got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].content, R"({"channel":"room","name":"topic","type":"del","value":""})");
    // Deleting what is not there announces nothing.
    call("L-b", "channel_del_attr", del);
    EXPECT_TRUE(take().empty());

    Json::Value clear(Json::objectValue);
    clear["channel"] = "room";
    call("L-a", "channel_clear_attr", clear);
    got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].content, R"({"channel":"room","name":"","type":"clear","value":""})");
    EXPECT_TRUE(channels_.state("room").attrs.empty());
    call("L-a", "channel_clear_attr", clear);
    EXPECT_TRUE(take().empty());
}

TEST_F(ChannelsTest, AChannelMessageReachesTheOtherMembersOnly) {
    join("L-a");
    join("L-b");
    join("L-c");
    take();
    Json::Value p(Json::objectValue);
    p["name"] = "room";
    p["msg"] = "hello there, all";
    p["msgID"] = "m-1";
    EXPECT_EQ(call("L-b", "channel_sendmsg", p).kind, CallReply::Kind::ok);
    const std::vector<Received> got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, "L-a");
    EXPECT_EQ(got[1].line, "L-c");
    EXPECT_EQ(got[0].type, "channel_msg");
    EXPECT_EQ(got[0].content, R"({"account":"bob","channel":"room","msg":"hello there, all","uid":12})");
}

TEST_F(ChannelsTest, AnEndedLineLeavesItsChannelsAndAResubscribeBringsItBack) {
    join("L-a");
    join("L-b");
    take();
    channels_.line_ended("L-b");
    std::vector<Received> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "channel_user_leave");

    Json::Value sub(Json::objectValue);
    sub["cid"] = "cid-1";
    sub["cname"] = "room";
    sub["msgid"] = 3;
    sub["vid"] = "app";
    channels_.resubscribe("L-a", sub);  // still a member: nothing changes
    EXPECT_TRUE(take().empty());
    channels_.resubscribe("L-c", sub);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "channel_user_join");
    EXPECT_EQ(got[0].sender, "carol");
    EXPECT_EQ(channels_.state("room").members.size(), 2u);
}

TEST_F(ChannelsTest, RequestsWithoutTheirStringMembersAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"channel_join", "{}"},
        {"channel_join", R"({"name":5})"},
        {"channel_leave", R"({"channel":"room"})"},
        {"channel_query_num", R"({"name":null})"},
        {"channel_query_user_isin", R"({"name":"room"})"},
        {"channel_set_attr", R"({"channel":"room","name":"n"})"},
        {"channel_set_attr", R"({"name":"room","value":"v"})"},
        {"channel_del_attr", R"({"channel":"room"})"},
        {"channel_clear_attr", R"({"name":"room"})"},
        {"channel_sendmsg", R"({"name":"room","msg":7})"},
        {"channel_join", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        Json::Value p;
        ASSERT_TRUE(json_read(c.second, p));
        const CallReply reply = call("L-a", c.first, p);
        EXPECT_EQ(reply.kind, CallReply::Kind::failed);
        EXPECT_EQ(reply.reason, "bad request");
    }
    EXPECT_TRUE(take().empty());
}

TEST(ChannelTexts, EachDeliveryFormWritesItsNoticeAndEnvelope) {
    Envelope e;
    e.msgid = "cm-7";
    e.sender = "bob";
    e.sender_uid = 12;
    e.time_ms = 5000;
    e.type = "channel_msg";
    e.content = "{\"msg\":\"a b\"}";
    using N = ChannelDelivery::Notice;
    using E = ChannelDelivery::Envelope;
    struct Case {
        N notice;
        E envelope;
        const char* text;
    };
    const Case cases[] = {
        {N::channel, E::msg, "notify channel msg bob 12 5000 channel_msg {\"msg\":\"a b\"}"},
        {N::channel, E::msg_v2, "notify channel msg-v2 bob 12 5000 channel_msg 0 {\"msg\":\"a b\"}"},
        {N::channel, E::msg_v3, "notify channel msg-v3 cm-7 bob 12 5000 channel_msg 0 {\"msg\":\"a b\"}"},
        {N::channel2, E::msg, "notify channel2 9 msg bob 12 5000 channel_msg {\"msg\":\"a b\"}"},
        {N::channel2, E::msg_v3, "notify channel2 9 msg-v3 cm-7 bob 12 5000 channel_msg 0 {\"msg\":\"a b\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_channel_notice(c.notice, 9, make_envelope(c.envelope, e)), c.text);
    }
}

}  // namespace
