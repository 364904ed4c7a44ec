// Invitations end to end: one host invites another (and a telephone) through
// one stand-in, the invited side accepts, refuses, sends DTMF and ends; the
// extra check, 703 for an account without a line, 704 for a time-out, and the
// state check of every operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "e2e/support/event_texts.h"
#include "standin/codec.h"

using testing_support::test_ip;

namespace {

using namespace e2e;

// Passed to wait_event_texts as the events to look at. onError is listed too, so a failed
// operation is compared as a sequence, for instance onInviteFailed followed by its onError. An
// event that is not listed, such as onQueryUserStatusResult, has to be awaited with expect_event.
const std::initializer_list<const char*> kInviteEvents = {
    "onInviteReceived",    "onInviteReceivedByPeer", "onInviteAcceptedByPeer", "onInviteRefusedByPeer",
    "onInviteFailed",      "onInviteEndByPeer",      "onInviteEndByMyself",    "onInviteMsg",
    "onError"};

// EXPECT_TRUE does not stop the test: on unreadable text the failure shows that text and the
// caller goes on with whatever v then holds.
Json::Value parsed(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(standin::json_read(text, v)) << text;
    return v;
}

class InviteTest : public PairTest {
protected:
    // n counts from the start of the test, not from the previous call: after a wait for 1, the
    // next event is awaited with 2 and the earlier one is still first in the result. Hence the
    // growing counts and the use of back() for the newest event.
    Texts invite_events(Host& h, size_t n) { return wait_event_texts(h, kInviteEvents, n); }
};

TEST_F(InviteTest, AnInvitationIsReceivedAcknowledgedAcceptedAndEnded) {
    // A fatal assertion inside two_online returns only from that helper; the macro is what ends
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(72, 1)));
    alice().api->invite2("room", "bob", R"({"topic":"plans"})");
    const Texts received = invite_events(bob(), 1);
    // Fatal, because received[0] is read next.
    ASSERT_EQ(received.size(), 1u);
    const std::string prefix = "onInviteReceived|room|alice|11|";
    // Only the fixed front is compared as text. The rest is JSON holding a call id and a start
    // time that the test cannot know beforehand, so it is parsed and checked by member.
    ASSERT_EQ(received[0].compare(0, prefix.size(), prefix), 0) << received[0];
    // The host's extra arrives with the library's call id and start time.
    const Json::Value extra = parsed(received[0].substr(prefix.size()));
    EXPECT_EQ(extra["topic"], Json::Value("plans"));
    EXPECT_EQ(extra["callid"].asString().compare(0, 3, "11_"), 0);
    EXPECT_TRUE(extra["start_time"].isUInt64());

    // bob's library acknowledged it by itself; accepting sends an empty extra.
    EXPECT_EQ(invite_events(alice(), 1), (Texts{"onInviteReceivedByPeer|room|bob|12"}));
    bob().api->invite_accept("room", "alice", 11);
    EXPECT_EQ(invite_events(alice(), 2),
              (Texts{"onInviteReceivedByPeer|room|bob|12", "onInviteAcceptedByPeer|room|bob|12|"}));
    // The value must be an empty string; a missing member would read as null and not compare
    // equal.
    EXPECT_EQ(calls_named("voip_invite_accept").at(0)["extra"], Json::Value(""));

    // The end event carries invite_end's own arguments, whatever the peer's uid.
    alice().api->invite_end("room", "bob", 77);
    EXPECT_EQ(invite_events(alice(), 3).back(), "onInviteEndByMyself|room|bob|77");
    EXPECT_EQ(invite_events(bob(), 2).back(), "onInviteEndByPeer|room|alice|11|");
    const Json::Value bye = calls_named("call_bye").at(0);
    EXPECT_EQ(bye["srcNum"], Json::Value("alice"));
    EXPECT_EQ(bye["destNum"], Json::Value("bob"));
    // The 77 stays on alice's side: the call has no uid member, and bob's event above gives 11 for
    // alice.
    EXPECT_FALSE(bye.isMember("uid"));
}

TEST_F(InviteTest, ARefusalCarriesTheHostsExtraUnchangedAndDtmfReachesThePeer) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(72, 2)));
    alice().api->invite("room", "bob", 12);
    // bob must have the invitation before he refuses it, so a missing one ends the test here.
    ASSERT_EQ(invite_events(bob(), 1).size(), 1u);
    // Blanks and all: no call id, no start time, not rewritten.
    const std::string why = R"({ "why" : "busy",  "n":1 })";
    bob().api->invite_refuse("room", "alice", 11, why);
    alice().api->invite_dtmf("room", "bob", "7");
    EXPECT_EQ(invite_events(alice(), 2),
              (Texts{"onInviteReceivedByPeer|room|bob|12", "onInviteRefusedByPeer|room|bob|12|" + why}));
    // The digit reaches the host twice: as an argument of its own behind the type dtmf, and as
    // msgdata inside the JSON text.
    EXPECT_EQ(invite_events(bob(), 2).back(),
              R"(onInviteMsg|room|alice|11|dtmf|7|{"msgdata":"7","msgtype":"dtmf"})");
    EXPECT_EQ(calls_named("voip_invite_refuse").at(0)["extra"], Json::Value(why));
}

TEST_F(InviteTest, AnAccountWithoutALineGives703AndATimeOut704) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(72, 3)));
    // Set ahead of the log-in, so that the dave invitation below runs into the short call
    // time-out.
    standin_.set_login_config(short_call_timeout(300));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    api_->invite("room", "carol", 5);
    // The host gets 703 in onInviteFailed but 1001 in onError for the same refusal. The 5 given to
    // invite is not repeated; the event has 0.
    EXPECT_EQ(invite_events(host(0), 2),
              (Texts{R"(onInviteFailed|room|carol|0|703|{"reason":"peer is not online"})",
                     "onError|invite|1001|peer is not online"}));
    // Replies are used up in order: dave's invitation gets the silence, erin's the refusal. erin
    // therefore fails first although she was invited second, and dave's 704 follows once his call
    // has timed out.
    standin_.push_call_reply("voip_invite", standin::CallReply::silent());
    standin_.push_call_reply("voip_invite", standin::CallReply::failed("blocked"));
    api_->invite("room", "dave", 6);
    api_->invite("room", "erin", 7);
    EXPECT_EQ(invite_events(host(0), 6),
              (Texts{R"(onInviteFailed|room|carol|0|703|{"reason":"peer is not online"})",
                     "onError|invite|1001|peer is not online",
                     R"(onInviteFailed|room|erin|0|700|{"reason":"blocked"})", "onError|invite|1001|blocked",
                     R"(onInviteFailed|room|dave|0|704|{"reason":"time out"})", "onError|invite|1002|time out"}));
}

TEST_F(InviteTest, TelephoneInvitationsRingAnswerAndHangUpAsTold) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(72, 4)));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    api_->invite_phone("room", "5550100", 99);
    // The 99 given to invite_phone shows up in neither event; both have 0 for the telephone.
    EXPECT_EQ(invite_events(host(0), 2),
              (Texts{"onInviteReceivedByPeer|room|5550100|0", "onInviteAcceptedByPeer|room|5550100|0|"}));
    // The own account is the source number; the extra holds only the library's members.
    const Json::Value invite = calls_named("pstn_invite").at(0);
    EXPECT_EQ(invite["srcNum"], Json::Value("alice"));
    const Json::Value extra = parsed(invite["extra"].asString());
    // getMemberNames lists an object's names in sorted order, so comparing with a fixed list is
    // stable.
    EXPECT_EQ(extra.getMemberNames(), (std::vector<std::string>{"callid", "start_time"}));

    // From here the telephone rings and hangs up without answering, so the second invitation gives
    // onInviteEndByPeer and no onInviteAcceptedByPeer.
    standin_.set_phone_steps({"pstn_ring", "pstn_bye"});
    api_->invite_phone3("room", "5550101", "5550199", R"({"line":"two"})");
    EXPECT_EQ(invite_events(host(0), 4),
              (Texts{"onInviteReceivedByPeer|room|5550100|0", "onInviteAcceptedByPeer|room|5550100|0|",
                     "onInviteReceivedByPeer|room|5550101|0", "onInviteEndByPeer|room|5550101|0|"}));
    const Json::Value second = calls_named("pstn_invite").at(1);
    // The third argument of invite_phone3 takes the place of the own account as source number.
    EXPECT_EQ(second["srcNum"], Json::Value("5550199"));
    EXPECT_EQ(parsed(second["extra"].asString())["line"], Json::Value("two"));
}

TEST_F(InviteTest, AnExtraThatIsNoJsonObjectIsRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(72, 5)));
    const int line = login_online(who("alice", 11));
    ASSERT_NE(line, 0);
    // Three ways of not being an object: valid JSON that is an array, text that is not JSON, and a
    // JSON string.
    api_->invite2("room", "bob", "[1,2]");
    api_->invite_phone3("room", "555", "556", "no json");
    api_->invite_refuse("room", "bob", 12, "\"text\"");
    // The two invitations give onInviteFailed and onError each, the refusal only onError: 2 + 2 +
    // 1 = 5. onError names the operation without the number of the variant called, so
    // invite_phone3 reports as invite_phone.
    EXPECT_EQ(invite_events(host(0), 5),
              (Texts{R"(onInviteFailed|room|bob|0|700|{"reason":"wrong param extra"})",
                     "onError|invite|1004|wrong extra param",
                     R"(onInviteFailed|room|555|0|700|{"reason":"wrong param extra"})",
                     "onError|invite_phone|1004|wrong extra param", "onError|invite_refuse|1004|wrong extra param"}));
    // A call after them shows that none went out before it.
    api_->query_user_status("bob");
    expect_event("onQueryUserStatusResult");
    EXPECT_TRUE(texts_with(line, "call voip_").empty());
    EXPECT_TRUE(texts_with(line, "call pstn_").empty());
}

TEST_F(InviteTest, LoggedOutEveryOperationFailsWith1003) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(72, 6)));
    // No log-in comes before these calls. Here onInviteFailed keeps the 12 it was given, unlike
    // the failures while online, which have 0.
    api_->invite("room", "bob", 12);
    api_->invite_phone2("room", "555", "556");
    api_->invite_dtmf("room", "bob", "1");
    api_->invite_accept("room", "bob", 12);
    api_->invite_refuse("room", "bob", 12, "");
    api_->invite_end("room", "bob", 12);
    EXPECT_EQ(invite_events(host(0), 8),
              (Texts{R"(onInviteFailed|room|bob|12|1003|{"reason":"not login"})", "onError|invite|1003|not login",
                     R"(onInviteFailed|room|555|0|1003|{"reason":"not login"})", "onError|invite_phone|1003|not login",
                     "onError|invite_dtmf|1003|not login", "onError|invite_accept|1003|not login",
                     "onError|invite_refuse|1003|not login", "onError|invite_end|1003|not login"}));
    // None of the operations opened a connection of its own accord.
    EXPECT_TRUE(standin_.connections().empty());
}

TEST_F(InviteTest, FailedAndTimedOutCallsOfTheOtherOperationsGiveOnlyOnError) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(72, 7)));
    standin_.set_login_config(short_call_timeout(300));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    // Each entry holds the name onError reports, the name of the call at the server, and the
    // operation itself. The two names can differ: invite_end goes out as call_bye. An empty extra
    // counts as none, so invite_refuse gets as far as the server here.
    const std::vector<OpCall> ops = {
        {"invite_dtmf", "voip_invite_msg", [](zuvro_sdk::IZuvroAPI* a) { a->invite_dtmf("room", "bob", "1"); }},
        {"invite_accept", "voip_invite_accept", [](zuvro_sdk::IZuvroAPI* a) { a->invite_accept("room", "bob", 1); }},
        {"invite_refuse", "voip_invite_refuse",
         [](zuvro_sdk::IZuvroAPI* a) { a->invite_refuse("room", "bob", 1, ""); }},
        {"invite_end", "call_bye", [](zuvro_sdk::IZuvroAPI* a) { a->invite_end("room", "bob", 1); }},
        {"invite_phone", "pstn_invite", [](zuvro_sdk::IZuvroAPI* a) { a->invite_phone2("room", "555", "556"); }},
    };
    run_refused_then_unanswered(ops);
    // All refusals are expected first, in the order of ops, then all time-outs in the same order:
    // two rounds of five onError and one onInviteFailed, 12 events in all.
    Texts expected;
    for (const auto& o : ops) {
        const std::string op = o.op;
        // Of these operations only invite_phone starts an invitation, and it alone reports
        // onInviteFailed ahead of its onError.
        if (op == "invite_phone") expected.push_back(R"(onInviteFailed|room|555|0|700|{"reason":"no"})");
        expected.push_back("onError|" + op + "|1001|no");
    }
    for (const auto& o : ops) {
        const std::string op = o.op;
        if (op == "invite_phone") expected.push_back(R"(onInviteFailed|room|555|0|704|{"reason":"time out"})");
        expected.push_back("onError|" + op + "|1002|time out");
    }
    EXPECT_EQ(invite_events(host(0), expected.size()), expected);
}

}  // namespace
