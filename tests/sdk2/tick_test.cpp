// The session tick's steps (idle log-out, the acknowledgement, pending and
// periodic fetches, the channel-message report), the log hand-over and the
// "log_put" result. Each step is driven by one call of the tick on the network
// thread with the session's fields set just before, so no real minutes pass;
// one case lets the session's own timer do it after the test clock moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "build_settings.h"
#include "common/log_ring.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/session.h"
#include "standin/codec.h"

using testing_support::test_ip;

namespace {

using testing_support::on_loop;
using testing_support::wait_until;
using zuvro_sdk::InterfaceLinkD;

// The events a tick may raise: the log-out and the two hand-over values.
class TickEvents : public zuvro_sdk::ICallBack {
public:
    void onLogout(int code) override { add("onLogout|" + std::to_string(code)); }
    void onLoginFailed(int code) override { add("onLoginFailed|" + std::to_string(code)); }
    void onDbg(std::string a, std::string b) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back("onDbg|" + a);
        dbg_.emplace_back(std::move(a), std::move(b));
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::pair<std::string, std::string>> dbg() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dbg_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        dbg_.clear();
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::pair<std::string, std::string>> dbg_;
};

using Events = std::vector<std::string>;

class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        testing_support::clear_ring();
        queue_ = new mynet::TaskQueue();  // queues live for the rest of the process
        session_ = testing_support::new_session_on_loop(&events_, queue_);
        // Reports stay on this test's own address, where nothing answers.
        on_loop([this] { session_->reporter.set_host_for_tests(test_ip(22, 1)); });
    }
    void TearDown() override {
        on_loop([this] {
            rest(*session_);
            testing_support::retire_session(*session_);
        });
    }

    template <typename Fn>
    auto with(Fn fn) -> decltype(fn(std::declval<InterfaceLinkD&>())) {
        return on_loop([this, fn]() { return fn(*session_); });
    }

    // Runs fn(session, now) on the network thread again until the clock stood
    // still from the reading of now to the end of fn, so that a tick inside it
    // saw exactly now and a limit is tested at its very millisecond. fn sets
    // up and clears what it needs each time; the events start empty each time.
    template <typename Fn>
    auto at_one_ms(Fn fn) -> decltype(fn(std::declval<InterfaceLinkD&>(), uint64_t{})) {
        return on_loop([this, fn]() {
            for (int attempt = 0;; ++attempt) {
                events_.clear();
                const uint64_t now = now_ms();
                auto out = fn(*session_, now);
                if (now_ms() == now || attempt == 1000) return out;
            }
        });
    }

    // Logged in on line "L1" with uid 9, the line ready, fresh activity and a
    // fresh fetch: no step has anything to do.
    static void online(InterfaceLinkD& s) {
        s.set_login_state(2);
        s.set_line_id("L1");
        s.server_uid = 9;
        s.line_ready = true;
        s.background = false;
        s.last_activity_time = now_ms();
        s.last_fetch_time = now_ms();
        s.fetch_deadline = 0;
        s.fetch_pending = false;
        s.fetch_running = false;
        s.received_ids.clear();
        s.cleared_msgid = 0;
        s.last_msgid = 0;
    }
    // Logged out again, with no fetch under way, so later ticks do nothing.
    static void rest(InterfaceLinkD& s) {
        s.set_login_state(0);
        s.set_line_id("");
        s.server_uid = 0;
        s.line_ready = false;
        s.fetch_pending = false;
        s.call_manager.fail_all_calls();
    }
    // The fetch calls the tick asked for (queued: the session has no line).
    static size_t fetches(const InterfaceLinkD& s) {
        size_t n = 0;
        for (const auto& call : s.call_manager.pending())
            n += (call->name == "user_getmsg" || call->name == "user_getmsg2");
        return n;
    }

    TickEvents events_;
    mynet::TaskQueue* queue_ = nullptr;
    InterfaceLinkD* session_ = nullptr;
};

// ---- idle log-out -------------------------------------------------------------

TEST_F(TickTest, IdleLineLogsOutAfter185SecondsInTheForegroundAnd905InTheBackground) {
    const struct {
        bool background;
        uint64_t idle_ms;
        bool logs_out;
    } cases[] = {
        // More than the limit, not the limit itself.
        {false, 180000, false}, {false, 185000, false}, {false, 185001, true}, {true, 185001, false},
        {true, 905000, false},  {true, 905001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.background) + " " + std::to_string(c.idle_ms));
        const std::string line = at_one_ms([&](InterfaceLinkD& s, uint64_t now) {
            online(s);
            s.background = c.background;
            s.last_activity_time = now - c.idle_ms;
            s.on_session_tick();
            const std::string id = s.line_id();
            rest(s);
            return id;
        });
        if (c.logs_out) {
            EXPECT_EQ(line, "");
            // A log-out other than the host's own hands the log over.
            EXPECT_EQ(events_.events(), (Events{"onDbg|__report_log__url", "onDbg|__report_log", "onLogout|102"}));
        } else {
            EXPECT_EQ(line, "L1");
            EXPECT_EQ(events_.events(), Events{});
        }
    }
}

TEST_F(TickTest, TheSessionsOwnTickLogsOutOnceTheClockHasMovedPastTheLimit) {
    with([](InterfaceLinkD& s) { online(s); });
    base::clock_shift_for_tests(185001);
    ASSERT_TRUE(wait_until([&] { return !events_.events().empty() && events_.events().back() == "onLogout|102"; }));
    EXPECT_EQ(with([](InterfaceLinkD& s) { return s.login_state(); }), 0);
    // Logged out: the next ticks find no line and do nothing more.
    with([](InterfaceLinkD& s) { s.on_session_tick(); });
    EXPECT_EQ(events_.events().size(), 3u);
}

TEST_F(TickTest, NoIdleLogOutWithoutALine) {
    with([](InterfaceLinkD& s) {
        online(s);
        s.set_line_id("");
        s.last_activity_time = 0;
        s.on_session_tick();
        rest(s);
    });
    EXPECT_EQ(events_.events(), Events{});
}

// ---- fetches ------------------------------------------------------------------

TEST_F(TickTest, PeriodicFetchEvery900SecondsWithTheLineReadyAnd3SecondsWhileItIsRegained) {
    const struct {
        bool ready;
        uint32_t uid;
        bool line;
        uint64_t since_ms;
        size_t fetches;
    } cases[] = {
        // At least the interval: the interval itself is enough.
        {true, 9, true, 899999, 0},  {true, 9, true, 900000, 1},   {true, 9, true, 1000000, 1},
        {false, 9, true, 2999, 0},   {false, 9, true, 3000, 1},    {false, 9, true, 900000, 1},
        {true, 0, true, 900000, 0},  {false, 9, false, 900000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ready) + " " + std::to_string(c.uid) + " " + std::to_string(c.line) + " " +
                     std::to_string(c.since_ms));
        const size_t n = at_one_ms([&](InterfaceLinkD& s, uint64_t now) {
            online(s);
            s.line_ready = c.ready;
            s.server_uid = c.uid;
            if (!c.line) s.set_line_id("");
            s.last_fetch_time = now - c.since_ms;
            s.on_session_tick();
            const size_t asked = fetches(s);
            rest(s);
            return asked;
        });
        EXPECT_EQ(n, c.fetches);
    }
}

TEST_F(TickTest, AcknowledgementFetchOnceTheDeadlineIsReached) {
    constexpr int64_t kUnarmed = INT64_MIN;
    const struct {
        int32_t msg_set;
        bool received;
        uint32_t cleared, last;
        int64_t deadline;  // relative to now; kUnarmed: not armed
        bool ready;
        size_t fetches;
    } cases[] = {
        // Message ids taken by id, acknowledged by "user_getmsg2".
        {1, true, 0, 0, -1, true, 1},
        {1, true, 0, 0, 0, true, 1},  // reached at its very millisecond
        {1, true, 0, 0, 1, true, 0},
        {1, true, 0, 0, 400, true, 0},
        {1, false, 0, 0, -1, true, 0},
        {1, true, 0, 0, kUnarmed, true, 0},
        {1, true, 0, 0, -1, false, 0},
        // Messages taken in order, acknowledged by "user_getmsg".
        {0, false, 3, 4, -1, true, 1},
        {0, false, 3, 4, 0, true, 1},
        {0, false, 3, 4, 1, true, 0},
        {0, false, 4, 4, -1, true, 0},
        {0, false, 3, 4, 400, true, 0},
        {0, false, 3, 4, kUnarmed, true, 0},
        {0, true, 4, 4, -1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.msg_set) + " " + std::to_string(c.received) + " " + std::to_string(c.cleared) +
                     " " + std::to_string(c.last) + " " + std::to_string(c.deadline) + " " + std::to_string(c.ready));
        const size_t n = at_one_ms([&](InterfaceLinkD& s, uint64_t now) {
            online(s);
            s.config_msg_set = c.msg_set;
            if (c.received) s.received_ids.add("m-1");
            s.cleared_msgid = c.cleared;
            s.last_msgid = c.last;
            // Not ready, the line's periodic fetch is 3 s away: not this tick.
            s.line_ready = c.ready;
            s.fetch_deadline = c.deadline == kUnarmed ? 0 : now + c.deadline;
            s.on_session_tick();
            const size_t asked = fetches(s);
            rest(s);
            s.config_msg_set = 0;
            return asked;
        });
        EXPECT_EQ(n, c.fetches);
    }
}

TEST_F(TickTest, APendingFetchStartsLoggedInOrNot) {
    const size_t n = with([](InterfaceLinkD& s) {
        rest(s);
        s.fetch_pending = true;
        s.on_session_tick();
        const size_t asked = fetches(s);
        EXPECT_FALSE(s.fetch_pending);
        rest(s);
        return asked;
    });
    EXPECT_EQ(n, 1u);
}

// ---- the channel-message report ----------------------------------------------

TEST_F(TickTest, ChannelMessageFiguresAreReportedOnceAMinuteAndStartAgainFromZero) {
    // Three sends: two succeeded in 40 and 60 ms, one failed after 10000 ms.
    const auto three_sends = [](InterfaceLinkD& s, uint64_t first_send) {
        s.report_device_id = "dev-A";
        s.chrp_window_start = first_send;
        s.chrp_sends = 3;
        s.chrp_successes = 2;
        s.chrp_success_ms = 100;
        s.chrp_failures = 1;
        s.chrp_failure_ms = 10000;
    };
    // A millisecond short of the minute: nothing yet, the counts stay.
    const bool early = at_one_ms([&](InterfaceLinkD& s, uint64_t now) {
        three_sends(s, now - 59999);
        const size_t before = s.reporter.queued().size();
        s.on_session_tick();
        return s.reporter.queued().size() == before && s.chrp_sends == 3 && s.chrp_window_start == now - 59999;
    });
    EXPECT_TRUE(early);

    // The minute itself is enough.
    with([&](InterfaceLinkD& s) {
        const size_t before = s.reporter.queued().size();
        three_sends(s, now_ms() - 60000);
        const uint64_t t0 = now_ms();
        s.on_session_tick();
        const uint64_t t1 = now_ms();
        ASSERT_EQ(s.reporter.queued().size(), before + 1);
        const Json::Value record = s.reporter.queued().back();
        EXPECT_EQ(record["type"].asString(), "chrp");
        EXPECT_EQ(record["cmd"].asString(), "end");
        EXPECT_TRUE(record["isok"].asBool());
        EXPECT_EQ(record["result"].asString(), "ok");
        EXPECT_EQ(zuvro_sdk::json_write_compact(record["param_start"]),
                  "{\"c\":3,\"cf\":1,\"cs\":2,\"ctf\":10000,\"cts\":50}");
        EXPECT_EQ(zuvro_sdk::json_write_compact(record["param_end"]), "{}");
        const std::string key = record["key"].asString();
        ASSERT_EQ(key.rfind("dev-A", 0), 0u);
        const uint64_t at = std::stoull(key.substr(5));
        EXPECT_GE(at, t0);
        EXPECT_LE(at, t1);
        EXPECT_EQ(s.reporter.open_records(), 0u);
        // Everything starts again from zero, the window from the report.
        EXPECT_EQ(s.chrp_sends, 0);
        EXPECT_EQ(s.chrp_successes, 0);
        EXPECT_EQ(s.chrp_failures, 0);
        EXPECT_EQ(s.chrp_success_ms, 0u);
        EXPECT_EQ(s.chrp_failure_ms, 0u);
        EXPECT_EQ(s.chrp_window_start, at);
        s.on_session_tick();
        EXPECT_EQ(s.reporter.queued().size(), before + 1);
    });
    // At its very millisecond too (a retry may have reported more than once).
    const bool on_time = at_one_ms([&](InterfaceLinkD& s, uint64_t now) {
        three_sends(s, now - 60000);
        const size_t before = s.reporter.queued().size();
        s.on_session_tick();
        return s.reporter.queued().size() == before + 1 && s.chrp_sends == 0 && s.chrp_window_start == now;
    });
    EXPECT_TRUE(on_time);
}

TEST_F(TickTest, NoChannelMessageNoChannelReportAndTheWindowStays) {
    with([](InterfaceLinkD& s) {
        const size_t before = s.reporter.queued().size();
        s.chrp_window_start = 0;  // long ago
        s.on_session_tick();
        EXPECT_EQ(s.reporter.queued().size(), before);
        EXPECT_EQ(s.chrp_window_start, 0u);
        // A failure alone counts.
        s.chrp_failures = 1;
        s.on_session_tick();
        ASSERT_EQ(s.reporter.queued().size(), before + 1);
        EXPECT_EQ(zuvro_sdk::json_write_compact(s.reporter.queued().back()["param_start"]),
                  "{\"c\":0,\"cf\":1,\"cs\":0,\"ctf\":0,\"cts\":0}");
    });
}

// ---- the log hand-over and "log_put" -------------------------------------------

TEST_F(TickTest, TheHandOverGivesTheUrlThenTheCompressedLogAndTrimsNothing) {
    with([](InterfaceLinkD& s) {
        s.app_id = "my app&x=1/#";
        log_write(LOG_NORMAL, LOG_MODULE, "a line to hand over");
        s.upload_log();
        s.upload_log();
    });
    const auto dbg = events_.dbg();
    ASSERT_EQ(dbg.size(), 4u);
    const std::string url = std::string("https://") + ZUVRO_LOG_UPLOAD_HOST + "/upload?appid=my%20app%26x%3D1%2F%23";
    for (size_t i = 0; i < 4; i += 2) {
        EXPECT_EQ(dbg[i].first, "__report_log__url");
        EXPECT_EQ(dbg[i].second, url);
        EXPECT_EQ(dbg[i + 1].first, "__report_log");
        std::string dump;
        ASSERT_TRUE(standin::zlib_inflate(dbg[i + 1].second, dump));
        EXPECT_NE(dump.find(" a line to hand over\n"), std::string::npos);
    }
    // Not trimmed: the second hand-over carries the same lines again.
    std::string first, second;
    ASSERT_TRUE(standin::zlib_inflate(dbg[1].second, first));
    ASSERT_TRUE(standin::zlib_inflate(dbg[3].second, second));
    EXPECT_EQ(second.substr(0, first.size()), first);
    EXPECT_NE(testing_support::ring_text().find(" a line to hand over\n"), std::string::npos);
}

TEST_F(TickTest, EveryLogOutButTheHostsOwnAndEveryFailedLogInHandTheLogOver) {
    const Events handed{"onDbg|__report_log__url", "onDbg|__report_log"};
    for (const int code : {100, 101, 102, 103, 105}) {
        SCOPED_TRACE(code);
        events_.clear();
        with([code](InterfaceLinkD& s) {
            online(s);
            s.onLogout(code);
            rest(s);
        });
        Events expected = code == 101 ? Events{} : handed;
        expected.push_back("onLogout|" + std::to_string(code));
        EXPECT_EQ(events_.events(), expected);
    }
    // A log-in that fails for good hands it over before its event.
    for (const int code : {201, 204, 207, 1004}) {
        SCOPED_TRACE(code);
        events_.clear();
        with([code](InterfaceLinkD& s) {
            s.set_login_state(1);
            s.retry_limit = 0;  // no retry left
            s.onLoginFailed(code);
            rest(s);
        });
        Events expected = handed;
        expected.push_back("onLoginFailed|" + std::to_string(code));
        EXPECT_EQ(events_.events(), expected);
    }
}

TEST_F(TickTest, TheHandOverFollowsTheUploadPercentage) {
    // "lbss" sets it to 0: never.
    with([](InterfaceLinkD& s) {
        s.user_dbg("lbss", test_ip(22, 2));
        for (int i = 0; i < 20; ++i) s.upload_log();
    });
    EXPECT_TRUE(events_.dbg().empty());
    // "lbs_100" sets it to 5: a few in a hundred at most.
    const size_t handed = with([this](InterfaceLinkD& s) {
        s.user_dbg("lbs_100", "");
        EXPECT_EQ(s.log_upload_percent, 5);
        for (int i = 0; i < 400; ++i) s.upload_log();
        return events_.dbg().size() / 2;
    });
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, 60u);
    // 100 (the default): every time, as the test above shows.
}

TEST_F(TickTest, ASuccessfulLogPutTrimsTheRingUpToTheLastLineItCarried) {
    const struct {
        int code;
        bool trims;
    } cases[] = {{-1, false}, {-2, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        with([&](InterfaceLinkD& s) {
            for (int i = 0; i < 5; ++i) log_write(LOG_NORMAL, LOG_MODULE, "line %d", i);
            uint32_t last = 0;
            const std::string dump = log_ring_dump(last);
            const std::string first_before = dump.substr(0, dump.find(' '));
            log_write(LOG_NORMAL, LOG_MODULE, "a line after the dump");
            s.on_log_put_result(last, c.code, "why", Json::Value());
            const std::string now_text = testing_support::ring_text();
            const std::string first_now = now_text.substr(0, now_text.find(' '));
            if (c.trims) {
                EXPECT_EQ(first_now, std::to_string(last));
                EXPECT_NE(now_text.find(" a line after the dump\n"), std::string::npos);
            } else {
                EXPECT_EQ(first_now, first_before);
            }
        });
    }
}

}  // namespace
