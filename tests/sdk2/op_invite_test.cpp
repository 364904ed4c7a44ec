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

// A failed parse is reported with the text but does not stop the test. The caller then goes on
// with whatever v holds.
Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(zuvro_sdk::json_parse(text, v)) << text;
    return v;
}

// The stamped extra of a request: its members besides start_time and callid,
// after checking those two.
Json::Value host_members_of_stamped(const Json::Value& request, uint32_t uid) {
    // "extra" travels as JSON text inside the request, not as a nested object, so it needs a parse
    // of its own.
    const Json::Value extra = parse(request["extra"].asString());
    EXPECT_TRUE(extra["start_time"].isUInt64());
    EXPECT_TRUE(extra["callid"].isString());
    const std::string callid = extra["callid"].asString();
    // A call id is the uid, an underscore and a time: for uid 4242 it begins with "4242_", and the
    // digits after that are the time.
    const std::string prefix = std::to_string(uid) + "_";
    EXPECT_EQ(callid.compare(0, prefix.size(), prefix), 0) << callid;
    // The call id's time is read after start_time.
    const uint64_t start = extra["start_time"].asUInt64();
    const uint64_t later = std::stoull(callid.substr(prefix.size()));
    EXPECT_GE(later, start);
    // Both values are unsigned, so a call id time before start_time would wrap to a huge
    // difference and fail here as well. The 5 leaves room for the clock to move on between the two
    // readings.
    EXPECT_LE(later - start, 5u);
    Json::Value rest = extra;
    rest.removeMember("start_time");
    rest.removeMember("callid");
    return rest;
}

class InviteOpTest : public UserOpTest {};

TEST_F(InviteOpTest, EachOperationMakesItsCall) {
    // The expected requests below rest on what online() sets up: line "L-9", account "alice" and
    // server uid 4242.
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
        // The calls of earlier rows are never answered and stay queued, so the newest one is the
        // one to look at.
        const QueuedCall call = last_call();
        EXPECT_EQ(call.name, c.call);
        Json::Value request = call.params;
        // These two calls carry a time in their extra, so it cannot be compared as fixed text. It
        // is checked by its members and taken out before the rest is compared.
        const bool stamped = call.name == "voip_invite" || call.name == "pstn_invite";
        if (stamped) {
            // With an empty extra from the host, nothing but the two stamped members may be there.
            // What remains is an empty object, which JsonCpp does not treat as equal to null.
            EXPECT_EQ(host_members_of_stamped(request, 4242), Json::Value(Json::objectValue));
            request.removeMember("extra");
        }
        // The refusal's extra is expected with its odd spacing, { "why" : 1 }, so the host's text
        // must be sent as given and not parsed and written out again.
        EXPECT_EQ(compact(request), c.request);
    }
    // Queuing a call raises no event. The host hears of an operation when its answer arrives.
    EXPECT_EQ(take_events(), Events{});
}

TEST_F(InviteOpTest, TheHostsExtraIsKeptAndTheLibrarysMembersReplaceItsOwn) {
    online();
    with([](InterfaceLinkD& s) {
        // The host's "callid" and "start_time" are strings of its own. The helper below requires a
        // number for start_time and the 4242_ prefix for callid, so it fails if either of the
        // host's values survives.
        s.user_invite_user("room", "bob", 0, R"({"topic":"x","callid":"mine","start_time":"then"})");
        s.user_invite_phone2("room", "5550100", "5550199", R"({"n":[1,2]})");
    });
    const std::vector<QueuedCall> calls = queued();
    // This has to be an ASSERT, as the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(compact(host_members_of_stamped(calls[0].params, 4242)), R"({"topic":"x"})");
    EXPECT_EQ(compact(host_members_of_stamped(calls[1].params, 4242)), R"({"n":[1,2]})");
}

TEST_F(InviteOpTest, AnExtraThatIsNoObjectIsRefused) {
    online();
    // An array, plain text, a JSON string, a number and an object cut short: valid JSON is not
    // enough, the extra must be an object. The empty string is not in the list, as other tests
    // pass it as "no extra".
    for (const char* extra : {"[1,2]", "not json", "\"text\"", "7", "{\"open\":"}) {
        SCOPED_TRACE(extra);
        with([extra](InterfaceLinkD& s) {
            s.user_invite_user("room", "bob", 9, extra);  // the uid is not passed on
            s.user_invite_phone2("room", "5550100", "5550199", extra);
            s.user_invite_refuse("room", "bob", 9, extra);
        });
        // An invitation reports a bad extra twice: onInviteFailed with 700 and uid 0, then onError
        // with 1004. A refusal has no failure event of its own and raises just onError.
        EXPECT_EQ(take_events(), (Events{"onInviteFailed|room|bob|0|700|{\"reason\":\"wrong param extra\"}",
                                         "onError|invite|1004|wrong extra param",
                                         "onInviteFailed|room|5550100|0|700|{\"reason\":\"wrong param extra\"}",
                                         "onError|invite_phone|1004|wrong extra param",
                                         "onError|invite_refuse|1004|wrong extra param"}));
    }
    EXPECT_EQ(queued_count(), 0u);
    // The extra must be checked before a record is opened, or a refused telephone invitation would
    // leave an open record behind with no call to end it.
    EXPECT_TRUE(on_loop([this] { return session_->invite_records.empty(); }));
}

TEST_F(InviteOpTest, LoggedOutNothingIsSent) {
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
    // Here onInviteFailed does carry the uid given, 5, unlike the 0 reported for a bad extra. The
    // last invitation has a bad extra too but gets 1003, not 1004.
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

TEST_F(InviteOpTest, OutcomesOfEachOperation) {
    online();
    // The ways a call can end. "offline" is a failed answer as well and differs from "failed" in
    // its reason text alone.
    enum class End { ok, failed, offline, unknown, timed_out };
    // The code in onInviteFailed is finer than the one in onError. A failed answer gives 700, or
    // 703 when the reason is "peer is not online", and both come with onError 1001. An unknown
    // answer and a time-out both give 704 with onError 1002. The uid in these events is 0 even
    // where the invitation was made with 5.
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
        // The id is read after the operation has run, so the answer goes to this row's call.
        const int32_t id = last_call().id;
        switch (c.end) {
            case End::ok: answer_ok(id); break;
            case End::failed: answer_failed(id, "busy"); break;
            case End::offline: answer_failed(id, "peer is not online"); break;
            case End::unknown: answer_call(id, R"({"result":"unknown","reason":"odd"})"); break;
            case End::timed_out: time_out_call(id); break;
        }
        // Taking the events also empties the list, so each row is compared with its own events.
        EXPECT_EQ(take_events(), c.expected);
    }
}

TEST_F(InviteOpTest, TelephoneInvitationWithTheOwnAccountAsSource) {
    online();
    // The number 77 appears neither in the request nor in the log line. The source number is the
    // session's account instead.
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

TEST_F(InviteOpTest, ASecondTelephoneInvitationRecallsTheFirstRecord) {
    online();
    // A millisecond apart: the report record is named after the call id,
    // which holds the time.
    with([](InterfaceLinkD& s) {
        // Records are kept under the channel and the telephone number put together, here "room555"
        // and "room556". The source number plays no part, as both invitations use "1".
        s.user_invite_phone2("room", "555", "1", "");
        base::clock_shift_for_tests(2);
        s.user_invite_phone2("room", "556", "1", "");  // another number: its own record
        base::clock_shift_for_tests(2);
    });
    const auto first = on_loop([this] { return session_->invite_records.record("room555"); });
    const auto other = on_loop([this] { return session_->invite_records.record("room556"); });
    // first is still read after a newer invitation has taken its place, so what record() returns
    // must keep the old record alive.
    ASSERT_TRUE(first && other);
    EXPECT_FALSE(first->ended);
    // A call that succeeds leaves the record open: the invitation goes on.
    answer_ok(queued().front().id);
    EXPECT_FALSE(first->ended);

    with([](InterfaceLinkD& s) {
        base::clock_shift_for_tests(2);
        // The same channel and number give the key "room555" again. The open record under it is
        // ended and replaced, so the count stays at 2 while "room556" is left alone.
        s.user_invite_phone2("room", "555", "1", "");
    });
    const auto second = on_loop([this] { return session_->invite_records.record("room555"); });
    EXPECT_TRUE(first->ended);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->ended);
    EXPECT_FALSE(other->ended);
    EXPECT_EQ(on_loop([this] { return session_->invite_records.size(); }), 2u);

    // The one end record: the first invitation, recalled, with its start.
    const std::vector<Json::Value> ends = on_loop([this] {
        std::vector<Json::Value> out;
        // The reporter's queue also holds records of other kinds, so the end records of
        // invitations are picked out by both "cmd" and "type".
        for (const Json::Value& r : session_->reporter.queued())
            if (r["cmd"] == "end" && r["type"] == "invite") out.push_back(r);
        return out;
    });
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["isok"], Json::Value(false));
    EXPECT_EQ(ends[0]["result"], Json::Value("recall"));
    const Json::Value start = ends[0]["param_start"];
    // The end record is tied to its start by the call id: its key equals the callid kept in
    // param_start.
    EXPECT_EQ(ends[0]["key"], start["callid"]);
    EXPECT_EQ(start["channel"], Json::Value("room"));
    EXPECT_EQ(start["callee"], Json::Value("555"));
    EXPECT_EQ(start["caller"], Json::Value("1"));
    EXPECT_EQ(start["ct"], Json::Value("p"));
    EXPECT_TRUE(start["start_time"].isUInt64());
    EXPECT_EQ(start["callid"].asString().compare(0, 5, "4242_"), 0);
}

// The invitation records of ended telephone invitations: the end records of
// type "invite" queued so far, oldest first.
std::vector<Json::Value> invite_ends(InterfaceLinkD& s) {
    // This reads the session's reporter directly, so the tests call it from inside with().
    std::vector<Json::Value> out;
    for (const Json::Value& r : s.reporter.queued())
        if (r["type"] == "invite" && r["cmd"] == "end") out.push_back(r);
    return out;
}

// Builds a notice line as the service would send it: some leading words, the type, then a JSON
// body.
std::string pstn(const char* type) {
    return std::string("msg x a b ") + type + R"( {"channelName":"room","destNum":"555","uid":0})";
}
// These notices name the channel and the number "channel" and "peer", where the ones above use
// "channelName" and "destNum". Both forms must lead to the same record, "room555".
std::string voip(const char* type) {
    return std::string("msg x a b ") + type + R"( {"channel":"room","peer":"555","extra":"","peeruid":0})";
}

TEST_F(InviteOpTest, EachWayATelephoneInvitationEndsEndsAndErasesItsRecord) {
    online();
    // What follows the invitation's call; the call's id is given.
    using Then = std::function<void(int32_t call)>;
    // The text is captured by value, so the inner lambda has its own copy.
    const auto message = [this](const std::string& text) {
        with([text](InterfaceLinkD& s) { s.parse_line_message(text, true); });
    };
    const Then ok = [this](int32_t call) { answer_ok(call); };
    // isok tells whether the telephone was ever answered, not how the invitation ended. Ringing
    // and then "bye" gives false, while "bye" or "end" after pstn_answer gives true.
    const struct {
        const char* what;
        Then then;
        const char* result;
        bool isok;
    } cases[] = {
        {"the call failed", [this](int32_t call) { answer_failed(call, "busy"); }, "failed", false},
        {"the call timed out", [this](int32_t call) { time_out_call(call); }, "timeout", false},
        {"an unknown answer", [this](int32_t call) { answer_call(call, R"({"result":"unknown"})"); }, "timeout",
         false},
        {"it rang, then the telephone hung up",
         [&](int32_t call) {
             // The call's success has to come first and must not end the record, which the notices
             // that follow still need.
             ok(call);
             message(pstn("pstn_ring"));
             message(pstn("pstn_bye"));
         },
         "bye", false},
        {"answered, then the telephone hung up",
         [&](int32_t call) {
             ok(call);
             message(pstn("pstn_answer"));
             message(pstn("pstn_bye"));
         },
         "bye", true},
        {"answered, then the host ended it",
         [&](int32_t call) {
             ok(call);
             message(pstn("pstn_answer"));
             with([](InterfaceLinkD& s) { s.user_invite_end("room", "555", 0); });
             // Ending an invitation is a call of its own, so last_call() is now that one and not
             // the invitation's. The record ends when this call succeeds.
             answer_ok(last_call().id);
         },
         "end", true},
        {"refused",
         [&](int32_t call) {
             ok(call);
             message(voip("voip_invite_refuse"));
         },
         "refused", false},
        {"failed by a notice",
         [&](int32_t call) {
             ok(call);
             message(voip("voip_invite_failed"));
         },
         "failed", false},
        {"the log-in ended",
         [&](int32_t call) {
             ok(call);
             // onLogout ends the open records itself. online() then brings the session back so
             // that the checks and any further row run logged in.
             with([](InterfaceLinkD& s) { s.onLogout(103); });
             online();
         },
         "logout", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // End records pile up in the reporter's queue from row to row, so each row checks for
        // exactly one more than before.
        const size_t ends_before = with([](InterfaceLinkD& s) { return invite_ends(s).size(); });
        // The key is read in the same step that makes the invitation, while the record is sure to
        // exist. Once the invitation has ended, there is nothing left to look up.
        const std::string callid = with([](InterfaceLinkD& s) {
            s.user_invite_phone2("room", "555", "556", "");
            return s.invite_records.record("room555")->key;
        });
        c.then(last_call().id);
        with([&](InterfaceLinkD& s) {
            EXPECT_TRUE(s.invite_records.empty());
            EXPECT_EQ(s.reporter.open_records(), 0u);
            const std::vector<Json::Value> ends = invite_ends(s);
            // An ASSERT inside a lambda leaves just the lambda. That is enough here, as it guards
            // the back() calls below it.
            ASSERT_EQ(ends.size(), ends_before + 1);
            EXPECT_EQ(ends.back()["key"].asString(), callid);
            EXPECT_EQ(ends.back()["result"].asString(), c.result);
            EXPECT_EQ(ends.back()["isok"].asBool(), c.isok);
        });
        // A later notice of the same invitation finds nothing to end.
        message(pstn("pstn_bye"));
        // A second end for the same invitation would be reported twice. The late "bye" must
        // therefore leave the count as it was.
        EXPECT_EQ(with([](InterfaceLinkD& s) { return invite_ends(s).size(); }), ends_before + 1);
        take_events();
    }
}

TEST_F(InviteOpTest, ALiveInvitationKeepsItsRecordAndOnlyItsOwnCallEndsIt) {
    online();
    with([](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); });
    const int32_t first_call = last_call().id;
    answer_ok(first_call);
    // An end the service refuses, and a refused attempt while logged out, leave it.
    with([](InterfaceLinkD& s) { s.user_invite_end("room", "555", 0); });
    // A failed call_bye means the invitation still stands, so its record stays open. Only a
    // successful one ends it.
    answer_failed(last_call().id, "no");
    // Unlike onLogout in the test above, this changes the state and leaves the records as they
    // are. The invitation made in this state stops at the state check, before it could recall the
    // open record.
    logged_out();
    with([](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); });
    online();
    const auto first = with([](InterfaceLinkD& s) { return s.invite_records.record("room555"); });
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->ended);

    // A recall: its failing call afterwards ends nothing of the newer invitation.
    base::clock_shift_for_tests(2);
    // The three invitations share the key "room555". This one recalls the first, and the next one
    // recalls this one while its call is still waiting for an answer.
    with([](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); });
    const int32_t second_call = last_call().id;
    base::clock_shift_for_tests(2);
    with([](InterfaceLinkD& s) { s.user_invite_phone2("room", "555", "556", ""); });
    const int32_t third_call = last_call().id;
    const auto third = with([](InterfaceLinkD& s) { return s.invite_records.record("room555"); });
    // By now "room555" belongs to the third invitation. A handler that looked the record up by
    // channel and number alone would end the wrong one, so it must also make sure that the record
    // is that of its own call.
    answer_failed(second_call, "busy");
    EXPECT_TRUE(first->ended);
    EXPECT_FALSE(third->ended);
    with([&](InterfaceLinkD& s) {
        EXPECT_EQ(s.invite_records.size(), 1u);
        EXPECT_EQ(s.invite_records.record("room555"), third);
        const std::vector<Json::Value> ends = invite_ends(s);
        // Two ends for three invitations: the first recalled by the second, the second by the
        // third. The late failure of the second call adds no "failed" end, as that record had
        // already ended.
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0]["result"].asString(), "recall");
        EXPECT_EQ(ends[1]["result"].asString(), "recall");
    });
    // The third call still has its record in place, so its time-out does end it.
    time_out_call(third_call);
    EXPECT_TRUE(third->ended);
    EXPECT_TRUE(with([](InterfaceLinkD& s) { return s.invite_records.empty(); }));
}

TEST_F(InviteOpTest, AtMostTheLimitOfInvitationRecordsStayOpenTheOldestGoesFirst) {
    online();
    const size_t limit = zuvro_sdk::InviteRecords::kLimit;
    with([&](InterfaceLinkD& s) {
        // A millisecond apart: each report record has a name of its own.
        for (size_t i = 0; i <= limit; ++i) {
            // The loop runs limit + 1 times, with the numbers 1000 to 1000 + limit. Nothing is
            // answered in between, so all records stay open until the last invitation goes over
            // the limit and pushes out the one for 1000.
            s.user_invite_phone2("room", std::to_string(1000 + i), "556", "");
            base::clock_shift_for_tests(1);
        }
        EXPECT_EQ(s.invite_records.size(), limit);
        EXPECT_EQ(s.reporter.open_records(), limit);
        EXPECT_FALSE(s.invite_records.record("room1000"));
        EXPECT_TRUE(s.invite_records.record("room1001"));
        EXPECT_TRUE(s.invite_records.record("room" + std::to_string(1000 + limit)));
        const std::vector<Json::Value> ends = invite_ends(s);
        ASSERT_EQ(ends.size(), 1u);
        // A record pushed out by the limit is reported as "dropped", which keeps it apart from a
        // "recall" by a newer invitation to the same number.
        EXPECT_EQ(ends[0]["result"].asString(), "dropped");
        EXPECT_EQ(ends[0]["param_start"]["callee"].asString(), "1000");
    });
}

TEST_F(InviteOpTest, CallIdBeforeAnyServerUid) {
    online();
    with([](InterfaceLinkD& s) {
        s.server_uid = 0;
        s.user_invite_user("room", "bob", 0, "");
    });
    // The returned members are not needed. The helper's own checks do the work, here with the
    // prefix "0_".
    host_members_of_stamped(last_call().params, 0);
    EXPECT_EQ(zuvro_sdk::make_invite_callid(0, 1700000000123ull), "0_1700000000123");
    // The largest 32-bit uid must be written as unsigned; as a signed number it would read -1.
    EXPECT_EQ(zuvro_sdk::make_invite_callid(4294967295u, 5), "4294967295_5");
}

TEST_F(InviteOpTest, LogLinesNeverShowTheExtra) {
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
    // The leading space in the search text matches the one before the operation's name in a log
    // line. The list is complete, so a second line from any of the six operations would fail the
    // comparison.
    EXPECT_EQ(logged(" user_invite_"),
              (std::vector<std::string>{usr + "user_invite_user channelID=\"room\" account=\"bob\" uid=5",
                                        usr + "user_invite_phone2 channelID=\"room\" phoneNum=\"555\" sourceNum=\"556\"",
                                        usr + "user_invite_dtmf channelID=\"room\" peer=\"bob\" dtmf=\"#\"",
                                        usr + "user_invite_accept channelID=\"room\" peer=\"bob\" peer_uid=6",
                                        usr + "user_invite_refuse channelID=\"room\" peer=\"bob\" peer_uid=7",
                                        usr + "user_invite_end channelID=\"room\" peer=\"bob\" peer_uid=8"}));
    // The word appears in three of the extras above, once as a member of each, so a log line that
    // printed one of them would be found here.
    EXPECT_TRUE(logged("secret").empty());
}

}  // namespace
