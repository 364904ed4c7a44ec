// What each server text does to the session, driven through on_line_text with a
// line made by hand (no stream: what it would send goes nowhere, its ping
// counter still shows each ping).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common/log_ring.h"
#include "sdk2/support/session_fixture.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/session.h"

using login_support::Events;
using testing_support::clear_ring;
using testing_support::ring_text;
using zuvro_sdk::InterfaceLinkD;
using zuvro_sdk::LineState;

namespace {

using Line = std::shared_ptr<InterfaceLinkD::ConnInfo>;

// Puts the session and one hand-made line into a known state before a text is fed in. Access to
// the session goes through with(), which runs a function on it and hands back that function's
// result. The helpers logging_in, reconnecting and online all start from hold_line and then change
// what differs, so they can be called again in a loop to undo what the previous round did.
class ServerTextsTest : public login_support::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        line_ = with([](InterfaceLinkD& s) {
            auto line = std::make_shared<InterfaceLinkD::ConnInfo>();
            // Has to match the session's attempt_seq and the number that text() passes to
            // on_line_text; otherwise a text counts as one from an older attempt and closes the
            // line.
            line->attempt_seq = 5;
            line->session = &s;
            return line;
        });
        hold_line();
    }

    // Attempt 5 is current and holds the line, which awaits its answer.
    void hold_line(bool relogin = false) {
        // Sets up everything a text needs to be accepted: the current attempt, a stage that is not
        // discovery, and this line as the current one. It also returns the line to answer_awaited,
        // so a line that an earlier round logged in can be used again.
        with([this, relogin](InterfaceLinkD& s) {
            s.attempt_seq = 5;
            s.stage = "conn";
            s.current_line = line_;
            line_->line_state = LineState::answer_awaited;
            line_->relogin = relogin;
        });
    }
    // A session logging in (state 1) whose count allows no retry.
    void logging_in() {
        hold_line();
        with([](InterfaceLinkD& s) {
            s.set_line_id("");
            s.set_login_state(1);
            // Count and limit are equal, so a refusal is final at once and its failure event can
            // be checked straight away, without waiting for another attempt.
            s.retry_limit = 1;
            s.retry_count = 1;
        });
    }
    // A session reconnecting (state 3) whose line sent a relogin packet.
    void reconnecting() {
        // The relogin mark on the line and login state 3 belong together. With one but not the
        // other, the answer is treated as stray and the line is closed.
        hold_line(true);
        with([](InterfaceLinkD& s) {
            s.set_login_state(3);
            s.set_line_id("L1");
            s.last_activity_time = now_ms();  // a live line, not an idle one
        });
    }
    // A logged-in line of an online session.
    void online() {
        hold_line();
        with([this](InterfaceLinkD& s) {
            s.set_login_state(2);
            s.set_line_id("L1");
            s.last_activity_time = now_ms();  // a live line, not an idle one
            s.last_fetch_time = now_ms();     // no periodic fetch due
            s.line_ready = true;
            // Must come after hold_line, which has just put the line back to awaiting an answer.
            // The session's state 2 and the line's logged_in are separate values, and notices are
            // handled when both are set.
            line_->line_state = LineState::logged_in;
            line_->line_flags = 1;
        });
    }
    int state() {
        return with([](InterfaceLinkD& s) { return s.login_state(); });
    }
    void text(const std::string& t) {
        with([&](InterfaceLinkD& s) { s.on_line_text(5, nullptr, line_, t); });
    }

    // Shared with the session as its current line. The fixture's own reference keeps the line
    // alive after the session drops it, so the tests can still look at its state, timer and
    // counters.
    Line line_;
};

// A full reply sets the line, the session and the settings in one go. The members without a check
// below, such as "other", are there to show that extra content does not spoil the reply.
TEST_F(ServerTextsTest, LoginReplySetsTheSessionAndPingsWithTheLineFlags) {
    logging_in();
    text("login_res ok x {\"uid\":7,\"line\":\"L\",\"config_ping_time\":5000,\"config_call_mode\":1,"
         "\"config_call_timeout\":3000,\"config_call_concurrent\":2,\"config_msg_set\":1,"
         "\"config_channel_msgid\":1,\"config_line_login3\":1,\"config_msgid_cache_time\":9,"
         "\"config_inst_msg_with_msgid\":1,\"config_msg_v3\":1,\"config_call_retry_time\":4,"
         "\"other\":\"x\"}");
    // One event, carrying the uid and then the code 0.
    EXPECT_EQ(events_.events(), (Events{"onLoginSuccess|7|0"}));
    with([this](InterfaceLinkD& s) {
        EXPECT_EQ(line_->line_state, LineState::logged_in);
        EXPECT_EQ(line_->line_flags, 1);
        // Without a stream this counter is the sign that a ping went out right after the login.
        EXPECT_EQ(line_->ping_counter, 1u);
        EXPECT_TRUE(s.line_ready);
        EXPECT_EQ(s.server_uid, 7u);
        EXPECT_EQ(s.line_id(), "L");
        EXPECT_TRUE(s.is_online());
        EXPECT_EQ(s.login_state(), 2);
        EXPECT_EQ(s.config_ping_time, 5000);
        EXPECT_EQ(s.config_call_mode, 1);
        EXPECT_EQ(s.config_call_timeout, 3000);
        EXPECT_EQ(s.config_call_concurrent, 2);
        EXPECT_EQ(s.config_msg_set, 1);
        EXPECT_EQ(s.config_channel_msgid, 1);
        EXPECT_EQ(s.config_line_login3, 1);
        EXPECT_EQ(s.config_msgid_cache_time, 9);
        EXPECT_EQ(s.config_inst_msg_with_msgid, 1);
    });
}

TEST_F(ServerTextsTest, LoginReplyResetsTheFetchStateAndKeepsUnsetConfiguration) {
    logging_in();
    // Values that are not zero, so that the reset can be seen. The line flags are set to 0 here to
    // show that they come from the session's default_line_flags; the test before found 1.
    with([](InterfaceLinkD& s) {
        s.default_line_flags = 0;
        s.last_msgid = 4;
        s.newest_msgid = 8;
        s.fetch_deadline = 1;
        s.last_fetch_time = 2;
    });
    // A configuration member of the wrong type is left out.
    text("login_res ok w {\"uid\":3,\"line\":\"L9\",\"config_ping_time\":\"5000\"}");
    with([this](InterfaceLinkD& s) {
        EXPECT_EQ(line_->line_flags, 0);
        // Still the default: "5000" is a string, so the reply carried no usable ping time, yet the
        // login itself succeeds.
        EXPECT_EQ(s.config_ping_time, 10000);
        EXPECT_EQ(s.last_msgid, 0u);
        EXPECT_EQ(s.newest_msgid, 0u);
        EXPECT_EQ(s.fetch_deadline, 0u);
        EXPECT_EQ(s.last_fetch_time, 0u);
    });
    EXPECT_EQ(events_.events(), (Events{"onLoginSuccess|3|0"}));
}

// A success reply that cannot be used, or an answer of the wrong sort, ends the login with 1002
// and two events, first onLoginFailed and then onError. "login_res ok " with its trailing blank
// belongs here, while the same text without the blank is a refusal.
TEST_F(ServerTextsTest, MalformedLoginRepliesFailWith1002AndCloseTheLine) {
    const std::vector<std::string> replies = {
        "login_res ok x {\"uid\":7}",                  // no line
        "login_res ok x {\"uid\":0,\"line\":\"\"}",      // an empty line id is none
        "login_res ok x {\"line\":\"L\"}",             // no uid
        "login_res ok x {\"uid\":\"7\",\"line\":\"L\"}",  // uid of the wrong type
        "login_res ok x [1,2]",
        "login_res ok x not json",
        "login_res ok x",
        "login_res ok ",
        // A relogin answer, or anything else, to the log-in packet.
        "line_login_res ok",
        "line_login_res kick",
        "notify kick",
        "",
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        events_.clear();
        logging_in();
        // The same line object serves all replies, so each round begins without a timer on it.
        with([this](InterfaceLinkD&) { line_->timer = nullptr; });
        text(reply);
        EXPECT_EQ(events_.events(), (Events{"onLoginFailed|1002", "onError|login|1002|wrong login resp"}));
        with([this](InterfaceLinkD& s) {
            // Logged in before it was read, then dropped and closed.
            EXPECT_EQ(line_->line_state, LineState::logged_in);
            // Everything that logging in had set up is taken back: state, line id, current line,
            // readiness and stage. A value left behind would let a later text find a half-open
            // session.
            EXPECT_EQ(s.login_state(), 0);
            EXPECT_TRUE(s.line_id().empty());
            EXPECT_FALSE(s.is_online());
            EXPECT_EQ(s.current_line, nullptr);
            EXPECT_FALSE(s.line_ready);
            EXPECT_TRUE(s.stage.empty());
        });
    }
}

// A refusal with a reason the SDK knows gives onError as well, with that reason in it. The general
// code 201 gives onLoginFailed alone, even when the reply names a reason such as "busy".
TEST_F(ServerTextsTest, RefusalsGiveTheirCodes) {
    struct Case {
        std::string text;
        Events events;
    };
    const std::vector<Case> cases = {
        {"login_res failed {\"reason\":\"kick\"}", {"onLoginFailed|207", "onError|login|207|kick"}},
        {"login_res failed {\"reason\":\"TokenErrorExpired\"}",
         {"onLoginFailed|204", "onError|login|204|TokenErrorExpired"}},
        {"login_res failed {\"reason\":\"TokenErrorBad\"}", {"onLoginFailed|206", "onError|login|206|TokenErrorBad"}},
        {"login_res failed {\"reason\":\"busy\"}", {"onLoginFailed|201"}},
        {"login_res failed {\"reason\":5}", {"onLoginFailed|201"}},
        {"login_res failed", {"onLoginFailed|201"}},
        {"login_res ok", {"onLoginFailed|201"}},  // no trailing blank: a refusal
        {"login_res", {"onLoginFailed|201"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        events_.clear();
        // Needed in every round, because the refusal before it has dropped the current line and
        // set the state to 0.
        logging_in();
        text(c.text);
        EXPECT_EQ(events_.events(), c.events);
        // No retry left: the failed log-in lets go of its line.
        with([this](InterfaceLinkD& s) {
            // Unlike after a malformed reply, the line was never marked as logged in: a refusal is
            // settled before that step.
            EXPECT_EQ(line_->line_state, LineState::answer_awaited);
            EXPECT_EQ(s.current_line, nullptr);
            EXPECT_FALSE(s.line_ready);
            EXPECT_EQ(s.login_state(), 0);
        });
    }
}

TEST_F(ServerTextsTest, ReloginReplyBringsTheSessionBackAndSendsWaitingCalls) {
    std::vector<int> codes;
    reconnecting();
    with([this, &codes](InterfaceLinkD& s) {
        // While the line is not ready, call_api puts the call into the pending list and sends
        // nothing. The relogin answer has to set this flag and then move the queue on.
        s.line_ready = false;
        s.call_api("waiting", Json::Value(Json::objectValue),
                   [&codes](int code, const std::string&, const Json::Value&) { codes.push_back(code); });
        EXPECT_EQ(s.call_manager.pending().size(), 1u);
        s.on_line_text(5, nullptr, line_, "line_login_res ok");
        EXPECT_EQ(s.login_state(), 2);
        EXPECT_EQ(line_->line_state, LineState::logged_in);
        EXPECT_EQ(line_->line_flags, 1);
        EXPECT_EQ(line_->ping_counter, 1u);
        EXPECT_TRUE(s.line_ready);
        // Pumped: the waiting call is now in flight, followed by the fetch
        // the relogin asked for, and its reply ends it.
        EXPECT_TRUE(s.call_manager.pending().empty());
        // The order counts: the waiting call goes first and the fetch after it. ASSERT leaves just
        // this lambda, so the checks after it still run, but front() and back() are not reached on
        // a list of the wrong size.
        ASSERT_EQ(s.call_manager.in_flight().size(), 2u);
        EXPECT_EQ(s.call_manager.in_flight().front()->name, "waiting");
        EXPECT_EQ(s.call_manager.in_flight().back()->name, "user_getmsg");
        // Replies are matched by id, which the call manager gives out, so the id is read from the
        // call and not assumed.
        const int id = s.call_manager.in_flight().front()->id;
        s.on_line_text(5, nullptr, line_, "call_ret waiting " + std::to_string(id) + " 0 {\"result\": \"ok\"}");
    });
    EXPECT_EQ(codes, (std::vector<int>{0}));
    // A relogin reports onReconnected and no second onLoginSuccess.
    EXPECT_EQ(events_.events(), (Events{"onReconnected|0"}));
}

// Every answer but an exact "line_login_res ok" logs the session out. The text must also match
// exactly for 103: "line_login_res kick" gives it, "line_login_res kick now" falls back to 102.
TEST_F(ServerTextsTest, RefusedReloginsLogOutWithTheirCodes) {
    struct Case {
        std::string text;
        int code;
    };
    const std::vector<Case> cases = {
        {"line_login_res kick", 103},
        {"line_login_res failed", 102},
        {"line_login_res kick now", 102},
        {"notify kick", 102},  // anything while the answer is awaited
        {"", 102},
        // A log-in reply is no answer to a relogin packet.
        {"login_res ok 0 {\"line\":\"L2\",\"uid\":5}", 102},
        {"login_res failed {\"reason\":\"kick\"}", 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        events_.clear();
        // The log is searched below for this round's line, so entries from earlier rounds must go
        // first.
        clear_ring();
        reconnecting();
        text(c.text);
        EXPECT_EQ(events_.events(), (Events{"onLogout|" + std::to_string(c.code)}));
        with([](InterfaceLinkD& s) {
            EXPECT_EQ(s.login_state(), 0);
            EXPECT_FALSE(s.is_online());
            EXPECT_TRUE(s.line_id().empty());
        });
        // The refused text is logged as it came. For the empty text the entry ends right after the
        // colon, which the newline in the search makes sure of.
        EXPECT_NE(ring_text().find(" : tcp.5           error : " + c.text + "\n"), std::string::npos) << ring_text();
    }
}

TEST_F(ServerTextsTest, PongStampsLineAndSession) {
    online();
    // Moves the clock on by 1000 ms after online() has stamped the session. A stamp left from then
    // would be about 1000 ms old and fail the 500 ms check below.
    base::clock_shift_for_tests(1000);
    text("line_pong:3");
    with([this](InterfaceLinkD& s) {
        EXPECT_GE(line_->last_pong_time, now_ms() - 500);
        // Line and session take the same stamp, so equality is expected and not just closeness.
        EXPECT_EQ(s.last_activity_time, line_->last_pong_time);
    });
}

// Four notices end the session, each with its code, and "kick" and "wrong_line" share 103. A
// notice that is not known, or that is empty after the blank, changes nothing.
TEST_F(ServerTextsTest, LoggingOutNotices) {
    struct Case {
        std::string text;
        Events events;
    };
    const std::vector<Case> cases = {
        {"notify outofsync", {"onLogout|102"}},
        {"notify kick", {"onLogout|103"}},
        {"notify TokenErrorExpired", {"onLogout|105"}},
        {"notify wrong_line", {"onLogout|103"}},
        {"notify something_else", {}},
        {"notify ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        events_.clear();
        online();
        text(c.text);
        EXPECT_EQ(events_.events(), c.events);
        // The expected state follows from the events: a case without events must leave the session
        // online at 2, the others must end at 0.
        EXPECT_EQ(state(), c.events.empty() ? 2 : 0);
    }
}

// A message is taken from its notice when its number is exactly one above last_msgid. Number 5
// after 4 moves last_msgid to 5; number 5 after 2 or after 5 leaves it alone and records 5 in
// newest_msgid, for the fetch to bring. "notify msg" announces a number and never moves
// last_msgid.
TEST_F(ServerTextsTest, MessageNoticesKeepTheirOrderState) {
    online();
    struct Case {
        const char* text;
        uint32_t last_before;
        uint32_t last_after;
        uint32_t newest_after;
    };
    const std::vector<Case> cases = {
        {"notify recvmsg [5,\"msg a b\"]", 4, 5, 0},   // in order: taken
        {"notify recvmsg [5,\"msg a b\"]", 2, 2, 5},   // a gap: fetched instead
        {"notify recvmsg [5,\"msg a b\"]", 5, 5, 5},   // seen: fetched
        {"notify recvmsg {\"a\":1}", 4, 4, 0},          // no array: ignored
        {"notify recvmsg [\"5\",\"msg\"]", 4, 4, 0},    // wrong element type: ignored
        {"notify msg 17", 4, 4, 17},
        {"notify msg x", 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both numbers are set again and the text is fed in within one call, so no case depends on
        // the numbers the one before it left.
        with([&](InterfaceLinkD& s) {
            s.last_msgid = c.last_before;
            s.newest_msgid = 0;
            s.on_line_text(5, nullptr, line_, c.text);
            EXPECT_EQ(s.last_msgid, c.last_after);
            EXPECT_EQ(s.newest_msgid, c.newest_after);
        });
    }
}

// With config_channel_msgid at 0 a notice is dropped when its number is below the last one: 7
// after 9 is ignored, 7 after 7 is processed. With the setting at 1 there is no such test, and
// last_channel_msg_num goes down from 9 to 7. "notify channel" carries no number and leaves it as
// it was.
TEST_F(ServerTextsTest, ChannelNoticesFollowTheChannelNumber) {
    online();
    struct Case {
        int config_channel_msgid;
        uint64_t last_before;
        const char* text;
        uint64_t last_after;
        bool ignored;  // logged and dropped
    };
    const std::vector<Case> cases = {
        {0, 9, "notify channel2 7 msg x", 9, true},
        {0, 7, "notify channel2 7 msg x", 7, false},  // the same number again is processed
        {0, 0, "notify channel2 7 msg x", 7, false},
        {0, 3, "notify channel2 7 msg x", 7, false},
        {1, 9, "notify channel2 7 msg x", 7, false},  // message ids decide instead
        {0, 0, "notify channel2 -1 msg x", 18446744073709551615ull, false},
        {0, 5, "notify channel msg x", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear_ring();
        with([&](InterfaceLinkD& s) {
            s.config_channel_msgid = c.config_channel_msgid;
            s.last_channel_msg_num = c.last_before;
            s.on_line_text(5, nullptr, line_, c.text);
            EXPECT_EQ(s.last_channel_msg_num, c.last_after);
        });
        // The log entry holds the notice's number and then the last one, "7:9" in the one case
        // that is dropped. The comparison also proves that the other cases do not log it.
        EXPECT_EQ(ring_text().find(" : tcp.5           ignore channel msg 7:9\n") != std::string::npos, c.ignored)
            << ring_text();
    }
}

// The calls the session has made, queued or sent, as "name params".
std::vector<std::string> calls_of(const InterfaceLinkD& s) {
    std::vector<std::string> out;
    // In-flight calls come first, then those still queued, so a call shows up wherever it stands.
    // The list of pointers walks both containers without copying them.
    for (const auto* list : {&s.call_manager.in_flight(), &s.call_manager.pending()}) {
        for (const auto& call : *list) out.push_back(call->name + " " + zuvro_sdk::json_write_compact(call->params));
    }
    return out;
}

// How often a message's event reached the host, by its dispatch line.
int taken(const std::string& content) {
    // The newline ends the search text, so a longer message that merely begins with this content
    // is not counted.
    return testing_support::ring_count(" onMessageAppReceived " + content + "\n");
}

// Follows one message stream through three situations: in order, with a gap, and announced during
// a running fetch. The steps build on each other, so their order matters: last_msgid goes from 4
// to 5 to 6 and then stays while newest_msgid goes to 9 and 12.
TEST_F(ServerTextsTest, InOrderNoticesAreTakenAndArmTheAcknowledgementOnceAndAGapIsFetchedInstead) {
    online();
    clear_ring();
    with([](InterfaceLinkD& s) {
        // Clears out calls made earlier, so that calls_of shows nothing but what the notices below
        // cause.
        s.call_manager.fail_all_calls();
        s.config_msg_set = 0;
        s.last_msgid = 4;
        s.newest_msgid = 0;
        s.fetch_deadline = 0;
        s.fetch_running = false;
        s.fetch_pending = false;
    });
    text("notify recvmsg [5,\"msg bob a b appmsg five\"]");
    // The deadline is handed out of the lambda to be compared later. Taking a message sets it and
    // sends no call yet.
    const uint64_t armed = with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.last_msgid, 5u);
        EXPECT_TRUE(calls_of(s).empty());  // acknowledged later, by the tick
        return s.fetch_deadline;
    });
    EXPECT_NE(armed, 0u);
    EXPECT_EQ(taken("five"), 1);

    // The clock moves between the two messages, so a deadline worked out anew for the second one
    // would differ from the first. Keeping it means that a steady flow of messages cannot push the
    // acknowledgement back for ever.
    base::clock_shift_for_tests(100);
    text("notify recvmsg [6,\"msg bob a b appmsg six\"]");
    with([armed](InterfaceLinkD& s) {
        EXPECT_EQ(s.last_msgid, 6u);
        EXPECT_EQ(s.fetch_deadline, armed);  // not moved
    });
    EXPECT_EQ(taken("six"), 1);

    // A gap: the notice is not taken; the fetch brings it with the ones before.
    text("notify recvmsg [9,\"msg bob a b appmsg nine\"]");
    // 9 does not follow 6, so the session asks for what lies between. The call carries 6, the last
    // message taken, as ver_clear, and the armed deadline is cleared along with it.
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.last_msgid, 6u);
        EXPECT_EQ(s.newest_msgid, 9u);
        EXPECT_TRUE(s.fetch_running);
        EXPECT_EQ(s.fetch_deadline, 0u);
        EXPECT_EQ(calls_of(s), (std::vector<std::string>{R"(user_getmsg {"line":"L1","max":30,"ver_clear":6})"}));
    });
    EXPECT_EQ(taken("nine"), 0);

    // Announced while that fetch runs: remembered, not sent.
    text("notify msg 12");
    // One fetch runs at a time. A further announcement raises newest_msgid and sets fetch_pending,
    // and the count of calls stays at one.
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.newest_msgid, 12u);
        EXPECT_TRUE(s.fetch_pending);
        EXPECT_EQ(calls_of(s).size(), 1u);
        // Quiet again: no tick may start the remembered fetch after the test.
        s.fetch_pending = false;
        s.call_manager.fail_all_calls();
    });
}

// Three ways to take a channel message: by id, with no test at all, and by number. Each part sends
// the same id twice to show whether the repeat gets through.
TEST_F(ServerTextsTest, ChannelNoticesGoThroughTheIdCacheOnlyWhileChannelIdsAreOn) {
    online();
    clear_ring();
    with([](InterfaceLinkD& s) {
        s.config_channel_msgid = 1;
        s.last_channel_msg_num = 0;
        s.received_ids.clear();
        s.fetch_deadline = 0;
    });
    // By id: taken once, without touching what waits to be acknowledged.
    text("notify channel2 3 msg-v3 c1 bob a b appmsg x ch-one");
    text("notify channel2 2 msg-v3 c1 bob a b appmsg x ch-one");
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.last_channel_msg_num, 2u);  // no order test
        // Stays empty although the repeat was stopped, so the seen channel ids are not kept in
        // this list.
        EXPECT_TRUE(s.received_ids.empty());
        EXPECT_EQ(s.fetch_deadline, 0u);
    });
    EXPECT_EQ(taken("ch-one"), 1);
    // "notify channel" is taken as it comes, an id seen before included.
    text("notify channel msg-v3 c1 bob a b appmsg x ch-plain");
    text("notify channel msg-v3 c1 bob a b appmsg x ch-plain");
    EXPECT_EQ(taken("ch-plain"), 2);

    // Order test instead: the same id is taken again, an older number is not.
    with([](InterfaceLinkD& s) { s.config_channel_msgid = 0; });
    // The last number is 2 at this point. 5 is above it and is taken, 5 again is equal and is
    // taken once more although its id is known, and 4 is below 5 and is dropped although its id is
    // new.
    text("notify channel2 5 msg-v3 c2 bob a b appmsg x ch-two");
    text("notify channel2 5 msg-v3 c2 bob a b appmsg x ch-two");
    text("notify channel2 4 msg-v3 c3 bob a b appmsg x ch-old");
    EXPECT_EQ(taken("ch-two"), 2);
    EXPECT_EQ(taken("ch-old"), 0);
    EXPECT_EQ(with([](InterfaceLinkD& s) { return s.last_channel_msg_num; }), 5u);
}

// Two calls of the same name are in flight, so the name cannot tell them apart and the id alone
// must lead a reply to its callback.
TEST_F(ServerTextsTest, CallRepliesReachTheCallsInFlight) {
    online();
    std::vector<std::string> results;
    with([this, &results](InterfaceLinkD& s) {
        for (int i = 0; i < 2; ++i)
            s.call_api("user_x", Json::Value(Json::objectValue),
                       [&results](int code, const std::string& reason, const Json::Value& result) {
                           results.push_back(std::to_string(code) + "|" + reason + "|" + zuvro_sdk::json_write_compact(result));
                       });
        ASSERT_EQ(s.call_manager.in_flight().size(), 2u);
        const int first = s.call_manager.in_flight().front()->id;
        const int second = s.call_manager.in_flight().back()->id;
        // The body keeps its blanks; a reply of fewer than five parts is dropped.
        s.on_line_text(5, nullptr, line_, "call_ret user_x " + std::to_string(second));
        s.on_line_text(5, nullptr, line_, "call_ret user_x " + std::to_string(second) + " 0");
        s.on_line_text(5, nullptr, line_,
                       "call_ret user_x " + std::to_string(second) + " 0 {\"result\": \"failed\", \"reason\": \"no\"}");
        s.on_line_text(5, nullptr, line_,
                       "call_ret user_x " + std::to_string(first) + " 0 {\"result\":\"ok\",\"v\":\"a b\"}");
    });
    // Results come in the order of the replies, not of the calls: the second call was answered
    // first. A failed result gives -1 with its reason, a good one 0 with an empty reason. The
    // members print sorted by name, so "reason" stands before "result" although it was sent after
    // it.
    EXPECT_EQ(results, (std::vector<std::string>{"-1|no|{\"reason\":\"no\",\"result\":\"failed\"}",
                                                 "0||{\"result\":\"ok\",\"v\":\"a b\"}"}));
}

// Login and relogin answers are unknown texts on a line that is already logged in, just like plain
// junk. They are logged and have no other effect: no event, and the session stays online.
TEST_F(ServerTextsTest, UnknownTextsAreLoggedAsErrors) {
    online();
    for (const std::string t : {"msg 1 a b", "hello", "line_login_res ok", "login_res ok x {}", ""}) {
        SCOPED_TRACE(t);
        clear_ring();
        text(t);
        EXPECT_NE(ring_text().find(" : tcp.5           error : unknown msg : " + t + "\n"), std::string::npos) << ring_text();
    }
    EXPECT_TRUE(events_.events().empty());
    EXPECT_EQ(state(), 2);
}

// The texts would log the session out, stamp a pong or be logged as unknown on a logged-in line.
// On a closed line none of this happens, not even the log entry.
TEST_F(ServerTextsTest, ClosedLineTakesNothing) {
    online();
    with([this](InterfaceLinkD&) { line_->line_state = LineState::closed; });
    clear_ring();
    for (const std::string t : {"notify kick", "line_pong:1", "login_res ok x {\"uid\":1,\"line\":\"L\"}", "junk"})
        text(t);
    EXPECT_TRUE(events_.events().empty());
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(ring_text().find("unknown msg"), std::string::npos);
    // Zero because this line has never taken a pong, so any stamp at all would show here.
    EXPECT_EQ(with([this](InterfaceLinkD&) { return line_->last_pong_time; }), 0u);
}

// The second text is judged by the state the first one left. Had it been read while the answer was
// still awaited, "notify kick" would have been a malformed login reply with 1002 and not a logout
// with 103.
TEST_F(ServerTextsTest, TextsOfOneChunkSeeTheStateTheirPredecessorsLeft) {
    logging_in();
    text("login_res ok x {\"uid\":1,\"line\":\"L\"}");
    text("notify kick");
    EXPECT_EQ(events_.events(), (Events{"onLoginSuccess|1|0", "onLogout|103"}));
}

}  // namespace

namespace {

// A text counts only for the current attempt, on its line, while the log-in
// state waits for it; anything else closes that line and changes nothing else.
TEST_F(ServerTextsTest, StrayTextsCloseTheirLineAndChangeNothingElse) {
    struct Case {
        const char* what;
        // Runs after logging_in and breaks the match between session and line in one respect, so
        // that the outcome can be put down to that mismatch.
        std::function<void(InterfaceLinkD&, const Line&)> arrange;
        std::string text;
        int state;  // the state before, which must stay
    };
    // A complete reply that would log the session in. If it has no effect, the cause is the
    // arranged mismatch and not the text.
    const std::string ok = "login_res ok x {\"uid\":7,\"line\":\"L9\"}";
    const std::vector<Case> cases = {
        {"the log-in has failed meanwhile", [](InterfaceLinkD& s, const Line&) { s.set_login_state(0); }, ok, 0},
        {"an older attempt", [](InterfaceLinkD& s, const Line&) { s.attempt_seq = 6; }, ok, 1},
        {"discovery of a newer attempt runs", [](InterfaceLinkD& s, const Line&) { s.stage = "lbs"; }, ok, 1},
        {"another line is current",
         [](InterfaceLinkD& s, const Line&) { s.current_line = std::make_shared<InterfaceLinkD::ConnInfo>(); }, ok, 1},
        {"a log-in line while reconnecting",
         [](InterfaceLinkD& s, const Line&) {
             // The session now waits for a relogin, but its line still has the relogin mark off.
             // So not even "line_login_res ok" may bring the session back.
             s.set_login_state(3);
             s.set_line_id("L1");
         },
         "line_login_res ok", 3},
        {"a relogin line while logging in",
         [](InterfaceLinkD&, const Line& l) { l->relogin = true; }, "line_login_res ok", 1},
        {"a logged-in line of a logged-out session",
         [](InterfaceLinkD& s, const Line& l) {
             // The line's own state would accept the notice. The session is already logged out, so
             // the kick must not produce an onLogout.
             s.set_login_state(0);
             l->line_state = LineState::logged_in;
         },
         "notify kick", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        clear_ring();
        logging_in();
        with([this, &c](InterfaceLinkD& s) {
            // Starts the timer before the mismatch is arranged. The null timer checked below then
            // shows that the line was closed, and not that it never had a timer.
            line_->start_timer();
            c.arrange(s, line_);
        });
        text(c.text);
        EXPECT_TRUE(events_.events().empty());
        with([this, &c](InterfaceLinkD& s) {
            EXPECT_EQ(s.login_state(), c.state);
            // A reconnecting session still counts as online, so the case with state 3 expects true
            // and the others false.
            EXPECT_EQ(s.is_online(), c.state == 3);
            EXPECT_FALSE(s.line_ready);
            // The login replies above carry uid 7; a zero here proves that nothing was copied from
            // them before the line was closed.
            EXPECT_EQ(s.server_uid, 0u);
            // Closed: its timer no longer holds it.
            EXPECT_EQ(line_->timer, nullptr);
            EXPECT_EQ(line_->ping_counter, 0u);
        });
        EXPECT_NE(ring_text().find(" : tcp.5           close on text "), std::string::npos) << ring_text();
    }
}

}  // namespace
