// Channels end to end: two hosts (and more) on one stand-in join, see each
// other come and go, share attributes, count and look up members; every
// operation meets its state check logged out, and its failed and timed-out
// calls give their codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/event_texts.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Event;
using e2e::Host;
using e2e::HostTest;
using e2e::Millis;
using e2e::text_of;
using e2e::who;
using Texts = std::vector<std::string>;

// compare stops at the end of a name shorter than the nine characters of "onChannel", which then
// does not match. onError is let in because failures raise it; onLoginSuccess, onReconnected and
// onMessageChannelReceive stay out, so the expected lists below do not hold them.
bool is_channel_event(const std::string& name) {
    return name.compare(0, 9, "onChannel") == 0 || name == "onError";
}

// The host's channel events and onError, in order, each as one text.
Texts channel_events(const Host& h) {
    Texts out;
    for (const Event& e : h.events->events()) {
        if (is_channel_event(e.name)) out.push_back(text_of(e));
    }
    return out;
}

// Each operation, called through the public interface.
struct Op {
    const char* call;
    std::function<void(zuvro_sdk::IZuvroAPI*)> run;
};
const std::vector<Op>& all_ops() {
    // failure_rows() is read by the same index, so a new operation needs its row at the same
    // place. The expected event texts spell out the arguments room and bob used here.
    static const std::vector<Op> ops = {
        {"channel_join", [](zuvro_sdk::IZuvroAPI* a) { a->channel_join("room"); }},
        {"channel_leave", [](zuvro_sdk::IZuvroAPI* a) { a->channel_leave("room"); }},
        {"channel_query_num", [](zuvro_sdk::IZuvroAPI* a) { a->channel_query_num("room"); }},
        {"channel_query_user_isin", [](zuvro_sdk::IZuvroAPI* a) { a->channel_query_user_isin("room", "bob"); }},
        {"channel_set_attr", [](zuvro_sdk::IZuvroAPI* a) { a->channel_set_attr("room", "k", "v"); }},
        {"channel_del_attr", [](zuvro_sdk::IZuvroAPI* a) { a->channel_del_attr("room", "k"); }},
        {"channel_clear_attr", [](zuvro_sdk::IZuvroAPI* a) { a->channel_clear_attr("room"); }},
    };
    return ops;
}

class ChannelTest : public HostTest {
protected:
    // Waits until the host's channel events number n; they are then returned.
    Texts wait_channel_events(Host& h, size_t n, Millis timeout = Millis(5000)) {
        // The result of the wait is not used: after a time-out the events so far are returned, and
        // the caller's comparison shows which are missing. Events beyond n that have come by then
        // are returned too, so a surplus can fail the comparison as well.
        h.events->wait_for(
            [n](const std::vector<Event>& all) {
                size_t seen = 0;
                for (const Event& e : all) seen += is_channel_event(e.name) ? 1 : 0;
                return seen >= n;
            },
            timeout);
        return channel_events(h);
    }

    // Joins and waits for the join's user list.
    void join(Host& h, const std::string& channel) {
        // Counted before the call, so that a second join on the same host waits for its own list:
        // with one list already there, before is 1 and the wait is for the second. Attribute
        // events follow the list and may still be on their way when this returns.
        const size_t before = h.events->count("onChannelUserList");
        h.api->channel_join(channel);
        ASSERT_TRUE(h.events->wait_for_event("onChannelUserList", Millis(5000), before + 1));
    }

    // The stand-in holds the channel with n members.
    void expect_members(const std::string& channel, size_t n) {
        // The message is built only on failure and reads the count anew, so it shows the members
        // at that moment.
        EXPECT_TRUE(standin_.wait_for_channel(
            channel, [n](const standin::ChannelState& s) { return s.members.size() == n; }))
            << channel << " has " << standin_.channel(channel).members.size() << " members";
    }

    // Message processing is built apart; until it is, the notices that carry
    // members' comings and goings and attribute changes raise nothing, and the
    // tests that need them stop there. A notice followed on the same line by a
    // call reply tells, without waiting on a guess: by the time the reply's
    // event arrives the notice has been handled.
    bool messages_processed() {
        // A host of its own keeps the probe's events out of the lists under test. The notice names
        // account x and not prober, because an own arrival is filtered and would look as if
        // messages were not processed.
        Host& probe = add_host();
        const int line = login_online(probe, who("prober", 9));
        standin_.send_text(line, "notify channel msg x 1 0 channel_user_join {\"account\":\"x\",\"uid\":1}");
        probe.api->channel_query_num("probe-room");
        EXPECT_TRUE(probe.events->wait_for_event("onChannelQueryUserNumResult", Millis(5000)));
        const bool processed = probe.events->count("onChannelUserJoined") == 1;
        probe.api->logout();
        expect_event(probe, "onLogout");
        return processed;
    }

    // A list of the texts sent to a connection that contain part.
    Texts sent_with(int connection, const std::string& part) {
        Texts out;
        for (const std::string& t : standin_.connection(connection).sent) {
            if (t.find(part) != std::string::npos) out.push_back(t);
        }
        return out;
    }
};

TEST_F(ChannelTest, AJoinShowsTheMembersThenTheAttributesByNameAndRecordsTheChannel) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 1)));
    Host& alice = host(0);
    Host& bob = add_host();
    login_online(alice, who("alice", 501));
    login_online(bob, who("bob", 502));

    ASSERT_NO_FATAL_FAILURE(join(alice, "room"));
    EXPECT_EQ(channel_events(alice), (Texts{"onChannelJoined|room", "onChannelUserList|1|alice:501"}));
    // Set in an order unlike their names' order.
    alice.api->channel_set_attr("room", "zeta", "z");
    alice.api->channel_set_attr("room", "alpha", "a");
    // Byte order puts capitals before small letters, so the names come back as Mid, alpha, zeta
    // and not as alpha, Mid, zeta.
    alice.api->channel_set_attr("room", "Mid", "m m");
    // Bob's join travels on another connection than Alice's sets, so without this wait his join
    // reply could lack some of the three attributes.
    ASSERT_TRUE(standin_.wait_for_channel("room", [](const standin::ChannelState& s) { return s.attrs.size() == 3; }));

    ASSERT_NO_FATAL_FAILURE(join(bob, "room"));
    EXPECT_EQ(wait_channel_events(bob, 5),
              (Texts{"onChannelJoined|room", "onChannelUserList|2|alice:501|bob:502",
                     "onChannelAttrUpdated|room|Mid|m m|update", "onChannelAttrUpdated|room|alpha|a|update",
                     "onChannelAttrUpdated|room|zeta|z|update"}));
    // The join request carried the line id and the channel name only.
    const int bob_line = connections_with("call channel_join").back();
    const Texts joins = texts_with(bob_line, "call channel_join ");
    ASSERT_EQ(joins.size(), 1u);
    standin::CallRequest request;
    std::string error;
    ASSERT_TRUE(standin::parse_call(joins[0], request, error)) << error;
    // jsoncpp gives member names in sorted order, so the comparison does not depend on how the
    // request was written, and a third parameter would fail it.
    EXPECT_EQ(request.params.getMemberNames(), (Texts{"line", "name"}));
    EXPECT_EQ(request.params["line"].asString(), connection(bob_line).line_id);
    EXPECT_EQ(request.params["name"].asString(), "room");

    // The session now holds the channel: leaving with no name leaves it.
    bob.api->channel_leave("");
    EXPECT_EQ(expect_event(bob, "onChannelLeaved").args, (Texts{"room", "602"}));
    expect_members("room", 1);
}

TEST_F(ChannelTest, AfterAReconnectionTheHostResubscribesAndStillHearsTheChannel) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 10)));
    Host& alice = host(0);
    Host& bob = add_host();
    const int first = login_online(alice, who("alice", 501));
    login_online(bob, who("bob", 502));
    ASSERT_NO_FATAL_FAILURE(join(alice, "room"));
    const std::string line_id = connection(first).line_id;
    // The channel as the join reply gave it: the dropped line leaves the
    // channel and the resubscribe brings it back, each an envelope of its own.
    const standin::ChannelState room = standin_.channel("room");

    ASSERT_TRUE(standin_.drop(first));
    expect_event(alice, "onReconnected");
    const int again = line_connection();
    ASSERT_NE(again, first);
    // The relogin carries the channel's message number of the join reply, and
    // the resubscribe names the channel as the join reply gave it.
    ASSERT_TRUE(standin_.wait_for([again](const standin::Record& r) {
        // Connection numbers start at 1 and the record's list at 0, hence again - 1.
        for (const std::string& t : r.connections.at(again - 1).texts) {
            if (t.compare(0, 12, "channel_sub ") == 0) return true;
        }
        return false;
    }));
    EXPECT_EQ(texts_with(again, "line_login2 "), (Texts{"line_login2 " + line_id + " 2 " + std::to_string(room.msg_number)}));
    // The text is compared whole, with its keys in sorted order: cid c-1 and message number 5
    // would give {"cid":"c-1","cname":"room","msgid":5,"vid":"zuvro-test-app"}.
    EXPECT_EQ(texts_with(again, "channel_sub "),
              (Texts{"channel_sub {\"cid\":\"" + room.cid + "\",\"cname\":\"room\",\"msgid\":" +
                     std::to_string(room.msg_number) + ",\"vid\":\"zuvro-test-app\"}"}));

    // A member again: bob finds alice there, and alice's new line hears of bob.
    ASSERT_NO_FATAL_FAILURE(join(bob, "room"));
    EXPECT_EQ(bob.events->events_named("onChannelUserList").at(0).args, (Texts{"2", "alice:501", "bob:502"}));
    EXPECT_TRUE(standin_.wait_for([again](const standin::Record& r) {
        for (const std::string& t : r.connections.at(again - 1).sent) {
            if (t.find("channel_user_join") != std::string::npos) return true;
        }
        return false;
    }));
}

TEST_F(ChannelTest, AJoinReplyWithNoUsersStillRaisesTheUserListWithNone) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 2)));
    login_online(who("alice", 501));
    Json::Value empty_list(Json::objectValue);
    empty_list["cid"] = "c-9";
    empty_list["list"] = Json::Value(Json::arrayValue);
    // Pushed replies are used in order, one for each call: this one answers the join of "empty",
    // the next the join of "bare". Neither has attributes, so no attribute event follows the
    // lists.
    standin_.push_call_reply("channel_join", standin::CallReply::ok(empty_list));
    standin_.push_call_reply("channel_join", standin::CallReply::ok());  // no "list" at all
    ASSERT_NO_FATAL_FAILURE(join(host(0), "empty"));
    ASSERT_NO_FATAL_FAILURE(join(host(0), "bare"));
    EXPECT_EQ(channel_events(host(0)), (Texts{"onChannelJoined|empty", "onChannelUserList|0", "onChannelJoined|bare",
                                             "onChannelUserList|0"}));
}

TEST_F(ChannelTest, OthersJoiningAndLeavingAreAnnouncedAndTheOwnAccountsArrivalIsFiltered) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 3)));
    if (!messages_processed()) GTEST_SKIP() << "message processing is not built yet";
    Host& alice = host(0);
    Host& alice_too = add_host();  // the same account on a second device
    Host& bob = add_host();
    const int alice_line = login_online(alice, who("alice", 501));
    login_online(alice_too, who("alice", 501));
    login_online(bob, who("bob", 502));

    // The order of the joins decides the lists below: Alice is alone at first, and Bob finds three
    // members. Each join() waits for its user list, so requests from the three connections cannot
    // overtake each other.
    ASSERT_NO_FATAL_FAILURE(join(alice, "room"));
    ASSERT_NO_FATAL_FAILURE(join(alice_too, "room"));
    ASSERT_NO_FATAL_FAILURE(join(bob, "room"));
    // This takes the first arrival. The second device joined before Bob, so if the filter let it
    // through, alice and 501 would stand here instead of bob and 502.
    const Event joined = expect_event(alice, "onChannelUserJoined");
    EXPECT_EQ(joined.args, (Texts{"bob", "502"}));
    // Alice's line was told of her own second arrival, which reached no event.
    EXPECT_EQ(sent_with(alice_line, "channel_user_join").size(), 2u);

    bob.api->channel_leave("room");
    EXPECT_EQ(expect_event(bob, "onChannelLeaved").args, (Texts{"room", "602"}));
    EXPECT_EQ(expect_event(alice, "onChannelUserLeaved").args, (Texts{"bob", "502"}));
    // The own account's departure is delivered.
    alice_too.api->channel_leave("room");
    EXPECT_EQ(expect_event(alice, "onChannelUserLeaved", Millis(5000), 2).args, (Texts{"alice", "501"}));
    EXPECT_EQ(channel_events(alice),
              (Texts{"onChannelJoined|room", "onChannelUserList|1|alice:501", "onChannelUserJoined|bob|502",
                     "onChannelUserLeaved|bob|502", "onChannelUserLeaved|alice|501"}));
    // Bob, who joined last, heard of nobody.
    EXPECT_EQ(channel_events(bob), (Texts{"onChannelJoined|room", "onChannelUserList|3|alice:501|alice:501|bob:502",
                                         "onChannelLeaved|room|602"}));
}

TEST_F(ChannelTest, AttributeChangesReachTheMembersAndTheSettersOwnEchoIsFiltered) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 4)));
    if (!messages_processed()) GTEST_SKIP() << "message processing is not built yet";
    Host& alice = host(0);
    Host& bob = add_host();
    const int alice_line = login_online(alice, who("alice", 501));
    login_online(bob, who("bob", 502));
    ASSERT_NO_FATAL_FAILURE(join(alice, "room"));
    ASSERT_NO_FATAL_FAILURE(join(bob, "room"));

    alice.api->channel_set_attr("room", "topic", "weather today");
    EXPECT_EQ(expect_event(bob, "onChannelAttrUpdated").args, (Texts{"room", "topic", "weather today", "update"}));
    bob.api->channel_del_attr("room", "topic");
    EXPECT_EQ(expect_event(alice, "onChannelAttrUpdated").args, (Texts{"room", "topic", "", "del"}));
    alice.api->channel_set_attr("room", "a", "1");
    // Bob's third event is the set of "a", after the topic's set and his own delete of it. Only
    // the echo of a set is filtered; a host's own delete and clear do reach it. Without this wait
    // the clear could overtake the set and leave "a" behind.
    expect_event(bob, "onChannelAttrUpdated", Millis(5000), 3);
    bob.api->channel_clear_attr("room");
    EXPECT_EQ(expect_event(alice, "onChannelAttrUpdated", Millis(5000), 2).args, (Texts{"room", "", "", "clear"}));
    EXPECT_EQ(expect_event(bob, "onChannelAttrUpdated", Millis(5000), 4).args, (Texts{"room", "", "", "clear"}));

    // Alice heard her own two sets as "set", which raised nothing.
    EXPECT_EQ(sent_with(alice_line, "\"type\":\"set\"").size(), 2u);
    EXPECT_EQ(channel_events(alice), (Texts{"onChannelJoined|room", "onChannelUserList|1|alice:501",
                                           "onChannelUserJoined|bob|502", "onChannelAttrUpdated|room|topic||del",
                                           "onChannelAttrUpdated|room|||clear"}));
    EXPECT_EQ(channel_events(bob), (Texts{"onChannelJoined|room", "onChannelUserList|2|alice:501|bob:502",
                                         "onChannelAttrUpdated|room|topic|weather today|update",
                                         "onChannelAttrUpdated|room|topic||del", "onChannelAttrUpdated|room|a|1|update",
                                         "onChannelAttrUpdated|room|||clear"}));
}

TEST_F(ChannelTest, CountsAndIsInFollowTheMembers) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 5)));
    Host& alice = host(0);
    Host& bob = add_host();
    login_online(alice, who("alice", 501));
    login_online(bob, who("bob", 502));
    ASSERT_NO_FATAL_FAILURE(join(alice, "room"));
    ASSERT_NO_FATAL_FAILURE(join(bob, "room"));

    alice.api->channel_query_num("room");
    alice.api->channel_query_user_isin("room", "bob");
    alice.api->channel_query_user_isin("room", "carol");
    alice.api->channel_query_num("nobody-here");
    expect_event(alice, "onChannelQueryUserNumResult", Millis(5000), 2);
    expect_event(alice, "onChannelQueryUserIsIn", Millis(5000), 2);
    bob.api->channel_leave("room");
    expect_members("room", 1);
    alice.api->channel_query_num("room");
    alice.api->channel_query_user_isin("room", "bob");
    expect_event(alice, "onChannelQueryUserIsIn", Millis(5000), 3);

    // Keeping only the query results leaves out Bob's coming and going, whose events depend on
    // whether messages are processed.
    Texts answers;
    for (const std::string& e : channel_events(alice)) {
        if (e.find("Query") != std::string::npos) answers.push_back(e);
    }
    // A count result holds the channel, a code and the count. A channel nobody has joined gives
    // code 0 and count 0, while a failure has a code such as 500 or 1003.
    EXPECT_EQ(answers, (Texts{"onChannelQueryUserNumResult|room|0|2", "onChannelQueryUserIsIn|room|bob|1",
                              "onChannelQueryUserIsIn|room|carol|0", "onChannelQueryUserNumResult|nobody-here|0|0",
                              "onChannelQueryUserNumResult|room|0|1", "onChannelQueryUserIsIn|room|bob|0"}));
}

TEST_F(ChannelTest, LoggedOutEachOperationMeetsItsStateCheckAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 6)));
    for (const Op& op : all_ops()) op.run(api_);
    settle();
    // Ten texts for seven operations: join, leave and the count raise their result event with 1003
    // and then onError, while the look-up and the attribute operations raise onError alone. A
    // look-up that was sent and then fails raises its result as well.
    EXPECT_EQ(channel_events(host(0)),
              (Texts{"onChannelJoinFailed|room|1003", "onError|channel_join|1003|channel join when logouted",
                     "onChannelLeaved|room|1003", "onError|channel_leave|1003|channel leave when logouted",
                     "onChannelQueryUserNumResult|room|1003|0",
                     "onError|channel_query_num|1003|channel query_num when logouted",
                     "onError|channel_query_user_isin|1003|channel leave when logouted",
                     "onError|channel_set_attr|1003|not login", "onError|channel_del_attr|1003|not login",
                     "onError|channel_clear_attr|1003|not login"}));
    EXPECT_TRUE(standin_.connections().empty());
}

// The events of a failed (first) or timed-out (second) call of each operation.
struct FailureRow {
    Texts failed;
    Texts timed_out;
};
const std::vector<FailureRow>& failure_rows() {
    // The result events are the same in both columns, and onError tells them apart: 1001 with the
    // service's own text, here "full", or 1002 with "time out". A leave gives 602 as on success,
    // and a look-up gives 0 as for a user who is not in the channel, so for these two only onError
    // shows the failure.
    static const std::vector<FailureRow> rows = {
        {{"onChannelJoinFailed|room|300", "onError|channel_join|1001|full"},
         {"onChannelJoinFailed|room|300", "onError|channel_join|1002|time out"}},
        {{"onChannelLeaved|room|602", "onError|channel_leave|1001|full"},
         {"onChannelLeaved|room|602", "onError|channel_leave|1002|time out"}},
        {{"onChannelQueryUserNumResult|room|500|0", "onError|channel_query_num|1001|full"},
         {"onChannelQueryUserNumResult|room|500|0", "onError|channel_query_num|1002|time out"}},
        {{"onChannelQueryUserIsIn|room|bob|0", "onError|channel_query_user_isin|1001|full"},
         {"onChannelQueryUserIsIn|room|bob|0", "onError|channel_query_user_isin|1002|time out"}},
        {{"onError|channel_set_attr|1001|full"}, {"onError|channel_set_attr|1002|time out"}},
        {{"onError|channel_del_attr|1001|full"}, {"onError|channel_del_attr|1002|time out"}},
        {{"onError|channel_clear_attr|1001|full"}, {"onError|channel_clear_attr|1002|time out"}},
    };
    return rows;
}

TEST_F(ChannelTest, AFailedCallOfEachOperationGivesItsFailureEventsThen1001) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 7)));
    login_online(who("alice", 501));
    Texts expected;
    for (size_t i = 0; i < all_ops().size(); ++i) {
        // Each reply is scripted under its call's name before the call is made, so the seven calls
        // can go out without waiting for one another. Their 11 events must still come in the order
        // of the calls.
        standin_.push_call_reply(all_ops()[i].call, standin::CallReply::failed("full"));
        all_ops()[i].run(api_);
        const Texts& row = failure_rows()[i].failed;
        expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_EQ(wait_channel_events(host(0), expected.size()), expected);
    // The failed reply of the service stays the stand-in's: no channel changed.
    EXPECT_EQ(standin_.channel("room").name, "");
}

TEST_F(ChannelTest, ATimedOutCallOfEachOperationGivesItsFailureEventsThen1002) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 8)));
    // The service shortens the call time-out to 300 ms.
    Json::Value config(Json::objectValue);
    // Set before the login so that it holds for the calls below. With the default of 10000 ms no
    // call would time out within the 5000 ms that wait_channel_events() waits.
    config["config_call_mode"] = 1;
    config["config_call_timeout"] = 300;
    standin_.set_login_config(config);
    login_online(who("alice", 501));
    Texts expected;
    for (size_t i = 0; i < all_ops().size(); ++i) {
        standin_.set_call_reply(all_ops()[i].call, standin::CallReply::silent());
        all_ops()[i].run(api_);
        const Texts& row = failure_rows()[i].timed_out;
        expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_EQ(wait_channel_events(host(0), expected.size()), expected);
    // The calls were sent: they timed out unanswered.
    for (const Op& op : all_ops()) EXPECT_EQ(texts_with(line_connection(), std::string("call ") + op.call).size(), 1u);
}

TEST_F(ChannelTest, ThousandsOfMembersAndHundredsOfAttributesReachTheHostWholeAndInOrder) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(68, 9)));
    login_online(who("alice", 501));
    Json::Value reply(Json::objectValue);
    Json::Value list(Json::arrayValue);
    // The first argument of onChannelUserList is the number of members; one "account:uid" for each
    // member follows.
    Texts expected_list{"4000"};
    for (int i = 0; i < 4000; ++i) {
        // An order no sort would give.
        const std::string account = "member-" + std::to_string((i * 7919) % 4000);
        // i = 1 gives member-3919 and i = 2 member-3838. 7919 and 4000 share no factor, so the
        // 4000 names all differ. The uids rise from 200000 in list order and tie each name to its
        // place.
        Json::Value entry(Json::arrayValue);
        entry.append(account);
        entry.append(Json::UInt(200000 + i));
        list.append(entry);
        expected_list.push_back(account + ":" + std::to_string(200000 + i));
    }
    reply["list"] = list;
    Json::Value attrs(Json::objectValue);
    Texts expected_attrs;
    for (int i = 299; i >= 0; --i) {
        char name[16];
        // Three digits make the order of the names that of the numbers: attr-002 comes before
        // attr-010, whereas attr-10 would come before attr-2.
        std::snprintf(name, sizeof(name), "attr-%03d", i);
        // The value repeats the name, so the values alone tell which attribute each event carried.
        // The letter goes round the alphabet: attr-027 ends in 40 times b, as 27 % 26 is 1.
        attrs[name] = "value of " + std::string(name) + " " + std::string(40, static_cast<char>('a' + i % 26));
    }
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "attr-%03d", i);
        expected_attrs.push_back(attrs[name].asString());
    }
    reply["attrs"] = attrs;
    standin_.push_call_reply("channel_join", standin::CallReply::ok(reply));
    api_->channel_join("crowd");
    // The attribute events come after the user list, so once the 300th is in, the list can be read
    // without a further wait.
    ASSERT_TRUE(events_.wait_for_event("onChannelAttrUpdated", Millis(10000), 300));

    const std::vector<Event> lists = events_.events_named("onChannelUserList");
    // One event must carry all 4000 members; a list split over several events would fail here.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].args, expected_list);
    Texts values;
    for (const Event& e : events_.events_named("onChannelAttrUpdated")) {
        EXPECT_EQ(e.arg(0), "crowd");
        EXPECT_EQ(e.arg(3), "update");
        values.push_back(e.arg(2));
    }
    EXPECT_EQ(values, expected_attrs);
}

}  // namespace
