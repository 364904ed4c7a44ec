// The shared shape of a user operation, over rows made for the test: the log
// line, the state check and its order, the prepare step, the request with
// "line", and the handler's mapping of each code to events and onError.
#include "sdk2/zuvrosdk/op_common.h"

#include <gtest/gtest.h>

#include "sdk2/support/op_fixture.h"

using namespace zuvro_sdk;
using op_support::Events;
using op_support::compact;

namespace {

// Each step of the rows below raises an event whose name shows the step, so
// that one list shows the order of steps and onError.
const UserOp kFull = {
    "probe_op",
    "probe_call",
    "%llu : %-15s user_probe a=\"%s\" n=%u",
    "probe when logouted",
    [](InterfaceLinkD& s, const OpHeld& h) { s.onChannelJoinFailed("not_login:" + h.text("a"), 1003); },
    [](InterfaceLinkD& s, OpHeld& h) {
        // Returning false is how a prepare step stops the operation. Whatever the host is to hear
        // of the refusal has to be raised here, as run_user_op then adds neither a call nor an
        // onError of its own.
        if (h.text("a") == "refuse") {
            s.onChannelJoinFailed("refused", 0);
            return false;
        }
        // The step gets OpHeld by non-const reference, so a member added here becomes part of the
        // request that is sent.
        h.request["added"] = "by prepare";
        return true;
    },
    [](InterfaceLinkD& s, const OpHeld& h, int code) { s.onChannelLeaved("settle:" + h.id, code); },
    [](InterfaceLinkD& s, const OpHeld& h, const Json::Value& reply) {
        // The last argument is 1 when the parsed reply reached this step as an object, so the
        // event text proves that the reply was passed on and not just the held request.
        s.onChannelQueryUserNumResult("success:" + h.text("a"), static_cast<int>(h.uid),
                                      reply.isObject() ? 1 : 0);
    },
    [](InterfaceLinkD& s, const OpHeld& h, int code, const std::string& reason, const Json::Value& reply) {
        // The reply goes into the event as compact JSON. It reads "null" when there was no usable
        // reply, as after a time-out or text that is not JSON.
        s.onChannelQueryUserIsIn("failure:" + h.text("a") + ":" + reason, compact(reply), code);
    },
    kCallFailedError,
    kCallTimeoutError,
};

// No state check, no log line, no onError: an operation reporting through its
// own events only.
const UserOp kBare = {
    "bare_op", "bare_call", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    [](InterfaceLinkD& s, const OpHeld& h, int code, const std::string& reason, const Json::Value&) {
        s.onChannelLeaved("bare:" + h.id + ":" + reason, code);
    },
    0,
    0,
};

// The id and uid are fixed, so they can be found again in the expected events as "ID-9" and "7".
// They are held beside the request and do not show up among its members.
OpHeld held(const std::string& a) {
    OpHeld h;
    h.request["a"] = a;
    h.id = "ID-9";
    h.uid = 7;
    return h;
}

class OpCommonTest : public op_support::OpFixture {};

TEST_F(OpCommonTest, StateZeroRaisesTheFailureEventsThenOnError1003AndSendsNothing) {
    // No set_state comes before this, so the test relies on the fixture starting in state 0.
    with([](InterfaceLinkD& s) { run_user_op(s, kFull, held("x"), std::string("x"), 5u); });
    EXPECT_EQ(events_.events(), (Events{"onChannelJoinFailed|not_login:x|1003",
                                        "onError|probe_op|1003|probe when logouted"}));
    EXPECT_TRUE(queued().empty());
    // The log line comes first, in any state.
    EXPECT_EQ(usr_lines(), (std::vector<std::string>{"usr             user_probe a=\"x\" n=5"}));
}

TEST_F(OpCommonTest, TheLogLineTakesTextsAndNumbersOfEveryWidth) {
    // The row is static so that the lambda below can name it without capturing it.
    static const UserOp kWide = {"wide_op", "wide_call", "%llu : %-15s user_wide s=%s u=%u ll=%llu b=%u", nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
    with([](InterfaceLinkD& s) {
        // The values sit at the edges of their formats: 4294967295 is the largest 32-bit unsigned
        // number, 1 << 40 = 1099511627776 needs 64 bits, and true is printed through %u as 1. A
        // value narrowed on its way to the format would change the line.
        run_user_op(s, kWide, OpHeld(), std::string("t"), 4294967295u, uint64_t(1) << 40, true);
    });
    EXPECT_EQ(usr_lines(), (std::vector<std::string>{"usr             user_wide s=t u=4294967295 ll=1099511627776 b=1"}));
}

TEST_F(OpCommonTest, EveryStateButZeroQueuesTheCallWithLineAndTheRowsMembers) {
    for (int state : {1, 2, 3}) {
        SCOPED_TRACE(state);
        // The second argument is the session's line, made different for each state so that a value
        // left from the pass before would show up in the request.
        set_state(state, "L-" + std::to_string(state));
        with([](InterfaceLinkD& s) { run_user_op(s, kFull, held("y"), "y", 1u); });
        const op_support::QueuedCall call = only_call();
        EXPECT_EQ(call.name, "probe_call");
        // JsonCpp keeps object members sorted by name, so the text is the same however the members
        // were added: "a" from the caller, "added" from the prepare step, "line" from the session.
        EXPECT_EQ(compact(call.params),
                  "{\"a\":\"y\",\"added\":\"by prepare\",\"line\":\"L-" + std::to_string(state) + "\"}");
        EXPECT_TRUE(events_.events().empty());
        // This ends the pass's call so that the next state starts with an empty queue. Events
        // raised by ending it are cleared right after.
        with([](InterfaceLinkD& s) { s.call_manager.fail_all_calls(); });
        events_.clear();
    }
}

TEST_F(OpCommonTest, APrepareStepThatRefusesStopsTheOperationBeforeTheCall) {
    set_state(2);
    with([](InterfaceLinkD& s) { run_user_op(s, kFull, held("refuse"), "refuse", 0u); });
    // The refusal's own event stands alone: no onError follows, although the row has a name and
    // error codes for one.
    EXPECT_EQ(events_.events(), (Events{"onChannelJoinFailed|refused|0"}));
    EXPECT_TRUE(queued().empty());
}

TEST_F(OpCommonTest, NoStateCheckMeansTheCallIsQueuedEvenLoggedOut) {
    with([](InterfaceLinkD& s) { run_user_op(s, kBare, held("z")); });
    EXPECT_EQ(only_call().name, "bare_call");
    EXPECT_TRUE(events_.events().empty());
    EXPECT_TRUE(usr_lines().empty());
}

struct ResultCase {
    const char* what;
    const char* reply;  // nullptr: the call times out
    Events events;
};

TEST_F(OpCommonTest, TheHandlerMapsEachCodeToItsEventsWithFailureEventsBeforeOnError) {
    // The result text becomes a code: "ok" gives 0, "failed" -1, "unknown" -2. A reply that cannot
    // be parsed and a time-out are also -2. The settle step runs for all three codes and comes
    // first. After it, 0 leads to the success step, while -1 and -2 lead to the failure step and
    // then onError with 1001 or 1002.
    const std::vector<ResultCase> cases = {
        {"ok", "{\"result\":\"ok\",\"k\":1}",
         {"onChannelLeaved|settle:ID-9|0", "onChannelQueryUserNumResult|success:q|7|1"}},
        {"failed", "{\"result\":\"failed\",\"reason\":\"nope\"}",
         {"onChannelLeaved|settle:ID-9|-1",
          "onChannelQueryUserIsIn|failure:q:nope|{\"reason\":\"nope\",\"result\":\"failed\"}|-1",
          "onError|probe_op|1001|nope"}},
        {"unknown", "{\"result\":\"unknown\",\"reason\":\"busy\"}",
         {"onChannelLeaved|settle:ID-9|-2",
          "onChannelQueryUserIsIn|failure:q:busy|{\"reason\":\"busy\",\"result\":\"unknown\"}|-2",
          "onError|probe_op|1002|busy"}},
        {"malformed", "not json",
         {"onChannelLeaved|settle:ID-9|-2", "onChannelQueryUserIsIn|failure:q:wrong response json : 1|null|-2",
          "onError|probe_op|1002|wrong response json : 1"}},
        {"time-out", nullptr,
         {"onChannelLeaved|settle:ID-9|-2", "onChannelQueryUserIsIn|failure:q:time out|null|-2",
          "onError|probe_op|1002|time out"}},
    };
    // Set once before the loop, as the state outlasts the calls. Without it, kFull would stop at
    // its state check.
    set_state(2);
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        with([](InterfaceLinkD& s) { run_user_op(s, kFull, held("q"), "q", 0u); });
        if (c.reply != nullptr) {
            answer(c.reply);
        } else {
            time_out();
        }
        EXPECT_EQ(events_.events(), c.events);
        // Answering or timing out has to take the call off the queue, or the next case would meet
        // two calls.
        EXPECT_TRUE(queued().empty());
    }
}

TEST_F(OpCommonTest, AnErrorCodeOfZeroRaisesNoOnError) {
    set_state(2);
    with([](InterfaceLinkD& s) { run_user_op(s, kBare, held("b")); });
    // A failed answer uses the first of the row's two error codes and a time-out the second. Both
    // are 0 in kBare, so the test goes through both.
    answer("{\"result\":\"failed\",\"reason\":\"r\"}");
    with([](InterfaceLinkD& s) { run_user_op(s, kBare, held("b")); });
    time_out();
    EXPECT_EQ(events_.events(), (Events{"onChannelLeaved|bare:ID-9:r|-1", "onChannelLeaved|bare:ID-9:time out|-2"}));
}

TEST_F(OpCommonTest, CodesOutsideTheThreeDoNothing) {
    // The handler is called directly, with the codes just outside the range -2 to 0. kFull has a
    // step for settling, success and failure, so an empty list shows that none of them ran.
    with([](InterfaceLinkD& s) {
        run_user_op_result(s, kFull, held("o"), 1, "x", Json::Value());
        run_user_op_result(s, kFull, held("o"), -3, "x", Json::Value());
    });
    EXPECT_TRUE(events_.events().empty());
}

TEST_F(OpCommonTest, TheHandlerKeepsTheRequestAsSentNotTheReply) {
    set_state(2);
    with([](InterfaceLinkD& s) { run_user_op(s, kFull, held("mine"), "mine", 0u); });
    answer("{\"result\":\"ok\",\"a\":\"theirs\"}");
    // The reply has an "a" of its own, so "mine" can only come from the held request. The closing
    // 1 shows that the reply did arrive.
    EXPECT_EQ(events_.events().back(), "onChannelQueryUserNumResult|success:mine|7|1");
}

}  // namespace
