// The log-in state machine without a network: the session's discovery is given
// nothing to ask, so every attempt rests until the test feeds it events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "sdk2/support/session_fixture.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/session.h"

using login_support::Events;
using testing_support::clear_ring;
using testing_support::ring_text;
using testing_support::wait_until;
using zuvro_sdk::InterfaceLinkD;

namespace {

class LoginTest : public login_support::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Discovery with no host and no fallback never answers (its own
        // time-out lies far beyond these tests).
        with([](InterfaceLinkD& s) {
            s.lbs_host.clear();
            s.lbs_fallback.clear();
            s.fallback_delay_ms = 0;
        });
    }

    void login(const std::string& token = "tok", int window_s = 30, int count = 3, const std::string& vid = "app") {
        with([&](InterfaceLinkD& s) { s.user_login(vid, "alice", token, 7, "device-1234567890", window_s, count); });
    }
    int state() {
        return with([](InterfaceLinkD& s) { return s.login_state(); });
    }
    int attempt() {
        return with([](InterfaceLinkD& s) { return s.attempt_seq; });
    }
    // A session that is online on line id "L1".
    void go_online() {
        with([](InterfaceLinkD& s) {
            s.set_login_state(2);
            s.set_line_id("L1");
            s.last_activity_time = now_ms();  // a live line, not an idle one
            s.last_fetch_time = now_ms();     // no periodic fetch due
            s.server_uid = 9;
            s.line_ready = true;
        });
    }
};

TEST_F(LoginTest, LoginStartsTheFirstAttemptAndPausesTheQueue) {
    login("secret-token", 30, 3, "app-id-long");
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.login_state(), 1);
        EXPECT_EQ(s.app_id, "app-id-long");
        EXPECT_EQ(s.account, "alice");
        EXPECT_EQ(s.token, "secret-token");
        EXPECT_EQ(s.login_uid, 7u);
        EXPECT_EQ(s.device_id, "device-1234567890");
        EXPECT_EQ(s.retry_window_ms, 30000);
        EXPECT_EQ(s.retry_limit, 3);
        EXPECT_EQ(s.retry_count, 1);  // the first attempt counts as retry 1
        EXPECT_EQ(s.attempt_seq, 1);
        EXPECT_EQ(s.backoff_current_ms, 100);
        EXPECT_NE(s.login_record, nullptr);
        EXPECT_EQ(s.last_login_token, "secret-token");
        EXPECT_NE(s.last_login_time, 0u);
    });
    const std::string log = ring_text();
    EXPECT_NE(log.find("user_login: ver 1.2.0.908 1010200908 vid app-id account alice uid 7 device device-1"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret-token"), std::string::npos);

    // Posted during the log-in: runs once the log-in has ended.
    EXPECT_FALSE(queue_runs(std::chrono::milliseconds(200)));
    with([](InterfaceLinkD& s) { s.onLoginSuccess(42, 0); });
    EXPECT_TRUE(queue_runs());
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(events_.events(), (Events{"onLoginSuccess|42|0"}));
}

TEST_F(LoginTest, LoginOutsideStateZeroIsRefusedWith208) {
    for (int st : {1, 2, 3}) {
        SCOPED_TRACE(st);
        events_.clear();
        with([st](InterfaceLinkD& s) { s.set_login_state(st); });
        login();
        EXPECT_EQ(events_.events(), (Events{"onError|login|208|login in wrong status : " + std::to_string(st)}));
        EXPECT_EQ(state(), st);
        EXPECT_EQ(attempt(), 0);
        EXPECT_TRUE(queue_runs());  // not paused
    }
}

TEST_F(LoginTest, EmptyAppIdFailsWith1004UnlessOneIsKept) {
    login("tok", 30, 3, "");
    EXPECT_EQ(events_.events(), (Events{"onError|login|1004|login with empty vendorKey", "onLoginFailed|1004"}));
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(attempt(), 0);
    EXPECT_TRUE(queue_runs());

    events_.clear();
    with([](InterfaceLinkD& s) { s.user_dbg("_vid", "kept-app"); });
    login("tok", 30, 3, "");
    EXPECT_TRUE(events_.events().empty());
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(with([](InterfaceLinkD& s) { return s.app_id; }), "kept-app");
}

TEST_F(LoginTest, RepeatChecksFailAtOnceWithoutTheNetwork) {
    struct Case {
        const char* name;
        int last_code;
        std::string token;       // the new log-in's token; the last one was "tok"
        long long since_last_ms; // age of the last log-in call
        bool repeated;           // fails at once with last_code
    };
    const std::vector<Case> cases = {
        {"204 same token", 204, "tok", 10, true},
        {"204 same token hours later", 204, "tok", 5 * 3600 * 1000LL, true},
        {"204 other token", 204, "other", 10, false},
        {"206 within a minute", 206, "tok", 59000, true},
        {"206 after a minute", 206, "tok", 60001, false},
        {"206 other token", 206, "other", 10, false},
        {"201 same token", 201, "tok", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        with([&](InterfaceLinkD& s) {
            s.set_login_state(0);
            s.last_failure_code = c.last_code;
            s.last_login_token = "tok";
            s.last_login_time = now_ms() - c.since_last_ms;
        });
        const uint64_t before = with([](InterfaceLinkD& s) { return s.last_login_time; });
        const int attempts = attempt();
        login(c.token);
        if (c.repeated) {
            EXPECT_EQ(events_.events(), (Events{"onLoginFailed|" + std::to_string(c.last_code)}));
            EXPECT_EQ(state(), 0);
            EXPECT_EQ(attempt(), attempts);
            // The 60 s keep running from the refused log-in.
            EXPECT_EQ(with([](InterfaceLinkD& s) { return s.last_login_time; }), before);
            EXPECT_TRUE(queue_runs());
        } else {
            EXPECT_TRUE(events_.events().empty());
            EXPECT_EQ(state(), 1);
            EXPECT_EQ(attempt(), attempts + 1);
        }
    }
}

// One row of the event machine: the state before, the event, and what follows.
struct EventCase {
    int state;
    int type;
    int code;
    Events events;
    int state_after;
    bool logs_wrong_state;
    bool retries;  // a retry was started: retry count 1 after a reset, line not ready
};

TEST_F(LoginTest, EventMachineTable) {
    const std::vector<EventCase> cases = {
        {0, 0, 0, {}, 0, true, false},
        {0, 1, 0, {}, 0, false, false},
        {0, 2, 206, {}, 0, false, false},
        {0, 3, 103, {}, 0, false, false},
        {0, 9, 0, {}, 0, false, false},
        // In state 1 no retry is left in these rows (count used up).
        {1, 0, 0, {"onLoginFailed|201"}, 0, false, false},
        {1, 1, 0, {"onLoginFailed|201"}, 0, false, false},
        {1, 2, 201, {"onLoginFailed|201"}, 0, false, false},
        {1, 2, 206, {"onLoginFailed|206", "onError|login|206|why"}, 0, false, false},
        {1, 2, 207, {"onLoginFailed|207", "onError|login|207|why"}, 0, false, false},
        {1, 3, 103, {}, 1, false, false},
        {2, 0, 0, {}, 2, true, false},
        {2, 1, 0, {}, 3, false, true},
        {2, 2, 201, {}, 2, true, false},
        {2, 3, 103, {}, 2, false, false},
        {3, 0, 0, {}, 3, false, true},
        {3, 1, 0, {}, 3, false, true},
        {3, 2, 201, {}, 3, true, false},
        {3, 3, 103, {"onLogout|103"}, 0, false, false},
        {3, 3, 102, {"onLogout|102"}, 0, false, false},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " type " + std::to_string(c.type) + " code " +
                     std::to_string(c.code));
        events_.clear();
        clear_ring();
        with([&](InterfaceLinkD& s) {
            s.set_login_state(c.state);
            s.set_line_id(c.state >= 2 ? "L1" : "");
            s.line_ready = c.state >= 2;
            s.retry_limit = 3;
            s.retry_window_ms = 30000;
            s.window_start = now_ms() - 20000;  // a reset moves it to now
            s.retry_count = c.state == 1 ? 3 : 2;
            s.backoff_current_ms = 800;
            s.on_login_event(c.type, c.code, "why");
        });
        EXPECT_EQ(events_.events(), c.events);
        EXPECT_EQ(state(), c.state_after);
        const std::string wrong = " : wrong state / event : " + std::to_string(c.state) + " " + std::to_string(c.type);
        EXPECT_EQ(ring_text().find(wrong) != std::string::npos, c.logs_wrong_state) << ring_text();
        if (c.retries) {
            with([](InterfaceLinkD& s) {
                EXPECT_EQ(s.retry_count, 1);
                EXPECT_EQ(s.backoff_current_ms, 100);
                EXPECT_LT(now_ms() - s.window_start, 5000u);
                EXPECT_FALSE(s.line_ready);
            });
        }
    }
}

TEST_F(LoginTest, RefusalsAreRetriedWithBackOffThenReportedOnce) {
    using Clock = std::chrono::steady_clock;
    login("tok", 30, 3);
    std::vector<Clock::time_point> starts = {Clock::now()};
    for (int n = 2; n <= 3; ++n) {
        with([](InterfaceLinkD& s) { s.on_login_event(2, 201, ""); });
        ASSERT_TRUE(wait_until([&] { return attempt() == n; }));
        starts.push_back(Clock::now());
        EXPECT_EQ(state(), 1);
    }
    with([](InterfaceLinkD& s) { s.on_login_event(2, 201, ""); });
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|201"}));
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(attempt(), 3);
    // The loop's timers count from its cached time, which may lag a millisecond.
    EXPECT_GE(starts[1] - starts[0], std::chrono::milliseconds(98));
    EXPECT_GE(starts[2] - starts[1], std::chrono::milliseconds(198));
    EXPECT_LT(starts[2] - starts[1], std::chrono::milliseconds(1000));
    EXPECT_NE(ring_text().find("retry login, count 1 3,  time "), std::string::npos) << ring_text();
    EXPECT_NE(ring_text().find("retry login, count 2 3,  time "), std::string::npos);
    EXPECT_TRUE(queue_runs());
}

TEST_F(LoginTest, OtherRefusalCodesAreNotRetried) {
    login("tok", 30, 3);
    with([](InterfaceLinkD& s) { s.on_login_event(2, 204, "TokenErrorExpired"); });
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|204", "onError|login|204|TokenErrorExpired"}));
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.last_failure_code, 204);
        EXPECT_EQ(s.login_record, nullptr);  // ended
    });
}

TEST_F(LoginTest, RetryLimitOfOneOrZeroMakesOneAttempt) {
    for (int limit : {0, 1}) {
        SCOPED_TRACE(limit);
        events_.clear();
        with([](InterfaceLinkD& s) { s.last_failure_code = 0; });
        login("tok" + std::to_string(limit), 30, limit);
        const int first = attempt();
        with([](InterfaceLinkD& s) { s.on_login_event(0, 0, ""); });
        EXPECT_EQ(events_.events(), (Events{"onLoginFailed|201"}));
        EXPECT_EQ(attempt(), first);
    }
}

TEST_F(LoginTest, BackOffDoublesUpToTheCap) {
    with([](InterfaceLinkD& s) {
        s.set_login_state(3);
        s.start_login_attempt();
        EXPECT_EQ(s.backoff_current_ms, 100);
        std::vector<int> waits;
        for (int i = 0; i < 6; ++i) {
            s.on_relogin_timer();
            waits.push_back(s.backoff_current_ms);
        }
        EXPECT_EQ(waits, (std::vector<int>{200, 400, 800, 1600, 2000, 2000}));
        EXPECT_EQ(s.attempt_seq, 7);
        s.set_login_state(0);
    });
}

TEST_F(LoginTest, WindowRunningOutEndsTheLogInAtTheNextTick) {
    login("tok", 30, 3);
    base::clock_shift_for_tests(30500);
    ASSERT_TRUE(wait_until([&] { return !events_.events().empty(); }));
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|201"}));
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(queue_runs());
}

TEST_F(LoginTest, RetryOutsideTheWindowGivesUp) {
    login("tok", 1, 5);
    // Past the window but before the tick sees it: a refusal is not retried.
    with([](InterfaceLinkD& s) {
        s.window_start = now_ms() - 1001;
        s.on_login_event(2, 1002, "");
    });
    EXPECT_EQ(events_.events(), (Events{"onLoginFailed|1002", "onError|login|1002|"}));
}

TEST_F(LoginTest, StepFailuresByState) {
    struct Case {
        int state;
        int sequence_offset;  // 0: the current attempt
        Events events;
        bool logs_wrong_state;
    };
    const std::vector<Case> cases = {
        {1, 0, {"onLoginFailed|201"}, false},
        {1, -1, {}, true},
        {0, 0, {}, false},
        {2, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state * 10 + c.sequence_offset);
        events_.clear();
        clear_ring();
        with([&](InterfaceLinkD& s) {
            s.set_login_state(c.state);
            s.attempt_seq = 5;
            s.retry_count = s.retry_limit;
            s.on_step_failed(5 + c.sequence_offset, 201, "lbs failed");
        });
        EXPECT_EQ(events_.events(), c.events);
        EXPECT_EQ(ring_text().find(" : conn            wrong state 4 : 5 \n") != std::string::npos, c.logs_wrong_state)
            << ring_text();
    }
}

TEST_F(LoginTest, StepFailureWhileReconnectingRetriesWithoutReset) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.set_login_state(3);
        s.retry_limit = 3;
        s.retry_count = 3;
        s.retry_window_ms = 30000;
        s.window_start = now_ms();
        s.on_step_failed(s.attempt_seq, 201, "lbs failed");
    });
    // The count is used up: reconnection gives up.
    EXPECT_EQ(events_.events(), (Events{"onLogout|102"}));
    EXPECT_EQ(state(), 0);
}

TEST_F(LoginTest, ReconnectingIsAnnouncedUpToTheRetryLimit) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.retry_limit = 2;
        s.onReconnecting(1);
        s.onReconnecting(2);
        s.onReconnecting(3);
    });
    EXPECT_EQ(events_.events(), (Events{"onReconnecting|1", "onReconnecting|2", "onLogout|102"}));
    // A negative limit compares as a large unsigned number.
    events_.clear();
    go_online();
    with([](InterfaceLinkD& s) {
        s.retry_limit = -1;
        s.onReconnecting(100);
    });
    EXPECT_EQ(events_.events(), (Events{"onReconnecting|100"}));
}

TEST_F(LoginTest, LostLineWithRetryLimitZeroLogsOutAtOnce) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.retry_limit = 0;
        s.retry_window_ms = 30000;
        s.on_login_event(1, 0, "");
    });
    EXPECT_EQ(events_.events(), (Events{"onLogout|102"}));
}

TEST_F(LoginTest, ReconnectedClearsTheAttempts) {
    with([](InterfaceLinkD& s) {
        s.reconnect_attempts = 4;
        s.onReconnected(0);
        EXPECT_EQ(s.reconnect_attempts, 0u);
    });
    EXPECT_EQ(events_.events(), (Events{"onReconnected|0"}));
}

TEST_F(LoginTest, LoginSuccessActsOnlyWhileLoggingIn) {
    with([](InterfaceLinkD& s) { s.onLoginSuccess(5, 0); });
    EXPECT_TRUE(events_.events().empty());
    login();
    with([](InterfaceLinkD& s) {
        s.last_failure_code = 206;
        s.reconnect_attempts = 3;
        s.onLoginSuccess(5, 0);
        EXPECT_EQ(s.login_state(), 2);
        EXPECT_EQ(s.last_failure_code, 0);
        EXPECT_EQ(s.reconnect_attempts, 0u);
        EXPECT_EQ(s.login_record, nullptr);
        ASSERT_NE(s.step_report_params, nullptr);
        EXPECT_EQ((*s.step_report_params)["step"].asString(), "done");
        EXPECT_EQ((*s.step_report_params)["uid"].asUInt(), 5u);
        s.onLoginSuccess(6, 0);  // already online: nothing
    });
    EXPECT_EQ(events_.events(), (Events{"onLoginSuccess|5|0"}));
    EXPECT_NE(ring_text().find(" : usr.cb          onLoginSuccess 5 0\n"), std::string::npos);
}

TEST_F(LoginTest, LogoutNeedsALineId) {
    with([](InterfaceLinkD& s) {
        s.set_login_state(2);
        s.onLogout(103);
    });
    EXPECT_TRUE(events_.events().empty());
    EXPECT_EQ(state(), 2);

    go_online();
    with([](InterfaceLinkD& s) {
        s.onLogout(103);
        EXPECT_TRUE(s.line_id().empty());
        EXPECT_FALSE(s.is_online());
        EXPECT_FALSE(s.line_ready);
        EXPECT_EQ(s.server_uid, 0u);
        EXPECT_EQ(s.login_state(), 0);
        s.onLogout(103);  // already logged out
    });
    EXPECT_EQ(events_.events(), (Events{"onLogout|103"}));
    EXPECT_NE(ring_text().find(" : usr.cb          onLogout 103\n"), std::string::npos);
}

TEST_F(LoginTest, LogoutInCallModeOneFailsEveryCall) {
    go_online();
    std::vector<std::string> results;
    with([&](InterfaceLinkD& s) {
        s.line_ready = false;  // the calls stay queued
        s.config_call_mode = 1;
        s.call_api("a", Json::Value(Json::objectValue),
                   [&](int code, const std::string& reason, const Json::Value&) {
                       results.push_back(std::to_string(code) + " " + reason);
                   });
        s.onLogout(102);
    });
    EXPECT_EQ(results, (std::vector<std::string>{"-2 time out"}));
}

TEST_F(LoginTest, LogoutWithoutALineIsRefusedWith108) {
    with([](InterfaceLinkD& s) { s.user_logout(); });
    EXPECT_EQ(events_.events(), (Events{"onError|logout|108|logout when logouted, ignore this action"}));
    EXPECT_TRUE(queue_runs());
    EXPECT_NE(ring_text().find(" : usr             user_logout\n"), std::string::npos);
}

TEST_F(LoginTest, LogoutCallEndsTheSessionWhateverItsResult) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.line_ready = false;  // the call stays queued where the test can see it
        // 13 to 15 were handed to the host, their acknowledging fetch not yet
        // answered: the log-out acknowledges them.
        s.cleared_msgid = 12;
        s.last_msgid = 15;
        s.user_logout();
        ASSERT_EQ(s.call_manager.pending().size(), 1u);
        const zuvro_sdk::ApiCall& call = *s.call_manager.pending().front();
        EXPECT_EQ(call.name, "user_logout");
        EXPECT_EQ(call.params["line"].asString(), "L1");
        EXPECT_EQ(call.params["ver_clear"].asUInt(), 15u);
    });
    EXPECT_FALSE(queue_runs(std::chrono::milliseconds(100)));
    // A failed (here: timed-out) log-out call still logs out.
    with([](InterfaceLinkD& s) { s.call_manager.fail_all_calls(); });
    EXPECT_EQ(events_.events(), (Events{"onLogout|101"}));
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(queue_runs());
}

// The ids of a session are its own: a log-out forgets those taken by id, and a
// new log-in starts from none, whatever the last session left.
TEST_F(LoginTest, ALogOutAndANewLogInForgetTheLastSessionsMessageIds) {
    go_online();
    const auto fill = [](InterfaceLinkD& s) {
        s.config_msg_set = 1;
        s.received_ids.add("a1");
        s.msgid_cache.check_and_add("a1");
        s.last_msgid = 7;
        s.newest_msgid = 9;
        s.cleared_msgid = 5;
    };
    with([&](InterfaceLinkD& s) {
        fill(s);
        s.onLogout(103);  // kicked
        EXPECT_TRUE(s.received_ids.empty());
        EXPECT_EQ(s.msgid_cache.ids(), 0u);
        EXPECT_EQ(s.msgid_cache.entries(), 0u);
        // Left for the next log-in, which is the one that resets them.
        fill(s);
    });
    login("tok-other");
    with([](InterfaceLinkD& s) {
        EXPECT_EQ(s.login_state(), 1);
        EXPECT_TRUE(s.received_ids.empty());
        EXPECT_FALSE(s.msgid_cache.seen("a1"));
        EXPECT_EQ(s.last_msgid, 0u);
        EXPECT_EQ(s.newest_msgid, 0u);
        EXPECT_EQ(s.cleared_msgid, 0u);
        s.config_msg_set = 0;
    });
}

// A log-out call that can no longer be answered (the session logged out
// another way meanwhile) ends at once: the queue runs again, and the host hears
// onLogout once.
TEST_F(LoginTest, LoggingOutEndsAnOpenLogoutCall) {
    for (const bool in_flight : {false, true}) {
        SCOPED_TRACE(in_flight ? "in flight" : "queued");
        events_.clear();
        go_online();
        with([in_flight](InterfaceLinkD& s) {
            s.line_ready = in_flight;
            // A line without a stream: what it would send goes nowhere.
            if (in_flight) s.current_line = std::make_shared<InterfaceLinkD::ConnInfo>();
            s.user_logout();
            EXPECT_EQ(s.call_manager.pending().size() + s.call_manager.in_flight().size(), 1u);
            EXPECT_EQ(s.call_manager.in_flight().size(), in_flight ? 1u : 0u);
        });
        EXPECT_FALSE(queue_runs(std::chrono::milliseconds(100)));
        with([](InterfaceLinkD& s) { s.onLogout(103); });
        EXPECT_TRUE(queue_runs());
        EXPECT_EQ(events_.events(), (Events{"onLogout|103"}));
        with([](InterfaceLinkD& s) {
            EXPECT_TRUE(s.call_manager.pending().empty());
            EXPECT_TRUE(s.call_manager.in_flight().empty());
            EXPECT_EQ(s.login_state(), 0);
        });
    }
}

// Logging out and a failed log-in end the attempt under way: its callbacks no
// longer count, and its line is closed and let go.
TEST_F(LoginTest, LogoutAndAFailedLoginEndTheAttempt) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.stage = "conn";
        const int n = s.attempt_seq;
        EXPECT_TRUE(s.attempt_current(n, "conn"));
        s.onLogout(101);
        EXPECT_FALSE(s.attempt_current(n, "conn"));
        EXPECT_EQ(s.current_line, nullptr);
        EXPECT_FALSE(s.line_ready);
    });
    with([](InterfaceLinkD& s) {
        s.set_login_state(1);
        s.stage = "lbs";
        s.retry_count = s.retry_limit;
        s.line_ready = true;  // as a malformed reply leaves it
        const int n = s.attempt_seq;
        s.onLoginFailed(1002);
        EXPECT_FALSE(s.attempt_current(n, "lbs"));
        EXPECT_FALSE(s.line_ready);
        EXPECT_EQ(s.login_state(), 0);
    });
}

TEST_F(LoginTest, LogoutAnsweredAfterARelogin) {
    go_online();
    with([](InterfaceLinkD& s) {
        s.line_ready = false;
        s.user_logout();
        s.set_line_id("L2");  // a relogin gave a new line meanwhile
        s.last_activity_time = now_ms();  // a live line, not an idle one
        s.call_manager.fail_all_calls();
    });
    EXPECT_TRUE(events_.events().empty());
    EXPECT_EQ(state(), 2);
    EXPECT_NE(ring_text().find(" : info            logouted when relogin\n"), std::string::npos);
    EXPECT_TRUE(queue_runs());
}

TEST_F(LoginTest, NewLoginEndsTheOpenRecordAndFailsQueuedCalls) {
    std::vector<int> codes;
    with([&](InterfaceLinkD& s) {
        s.call_api("queued", Json::Value(Json::objectValue),
                   [&](int code, const std::string&, const Json::Value&) { codes.push_back(code); });
        s.channel_name = "ch";
        s.channel_id = "cid";
        s.last_channel_msg_num = 9;
    });
    login();
    EXPECT_EQ(codes, (std::vector<int>{-2}));
    with([](InterfaceLinkD& s) {
        EXPECT_TRUE(s.channel_name.empty());
        EXPECT_EQ(s.channel_id, "cid");
        EXPECT_EQ(s.last_channel_msg_num, 0u);
    });
}

}  // namespace
