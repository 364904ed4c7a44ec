// A join's reply that comes after the host has asked for another join or a
// leave: the session holds the channel of the host's last request, so that
// after a dropped line the relogin resubscribes no channel the host left (nor
// the first of two joins answered in reverse order), and the host hears no
// channel message of it afterwards.
//
// The stand-in answers the late join as a server that handled both requests
// in order would have left things: the line is not a member of the channel
// it left (or of the first of two channels), whatever the late reply says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/event_texts.h"
#include "support/host_fixture.h"

namespace {

using e2e::Event;
using e2e::Host;
using e2e::HostTest;
using e2e::Millis;
using e2e::text_of;
using e2e::who;
using Texts = std::vector<std::string>;

// The host's channel events and channel messages, in order, each as one text.
Texts channel_events(const std::vector<Event>& all) {
    Texts out;
    for (const Event& e : all) {
        if (e.name.compare(0, 9, "onChannel") == 0 || e.name == "onMessageChannelReceive") out.push_back(text_of(e));
    }
    return out;
}

// An "ok" reply that the stand-in sends ms after the call came.
standin::CallReply ok_after(uint64_t ms, const Json::Value& result = Json::Value(Json::objectValue)) {
    standin::CallReply r = standin::CallReply::ok(result);
    r.delay_ms = ms;
    return r;
}

struct OrderCase {
    const char* name;
    int y;
    // Scripts the stand-in's answers and makes alice's requests.
    std::function<void(standin::Service&, zuvro_sdk::IZuvroAPI*, const Json::Value& c1_join_reply)> requests;
    // Alice's channel events once every reply has come.
    Texts events;
    // What the relogin resubscribes ("" for none) and the channels whose
    // messages alice then hears.
    std::string resubscribed;
    Texts heard;
};

const std::vector<OrderCase>& order_cases() {
    static const std::vector<OrderCase> cases = {
        {"JoinAnsweredAfterTheLeaveWasSent", 1,
         [](standin::Service& s, zuvro_sdk::IZuvroAPI* a, const Json::Value& c1) {
             s.push_call_reply("channel_join", ok_after(300, c1));
             s.push_call_reply("channel_leave", ok_after(600));
             a->channel_join("c1");
             a->channel_leave("c1");
         },
         {"onChannelJoined|c1", "onChannelUserList|1|bob:502", "onChannelLeaved|c1|602"},
         "",
         {}},
        {"JoinAnsweredAfterTheLeavesReply", 2,
         [](standin::Service& s, zuvro_sdk::IZuvroAPI* a, const Json::Value& c1) {
             s.push_call_reply("channel_join", ok_after(300, c1));
             a->channel_join("c1");
             a->channel_leave("c1");
         },
         {"onChannelLeaved|c1|602", "onChannelJoined|c1", "onChannelUserList|1|bob:502"},
         "",
         {}},
        {"TwoJoinsAnsweredInReverseOrder", 3,
         [](standin::Service& s, zuvro_sdk::IZuvroAPI* a, const Json::Value& c1) {
             s.push_call_reply("channel_join", ok_after(300, c1));  // the second join is the stand-in's own
             a->channel_join("c1");
             a->channel_join("c2");
         },
         {"onChannelJoined|c2", "onChannelUserList|2|bob:502|alice:501", "onChannelJoined|c1",
          "onChannelUserList|1|bob:502"},
         "c2",
         {"c2"}},
    };
    return cases;
}

class ChannelOrder : public HostTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ChannelOrder, TheLastJoinOrLeaveDecidesWhatARelogInResubscribes) {
    const OrderCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(testing_support::test_ip(209, c.y)));
    Host& alice = host(0);
    Host& bob = add_host();
    const int first = login_online(alice, who("alice", 501));
    ASSERT_NE(first, 0);
    ASSERT_NE(login_online(bob, who("bob", 502)), 0);
    // Bob is in both channels, so that they exist and he can talk in them.
    for (const char* ch : {"c1", "c2"}) {
        const size_t before = bob.events->count("onChannelUserList");
        bob.api->channel_join(ch);
        ASSERT_TRUE(bob.events->wait_for_event("onChannelUserList", Millis(5000), before + 1));
    }
    const standin::ChannelState c1 = standin_.channel("c1");
    Json::Value c1_reply(Json::objectValue);
    c1_reply["cid"] = c1.cid;
    c1_reply["msgid"] = Json::UInt64(c1.msg_number);
    Json::Value member(Json::arrayValue);
    member.append("bob");
    member.append(502);
    c1_reply["list"].append(member);

    c.requests(standin_, alice.api, c1_reply);
    ASSERT_TRUE(alice.events->wait_for(
        [&](const std::vector<Event>& all) { return channel_events(all).size() >= c.events.size(); }, Millis(5000)));
    EXPECT_EQ(channel_events(alice.events->events()), c.events);

    // Read before the drop: the stand-in's leave and re-join of the dropped
    // line each take a channel message number.
    const standin::ChannelState kept =
        c.resubscribed.empty() ? standin::ChannelState{} : standin_.channel(c.resubscribed);
    // The line drops; the relogin resubscribes what the host last asked for.
    ASSERT_TRUE(standin_.drop(first));
    expect_event(alice, "onReconnected");
    const int again = line_connection();
    ASSERT_NE(again, first);
    // A call behind whatever the relogin sent: once answered, the stand-in has it all.
    alice.api->channel_query_num("c2");
    expect_event(alice, "onChannelQueryUserNumResult");
    const Texts subs = texts_with(again, "channel_sub ");
    if (c.resubscribed.empty()) {
        EXPECT_EQ(subs, Texts{});
    } else {
        const standin::ChannelState& ch = kept;
        EXPECT_EQ(subs, (Texts{"channel_sub {\"cid\":\"" + ch.cid + "\",\"cname\":\"" + c.resubscribed + "\",\"msgid\":" +
                               std::to_string(ch.msg_number) + ",\"vid\":\"zuvro-test-app\"}"}));
    }

    // Bob talks in both channels; alice hears only the one she is in.
    for (const char* ch : {"c1", "c2"}) {
        const size_t before = bob.events->count("onMessageSendSuccess");
        bob.api->send_channel_msg(ch, std::string("hello ") + ch, "");
        ASSERT_TRUE(bob.events->wait_for_event("onMessageSendSuccess", Millis(5000), before + 1));
    }
    // Alice's own call, answered on her line behind any channel notice sent to it.
    alice.api->channel_query_num("c2");
    expect_event(alice, "onChannelQueryUserNumResult", Millis(5000), 2);
    Texts heard;
    for (const Event& e : alice.events->events_named("onMessageChannelReceive")) heard.push_back(e.arg(0));
    EXPECT_EQ(heard, c.heard);
}

INSTANTIATE_TEST_SUITE_P(Replies, ChannelOrder, ::testing::ValuesIn(order_cases()),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

}  // namespace
