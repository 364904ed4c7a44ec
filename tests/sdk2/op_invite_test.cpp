// The invitation operations on a session without a network: their requests,
// the extra check and the extra sent, the state check, the events of each
// outcome (700, 703 through the dispatch, 704), and the report records of
// telephone invitations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk2/support/user_op_fixture.h"
#include "sdk2/zuvrosdk/invite_extra.h"
#include "sdk2/zuvrosdk/json.h"

using namespace user_op_support;
using op_support::compact;
using testing_support::on_loop;

namespace {

Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(zuvro_sdk::json_parse(text, v)) << text;
    return v;
}

// The stamped extra of a request: its members besides start_time and callid,
// after checking those two.
Json::Value host_members_of_stamped(const Json::Value& request, uint32_t uid) {
    const Json::Value extra = parse(request["extra"].asString());
    EXPECT_TRUE(extra["start_time"].isUInt64());
    EXPECT_TRUE(extra["callid"].isString());
    const std::string callid = extra["callid"].asString();
    const std::string prefix = std::to_string(uid) + "_";
    EXPECT_EQ(callid.compare(0, prefix.size(), prefix), 0) << callid;
    // The call id's time is read after start_time.
    const uint64_t start = extra["start_time"].asUInt64();
    const uint64_t later = std::stoull(callid.substr(prefix.size()));
    EXPECT_GE(later, start);
    EXPECT_LE(later - start, 5u);
    Json::Value rest = extra;
    rest.removeMember("start_time");
    rest.removeMember("callid");
    return rest;
}

class InviteTest : public UserOpTest {};

TEST_F(InviteTest, EachOperationMakesItsCall) {
    online();
    const struct {
        const char* call;
        std::function<void(InterfaceLinkD&)> run;
        const char* request;  // compact JSON; "extra" of invitations checked apart
    } cases[] = {
        {"voip_invite", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); },
         R"({"channelName":"room","line":"L-9","peer":"bob"})"},
        {"pstn_invite", [](InterfaceLinkD& s) { s.user_invite_phone2("room", "5550100", "5550199", ""); },
         R"({"channelName":"room","destNum":"5550100","line":"L-9","srcNum":"5550199"})"},
        {"voip_invite_msg", [](InterfaceLinkD& s) { s.user_invite_dtmf("room", "bob", "5"); },
         R"({"channelName":"room","extra":"{\"msgdata\":\"5\",\"msgtype\":\"dtmf\"}","line":"L-9","peer":"bob"})"},
        {"voip_invite_accept", [](InterfaceLinkD& s) { s.user_invite_accept("room", "bob", 6); },
         R"({"channelName":"room","extra":"","line":"L-9","peer":"bob"})"},
        {"voip_invite_refuse", [](InterfaceLinkD& s) { s.user_invite_refuse("room", "bob", 6, "{ \"why\" : 1 }"); },
         R"({"channelName":"room","extra":"{ \"why\" : 1 }","line":"L-9","peer":"bob"})"},
        {"call_bye", [](InterfaceLinkD& s) { s.user_invite_end("room", "bob", 6); },
         R"({"channelName":"room","destNum":"bob","line":"L-9","srcNum":"alice"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        with(c.run);
        const QueuedCall call = last_call();
        EXPECT_EQ(call.name, c.call);
        Json::Value request = call.params;
        const bool stamped = call.name == "voip_invite" || call.name == "pstn_invite";
        if (stamped) {
            EXPECT_EQ(host_members_of_stamped(request, 4242), Json::Value(Json::objectValue));
            request.removeMember("extra");
        }
        EXPECT_EQ(compact(request), c.request);
    }
    EXPECT_EQ(take_events(), Events{});
}

TEST_F(InviteTest, TheHostsExtraIsKeptAndTheLibrarysMembersReplaceItsOwn) {
    online();
    with([](InterfaceLinkD& s) {
        s.user_invite_user("room", "bob", 0, R"({"topic":"x","callid":"mine","start_time":"then"})");
        s.user_invite_phone2("room", "5550100", "5550199", R"({"n":[1,2]})");
    });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(compact(host_members_of_stamped(calls[0].params, 4242)), R"({"topic":"x"})");
    EXPECT_EQ(compact(host_members_of_stamped(calls[1].params, 4242)), R"({"n":[1,2]})");
}

TEST_F(InviteTest, AnExtraThatIsNoObjectIsRefused) {
    online();
    for (const char* extra : {"[1,2]", "not json", "\"text\"", "7", "{\"open\":"}) {
        SCOPED_TRACE(extra);
        with([extra](InterfaceLinkD& s) {
            s.user_invite_user("room", "bob", 9, extra);  // the uid is not passed on
            s.user_invite_phone2("room", "5550100", "5550199", extra);
            s.user_invite_refuse("room", "bob", 9, extra);
        });
        EXPECT_EQ(take_events(), (Events{"onInviteFailed|room|bob|0|700|{\"reason\":\"wrong param extra\"}",
                                         "onError|invite|1004|wrong extra param",
                                         "onInviteFailed|room|5550100|0|700|{\"reason\":\"wrong param extra\"}",
                                         "onError|invite_phone|1004|wrong extra param",
                                         "onError|invite_refuse|1004|wrong extra param"}));
    }
    EXPECT_EQ(queued_count(), 0u);
    EXPECT_TRUE(on_loop([this] { return session_->invite_records.empty(); }));
}

TEST_F(InviteTest, LoggedOutNothingIsSent) {
    logged_out();
    with([](InterfaceLinkD& s) {
        s.user_invite_user("room", "bob", 5, "");
        s.user_invite_phone2("room", "5550100", "5550199", "");
        s.user_invite_dtmf("room", "bob", "1");
        s.user_invite_accept("room", "bob", 6);
        s.user_invite_refuse("room", "bob", 6, "");
        s.user_invite_end("room", "bob", 6);
        s.user_invite_user("room", "bob", 5, "[bad]");  // the state check comes first
    });
    EXPECT_EQ(take_events(), (Events{"onInviteFailed|room|bob|5|1003|{\"reason\":\"not login\"}",
                                     "onError|invite|1003|not login",
                                     "onInviteFailed|room|5550100|0|1003|{\"reason\":\"not login\"}",
                                     "onError|invite_phone|1003|not login",
                                     "onError|invite_dtmf|1003|not login",
                                     "onError|invite_accept|1003|not login",
                                     "onError|invite_refuse|1003|not login",
                                     "onError|invite_end|1003|not login",
                                     "onInviteFailed|room|bob|5|1003|{\"reason\":\"not login\"}",
                                     "onError|invite|1003|not login"}));
    EXPECT_EQ(queued_count(), 0u);
    EXPECT_TRUE(on_loop([this] { return session_->invite_records.empty(); }));
}

TEST_F(InviteTest, OutcomesOfEachOperation) {
    online();
    enum class End { ok, failed, offline, unknown, timed_out };
    const struct {
        const char* what;
        std::function<void(InterfaceLinkD&)> run;
        End end;
        Events expected;
    } cases[] = {
        {"invite ok", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); }, End::ok, {}},
        {"invite failed", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); }, End::failed,
         {"onInviteFailed|room|bob|0|700|{\"reason\":\"busy\"}", "onError|invite|1001|busy"}},
        {"invite offline", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); }, End::offline,
         {"onInviteFailed|room|bob|0|703|{\"reason\":\"peer is not online\"}",
          "onError|invite|1001|peer is not online"}},
        {"invite unknown", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); }, End::unknown,
         {"onInviteFailed|room|bob|0|704|{\"reason\":\"odd\"}", "onError|invite|1002|odd"}},
        {"invite time-out", [](InterfaceLinkD& s) { s.user_invite_user("room", "bob", 5, ""); }, End::timed_out,
         {"onInviteFailed|room|bob|0|704|{\"reason\":\"time out\"}", "onError|invite|1002|time out"}},
        {"phone failed", [](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); }, End::failed,
         {"onInviteFailed|room|555|0|700|{\"reason\":\"busy\"}", "onError|invite_phone|1001|busy"}},
        {"phone offline", [](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); }, End::offline,
         {"onInviteFailed|room|555|0|703|{\"reason\":\"peer is not online\"}",
          "onError|invite_phone|1001|peer is not online"}},
        {"phone time-out", [](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); },
         End::timed_out,
         {"onInviteFailed|room|555|0|704|{\"reason\":\"time out\"}", "onError|invite_phone|1002|time out"}},
        {"dtmf ok", [](InterfaceLinkD& s) { s.user_invite_dtmf("room", "bob", "1"); }, End::ok, {}},
        {"dtmf failed", [](InterfaceLinkD& s) { s.user_invite_dtmf("room", "bob", "1"); }, End::failed,
         {"onError|invite_dtmf|1001|busy"}},
        {"accept time-out", [](InterfaceLinkD& s) { s.user_invite_accept("room", "bob", 6); }, End::timed_out,
         {"onError|invite_accept|1002|time out"}},
        {"refuse failed", [](InterfaceLinkD& s) { s.user_invite_refuse("room", "bob", 6, ""); }, End::failed,
         {"onError|invite_refuse|1001|busy"}},
        // The end event carries the operation's own arguments, uid included.
        {"end ok", [](InterfaceLinkD& s) { s.user_invite_end("room", "bob", 6); }, End::ok,
         {"onInviteEndByMyself|room|bob|6"}},
        {"end failed", [](InterfaceLinkD& s) { s.user_invite_end("room", "bob", 6); }, End::failed,
         {"onError|invite_end|1001|busy"}},
        {"end time-out", [](InterfaceLinkD& s) { s.user_invite_end("room", "bob", 6); }, End::timed_out,
         {"onError|invite_end|1002|time out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        with(c.run);
        const int32_t id = last_call().id;
        switch (c.end) {
            case End::ok: answer_ok(id); break;
            case End::failed: answer_failed(id, "busy"); break;
            case End::offline: answer_failed(id, "peer is not online"); break;
            case End::unknown: answer_call(id, R"({"result":"unknown","reason":"odd"})"); break;
            case End::timed_out: time_out_call(id); break;
        }
        EXPECT_EQ(take_events(), c.expected);
    }
}

TEST_F(InviteTest, TelephoneInvitationWithTheOwnAccountAsSource) {
    online();
    with([](InterfaceLinkD& s) { s.user_invite_phone("room", "5550100", 77); });
    const QueuedCall call = last_call();
    EXPECT_EQ(call.name, "pstn_invite");
    EXPECT_EQ(call.params["srcNum"], Json::Value("alice"));
    EXPECT_EQ(call.params["destNum"], Json::Value("5550100"));
    EXPECT_EQ(host_members_of_stamped(call.params, 4242), Json::Value(Json::objectValue));
    // Its only log line is the one of the operation it hands over to.
    EXPECT_EQ(logged("user_invite_phone"),
              (std::vector<std::string>{
                  "usr             user_invite_phone2 channelID=\"room\" phoneNum=\"5550100\" sourceNum=\"alice\""}));
}

TEST_F(InviteTest, ASecondTelephoneInvitationRecallsTheFirstRecord) {
    online();
    // A millisecond apart: the report record is named after the call id,
    // which holds the time.
    with([](InterfaceLinkD& s) {
        s.user_invite_phone2("room", "555", "1", "");
        base::clock_shift_for_tests(2);
        s.user_invite_phone2("room", "556", "1", "");  // another number: its own record
        base::clock_shift_for_tests(2);
    });
    const auto first = on_loop([this] { return session_->invite_records.at("room555"); });
    const auto other = on_loop([this] { return session_->invite_records.at("room556"); });
    ASSERT_TRUE(first && other);
    EXPECT_FALSE(first->ended);
    // The outcome of the call leaves the record open.
    answer_failed(queued().front().id, "busy");
    EXPECT_FALSE(first->ended);

    with([](InterfaceLinkD& s) {
        base::clock_shift_for_tests(2);
        s.user_invite_phone2("room", "555", "1", "");
    });
    const auto second = on_loop([this] { return session_->invite_records.at("room555"); });
    EXPECT_TRUE(first->ended);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->ended);
    EXPECT_FALSE(other->ended);
    EXPECT_EQ(on_loop([this] { return session_->invite_records.size(); }), 2u);
}

TEST_F(InviteTest, CallIdBeforeAnyServerUid) {
    online();
    with([](InterfaceLinkD& s) {
        s.server_uid = 0;
        s.user_invite_user("room", "bob", 0, "");
    });
    host_members_of_stamped(last_call().params, 0);
    EXPECT_EQ(zuvro_sdk::make_invite_callid(0, 1700000000123ull), "0_1700000000123");
    EXPECT_EQ(zuvro_sdk::make_invite_callid(4294967295u, 5), "4294967295_5");
}

TEST_F(InviteTest, LogLinesNeverShowTheExtra) {
    online();
    with([](InterfaceLinkD& s) {
        s.user_invite_user("room", "bob", 5, R"({"secret":"x"})");
        s.user_invite_phone2("room", "555", "556", R"({"secret":"x"})");
        s.user_invite_dtmf("room", "bob", "#");
        s.user_invite_accept("room", "bob", 6);
        s.user_invite_refuse("room", "bob", 7, R"({"secret":"x"})");
        s.user_invite_end("room", "bob", 8);
    });
    const std::string usr = "usr             ";
    EXPECT_EQ(logged(" user_invite_"),
              (std::vector<std::string>{usr + "user_invite_user channelID=\"room\" account=\"bob\" uid=5",
                                        usr + "user_invite_phone2 channelID=\"room\" phoneNum=\"555\" sourceNum=\"556\"",
                                        usr + "user_invite_dtmf channelID=\"room\" peer=\"bob\" dtmf=\"#\"",
                                        usr + "user_invite_accept channelID=\"room\" peer=\"bob\" peer_uid=6",
                                        usr + "user_invite_refuse channelID=\"room\" peer=\"bob\" peer_uid=7",
                                        usr + "user_invite_end channelID=\"room\" peer=\"bob\" peer_uid=8"}));
    EXPECT_TRUE(logged("secret").empty());
}

}  // namespace
