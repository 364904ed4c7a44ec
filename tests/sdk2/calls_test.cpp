#include "common/test_net.h"
#include "sdk2/zuvrosdk/calls.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "common/log_capture.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "mynetlib/tcp_client.h"
#include "mynetlib/tcp_stream.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/session.h"
#include "standin/service.h"

using testing_support::test_ip;
using testing_support::clear_ring;
using testing_support::on_loop;
using testing_support::ring_text;
using testing_support::wait_until;
using namespace zuvro_sdk;

namespace {

// The captured lines (level 1 included: the ring keeps level 2 and above only)
// that contain part, each without its leading time.
std::vector<std::string> lines_with(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : testing_support::lines_with(part)) {
        const std::string::size_type colon = line.find(" : ");
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
    }
    return out;
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(json_parse(text, v)) << text;
    return v;
}

struct Outcome {
    int id;
    int code;
    std::string reason;
    Json::Value result;
};

// Records the events that matter here, in order with the handlers' results.
class RecordingCallback : public ICallBack {
public:
    explicit RecordingCallback(std::vector<std::string>* order) : order_(order) {}
    void onLogout(int ecode) override { order_->push_back("onLogout " + std::to_string(ecode)); }

private:
    std::vector<std::string>* order_;
};

// A session made and destroyed on the network thread, as the API object does.
// Its sent call requests are captured as texts; the line is one made by hand
// without a stream, so nothing goes to a socket.
class CallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A test sees only its own lines, captured and in the ring.
        testing_support::capture_logs();
        clear_ring();
        session_ = testing_support::new_session_on_loop(&callback_);
        on_loop([this] {
            session_->call_manager.set_send_hook_for_tests([this](const std::string& text) { sent_.push_back(text); });
        });
    }
    void TearDown() override {
        testing_support::delete_session_on_loop(session_);
        testing_support::stop_capturing_logs();
    }

    // Network thread.
    CallManager& calls() { return session_->call_manager; }
    void line_ready() {
        session_->current_line = std::make_shared<InterfaceLinkD::ConnInfo>();
        session_->line_ready = true;
    }
    // A call whose handler records its outcome under its id.
    int call(const std::string& name, const Json::Value& params = Json::Value(Json::objectValue)) {
        return session_->call_api(name, params, handler_for(session_->call_id_counter + 1));
    }
    // A fresh session, for tables of cases.
    void restart() {
        TearDown();
        order_.clear();
        sent_.clear();
        outcomes_.clear();
        SetUp();
    }
    CallHandler handler_for(int id) {
        return [this, id](int code, const std::string& reason, const Json::Value& result) {
            outcomes_.push_back({id, code, reason, result});
            order_.push_back("handler " + std::to_string(id) + " " + std::to_string(code) + " " + reason);
        };
    }
    void reply(int id, const std::string& json) { calls().on_call_ret(id, json, "127.0.0.1"); }
    std::vector<int> sent_ids() const {
        std::vector<int> ids;
        for (const std::string& text : sent_) {
            // "call <name> <id> 0 <json>"
            const auto a = text.find(' ', 5);
            ids.push_back(std::stoi(text.substr(a + 1)));
        }
        return ids;
    }
    size_t outcome_count() {
        return on_loop([this] { return outcomes_.size(); });
    }

    std::vector<std::string> order_;
    RecordingCallback callback_{&order_};
    InterfaceLinkD* session_ = nullptr;
    std::vector<std::string> sent_;
    std::vector<Outcome> outcomes_;
};

TEST_F(CallsTest, IdsCountFromOneAndTheRequestHasFiveFields) {
    on_loop([&] {
        line_ready();
        Json::Value params(Json::objectValue);
        params["line"] = "L-7";
        params["b"] = 2;
        params["a"] = "x";
        EXPECT_EQ(session_->call_api("user_logout", params, nullptr), 1);
        EXPECT_EQ(session_->call_api("channel_join", Json::Value(Json::objectValue), nullptr), 2);
        ASSERT_EQ(sent_.size(), 2u);
        // Members in ascending order of their names, no blanks, no line feed.
        EXPECT_EQ(sent_[0], R"(call user_logout 1 0 {"a":"x","b":2,"line":"L-7"})");
        EXPECT_EQ(sent_[1], "call channel_join 2 0 {}");
        EXPECT_EQ(calls().in_flight_count(), 2);
        EXPECT_EQ(calls().in_flight().front()->state, ApiCall::kSent);
    });
    EXPECT_EQ(lines_with("call_api"),
              (std::vector<std::string>{"call_api 0 1 user_logout 0", "call_api 0 2 channel_join 0"}));
    EXPECT_EQ(lines_with("tcp_call 1"),
              (std::vector<std::string>{R"(tcp_call 1 user_logout {"a":"x","b":2,"line":"L-7"})"}));
    // Traces of calls are detail lines: not kept in the ring.
    EXPECT_EQ(ring_text().find("call_api"), std::string::npos);
}

TEST_F(CallsTest, LongArgumentsAreCutInTheTraceOnly) {
    on_loop([&] {
        line_ready();
        Json::Value params(Json::objectValue);
        params["msg"] = std::string(300, 'm');
        call("user_sendmsg", params);
    });
    const std::vector<std::string> trace = lines_with("tcp_call 1 ");
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], "tcp_call 1 user_sendmsg " + (R"({"msg":")" + std::string(300, 'm')).substr(0, 100));
    on_loop([&] {
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0], "call user_sendmsg 1 0 {\"msg\":\"" + std::string(300, 'm') + "\"}");
    });
}

TEST_F(CallsTest, CallsWaitForAReadyLineAndGoOutInOrder) {
    on_loop([&] {
        call("a");
        call("b");
        // Ready flag without a line still holds them back, and so does a line
        // that is not ready.
        session_->line_ready = true;
        call("c");
        session_->line_ready = false;
        session_->current_line = std::make_shared<InterfaceLinkD::ConnInfo>();
        calls().pump();
        EXPECT_TRUE(sent_.empty());
        EXPECT_EQ(calls().pending().size(), 3u);
        EXPECT_EQ(calls().pending().front()->state, ApiCall::kQueued);
        EXPECT_EQ(calls().in_flight_count(), 0);

        session_->line_ready = true;
        calls().pump();
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2, 3}));
        EXPECT_TRUE(calls().pending().empty());
        EXPECT_EQ(calls().in_flight_count(), 3);
        // A call made now goes out at once, behind them.
        call("d");
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2, 3, 4}));
    });
}

TEST_F(CallsTest, ConcurrencyLimit) {
    const struct {
        int limit;
        int calls;
        size_t sent_at_once;
    } cases[] = {{60, 61, 60}, {2, 4, 2}, {0, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        restart();
        on_loop([&] {
            line_ready();
            session_->config_call_concurrent = c.limit;
            for (int i = 0; i < c.calls; ++i) call("n");
            EXPECT_EQ(sent_.size(), c.sent_at_once);
            EXPECT_EQ(calls().in_flight_count(), static_cast<int>(c.sent_at_once));
            EXPECT_EQ(calls().pending().size(), static_cast<size_t>(c.calls) - c.sent_at_once);
            if (c.limit == 0) {
                calls().pump();
                EXPECT_TRUE(sent_.empty());
                return;
            }
            // Ending one in flight lets the next queued one go.
            reply(2, R"({"result":"ok"})");
            ASSERT_EQ(sent_.size(), c.sent_at_once + 1);
            EXPECT_EQ(sent_ids().back(), static_cast<int>(c.sent_at_once) + 1);
            EXPECT_EQ(calls().in_flight_count(), static_cast<int>(c.sent_at_once));
        });
    }
}

TEST_F(CallsTest, RepliesEndTheirCallsByIdWithCodeAndReason) {
    const struct {
        std::string json;
        int code;
        std::string reason;
    } cases[] = {
        {R"({"result":"ok"})", 0, ""},
        {R"({"result":"ok","msgid":"m-1","reason":"ignored"})", 0, ""},
        {R"({"result":"failed","reason":"busy"})", -1, "busy"},
        {R"({"result":"unknown","reason":"nope"})", -2, "nope"},
        {R"({"result":"failed"})", -2, "wrong response json : 3"},
        {R"({"result":"unknown"})", -2, "wrong response json : 3"},
        {R"({"result":"failed","reason":5})", -2, "wrong response json : 3"},
        {R"({"result":"maybe"})", -2, "wrong response json : 2"},
        {R"({"result":"OK"})", -2, "wrong response json : 2"},
        {R"({"reason":"busy"})", -2, "wrong response json : 1"},
        {R"({"result":1})", -2, "wrong response json : 1"},
        {R"(["result","ok"])", -2, "wrong response json : 1"},
        {"not json", -2, "wrong response json : 1"},
        {"", -2, "wrong response json : 1"},
        {R"({"result":"ok")", -2, "wrong response json : 1"},
    };
    const int n = static_cast<int>(std::size(cases));
    on_loop([&] {
        line_ready();
        for (int i = 0; i < n; ++i) call("q");
        // Answered last to first: each reply finds its own call.
        for (int i = n - 1; i >= 0; --i) reply(i + 1, cases[i].json);
        ASSERT_EQ(outcomes_.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const Outcome& o = outcomes_[n - 1 - i];
            SCOPED_TRACE(cases[i].json);
            EXPECT_EQ(o.id, i + 1);
            EXPECT_EQ(o.code, cases[i].code);
            EXPECT_EQ(o.reason, cases[i].reason);
        }
        EXPECT_EQ(calls().in_flight_count(), 0);
        EXPECT_TRUE(calls().in_flight().empty());
    });
    // The handler gets the parsed reply; no JSON gives a null result.
    on_loop([&] {
        const Outcome& with_msgid = outcomes_[n - 2];
        EXPECT_EQ(json_write_compact(with_msgid.result), R"({"msgid":"m-1","reason":"ignored","result":"ok"})");
        EXPECT_TRUE(outcomes_[2].result.isNull());  // "not json"
        EXPECT_TRUE(outcomes_[3].result.isArray());
    });
    // Every ending is traced at level 1; failures also at level 2.
    EXPECT_EQ(lines_with("call_ret 3 ").front(), R"(call_ret 3 -1 busy {"reason":"busy","result":"failed"} )");
    EXPECT_EQ(lines_with("call_ret 13 "),
              (std::vector<std::string>{"call_ret 13 -2 wrong response json : 1 null ",
                                        "call_ret 13 -2 wrong response json : 1 null "}));
    EXPECT_EQ(lines_with("call_ret 1 ").size(), 1u);
    const std::string kept = ring_text();
    EXPECT_NE(kept.find("call_ret 3 -1 busy"), std::string::npos);
    EXPECT_EQ(kept.find("call_ret 1 0"), std::string::npos);
}

TEST_F(CallsTest, ASecondReplyWithTheSameIdFindsNoCall) {
    on_loop([&] {
        line_ready();
        call("q");
        reply(1, R"({"result":"ok"})");
        reply(1, R"({"result":"failed","reason":"kick"})");
        reply(99, R"({"result":"ok"})");
        ASSERT_EQ(outcomes_.size(), 1u);
        EXPECT_EQ(outcomes_[0].code, 0);
    });
    const std::string kept = ring_text();
    EXPECT_NE(kept.find("res : can't find call 1 \n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("res : can't find call 99 \n"), std::string::npos);
    EXPECT_TRUE(on_loop([&] { return order_; }) == (std::vector<std::string>{"handler 1 0 "}));
}

TEST_F(CallsTest, QueuedCallsAreNotFoundByReplies) {
    on_loop([&] {
        call("q");  // no line: stays queued
        EXPECT_EQ(calls().find_call(1), nullptr);
        reply(1, R"({"result":"ok"})");
        EXPECT_TRUE(outcomes_.empty());
        EXPECT_EQ(calls().pending().size(), 1u);
    });
}

// The session tick fails calls once they are older than the time-out, counted
// from queuing whether they were sent or not.
TEST_F(CallsTest, TimeOutsCountFromQueuing) {
    on_loop([&] {
        call("early");  // queued, no line yet
    });
    base::clock_shift_for_tests(9000);
    on_loop([&] {
        line_ready();
        calls().pump();
        EXPECT_EQ(sent_ids(), (std::vector<int>{1}));
        call("late");
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2}));
    });
    base::clock_shift_for_tests(1500);  // 10500 ms after the first call, 1500 after the second
    ASSERT_TRUE(wait_until([&] { return outcome_count() == 1; }));
    on_loop([&] {
        EXPECT_EQ(outcomes_[0].id, 1);
        EXPECT_EQ(outcomes_[0].code, -2);
        EXPECT_EQ(outcomes_[0].reason, "time out");
        EXPECT_TRUE(outcomes_[0].result.isNull());
        EXPECT_EQ(calls().in_flight_count(), 1);
    });
    EXPECT_EQ(lines_with("call_ret 1 ").size(), 2u);  // level 1 and level 2
    // A late reply of the failed call is dropped.
    on_loop([&] { reply(1, R"({"result":"ok"})"); });
    EXPECT_NE(ring_text().find("res : can't find call 1 "), std::string::npos);
    EXPECT_EQ(outcome_count(), 1u);
}

TEST_F(CallsTest, AQueuedCallTimesOutBeforeItIsSent) {
    on_loop([&] {
        call("a");
        call("b");
    });
    base::clock_shift_for_tests(10001);
    ASSERT_TRUE(wait_until([&] { return outcome_count() == 2; }));
    on_loop([&] {
        EXPECT_EQ(outcomes_[0].id, 1);
        EXPECT_EQ(outcomes_[1].id, 2);
        EXPECT_EQ(outcomes_[1].reason, "time out");
        EXPECT_TRUE(calls().pending().empty());
        line_ready();
        calls().pump();
        EXPECT_TRUE(sent_.empty());
    });
}

TEST_F(CallsTest, AnOutdatedQueuedCallIsFailedNotSentWhenTheLineBecomesReady) {
    on_loop([&] {
        call("old");
        // Time-outs are met by the pump too, not only by the tick.
        base::clock_shift_for_tests(10001);
        call("young");
        line_ready();
        calls().pump();
        EXPECT_EQ(sent_ids(), (std::vector<int>{2}));
        ASSERT_EQ(outcomes_.size(), 1u);
        EXPECT_EQ(outcomes_[0].id, 1);
    });
}

TEST_F(CallsTest, CallModeOneUsesTheConfiguredTimeOut) {
    on_loop([&] {
        session_->config_call_mode = 1;
        session_->config_call_timeout = 30000;
        line_ready();
        call("q");
    });
    base::clock_shift_for_tests(20000);
    on_loop([&] { calls().expire_calls(); });
    EXPECT_EQ(outcome_count(), 0u);
    base::clock_shift_for_tests(10001);
    ASSERT_TRUE(wait_until([&] { return outcome_count() == 1; }));
    on_loop([&] { EXPECT_EQ(outcomes_[0].reason, "time out"); });
}

TEST_F(CallsTest, FailAllCallsEndsTheQueuedOnesOnly) {
    on_loop([&] {
        line_ready();
        session_->config_call_concurrent = 2;
        for (int i = 0; i < 4; ++i) call("q");
        calls().fail_all_calls();
        EXPECT_EQ(order_, (std::vector<std::string>{"handler 3 -2 time out", "handler 4 -2 time out"}));
        EXPECT_TRUE(calls().pending().empty());
        EXPECT_EQ(calls().in_flight().size(), 2u);
        EXPECT_EQ(calls().in_flight_count(), 2);
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2}));
    });
}

TEST_F(CallsTest, FailAllOnLogoutEndsTheSentThenTheQueuedOnes) {
    on_loop([&] {
        line_ready();
        session_->config_call_concurrent = 2;
        for (int i = 0; i < 4; ++i) call("q");
        calls().fail_all_on_logout();
        // Freed slots do not send the queued calls first: they fail too.
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2}));
        EXPECT_EQ(order_, (std::vector<std::string>{"handler 1 -2 time out", "handler 2 -2 time out",
                                                    "handler 3 -2 time out", "handler 4 -2 time out"}));
        EXPECT_TRUE(calls().pending().empty());
        EXPECT_TRUE(calls().in_flight().empty());
        EXPECT_EQ(calls().in_flight_count(), 0);
    });
}

TEST_F(CallsTest, ResendAllSendsTheCallsInFlightAgainInOrder) {
    on_loop([&] {
        line_ready();
        session_->config_call_concurrent = 2;
        call("a");
        call("b");
        call("c");
        const std::vector<std::string> first = sent_;
        sent_.clear();
        calls().resend_all();
        EXPECT_EQ(sent_, first);
        EXPECT_EQ(calls().in_flight_count(), 2);
        EXPECT_EQ(calls().pending().size(), 1u);
        for (const auto& c : calls().in_flight()) EXPECT_EQ(c->state, ApiCall::kSent);
        // Still answered once each.
        reply(1, R"({"result":"ok"})");
        reply(1, R"({"result":"ok"})");
        EXPECT_EQ(outcomes_.size(), 1u);
    });
}

TEST_F(CallsTest, ACallMadeByAHandlerIsQueuedAndSentAfterItReturns) {
    on_loop([&] {
        line_ready();
        session_->config_call_concurrent = 1;
        call("first");
        call("second");  // waits for the slot
        calls().in_flight().front()->handler = [this](int, const std::string&, const Json::Value&) {
            EXPECT_TRUE(calls().busy());
            const int id = session_->call_api("from_handler", Json::Value(Json::objectValue), handler_for(3));
            EXPECT_EQ(id, 3);
            // Nothing goes out while the first call is being ended.
            EXPECT_EQ(sent_ids(), (std::vector<int>{1}));
            EXPECT_EQ(calls().pending().size(), 2u);
            order_.push_back("handler 1");
        };
        reply(1, R"({"result":"ok"})");
        EXPECT_FALSE(calls().busy());
        // The freed slot goes to the older queued call; the new one follows.
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2}));
        reply(2, R"({"result":"ok"})");
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2, 3}));
        reply(3, R"({"result":"ok"})");
        EXPECT_EQ(order_, (std::vector<std::string>{"handler 1", "handler 2 0 ", "handler 3 0 "}));
    });
}

TEST_F(CallsTest, TimedOutHandlersThatMakeCallsAreServedAfterTheBatch) {
    on_loop([&] {
        line_ready();
        for (int i = 0; i < 3; ++i) {
            call("old");
        }
        for (const auto& c : calls().in_flight()) {
            c->handler = [this](int code, const std::string&, const Json::Value&) {
                EXPECT_EQ(code, -2);
                session_->call_api("retry", Json::Value(Json::objectValue), handler_for(0));
            };
        }
    });
    base::clock_shift_for_tests(10001);
    ASSERT_TRUE(wait_until([&] { return on_loop([&] { return sent_.size(); }) == 6u; }));
    on_loop([&] {
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(calls().in_flight_count(), 3);
    });
}

TEST_F(CallsTest, FailedCallsWithSessionEndingReasonsLogOutAfterTheHandler) {
    const struct {
        std::string json;
        int logout;  // 0: none
    } cases[] = {
        {R"({"result":"failed","reason":"kick"})", 103},
        {R"({"result":"failed","reason":"TokenErrorExpired"})", 105},
        {R"({"result":"failed","reason":"wrong line"})", 100},
        {R"({"result":"failed","reason":"TokenError"})", 0},
        {R"({"result":"unknown","reason":"kick"})", 0},
        {R"({"result":"ok","reason":"kick"})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        restart();
        const std::vector<std::string> order = on_loop([&] {
            line_ready();
            session_->set_line_id("L-1");
            session_->last_activity_time = now_ms();  // a live line, not an idle one
            session_->set_login_state(2);
            call("q");
            reply(1, c.json);
            return order_;
        });
        ASSERT_GE(order.size(), 1u);
        EXPECT_EQ(order[0].rfind("handler 1 ", 0), 0u);
        if (c.logout != 0) {
            EXPECT_EQ(order, (std::vector<std::string>{order[0], "onLogout " + std::to_string(c.logout)}));
        } else {
            EXPECT_EQ(order.size(), 1u);
        }
    }
}

TEST_F(CallsTest, InCallModeOneAKickFailsTheOtherCallsToo) {
    const std::vector<std::string> order = on_loop([&] {
        session_->config_call_mode = 1;
        line_ready();
        session_->set_line_id("L-1");
        session_->last_activity_time = now_ms();  // a live line, not an idle one
        session_->set_login_state(2);
        call("a");
        call("b");
        session_->config_call_concurrent = 2;
        call("c");  // queued behind the two in flight
        reply(1, R"({"result":"failed","reason":"kick"})");
        EXPECT_TRUE(calls().pending().empty());
        EXPECT_TRUE(calls().in_flight().empty());
        EXPECT_EQ(calls().in_flight_count(), 0);
        EXPECT_FALSE(calls().busy());
        return order_;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"handler 1 -1 kick", "handler 2 -2 time out", "handler 3 -2 time out",
                                               "onLogout 103"}));
    on_loop([&] { EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2})); });
}

TEST_F(CallsTest, ReportedCallsCarryARecordUntilTheyEnd) {
    on_loop([&] {
        line_ready();
        call("user_sendmsg");
        call("user_ext_call");
        call("channel_join");
        std::vector<bool> has_record;
        for (const auto& c : calls().in_flight()) has_record.push_back(c->report != nullptr);
        EXPECT_EQ(has_record, (std::vector<bool>{true, true, false}));
        const std::shared_ptr<ApiCall> sendmsg = calls().find_call(1);
        reply(1, R"({"result":"ok","msgid":"m-9"})");
        EXPECT_EQ(sendmsg->report, nullptr);
        EXPECT_EQ(sendmsg->state, ApiCall::kEnded);
    });
}

TEST(CallReportEnd, ResultAndParametersByOutcome) {
    const struct {
        std::string name;
        std::string response;
        int way;
        int code;
        std::string reason;
        bool ok;
        std::string result;
        std::string params;
    } cases[] = {
        {"user_sendmsg", R"({"result":"ok","msgid":"m-1"})", 2, 0, "", true, "success",
         R"({"callip":"10.0.0.1","msgid":"m-1","way":2})"},
        {"user_sendmsg", R"({"result":"ok","msgid":7})", 2, 0, "", true, "success",
         R"({"callip":"10.0.0.1","way":2})"},
        {"user_ext_call", R"({"result":"ok","msgid":"m-1"})", 2, 0, "", true, "success",
         R"({"callip":"10.0.0.1","way":2})"},
        {"user_sendmsg", "", 0, -2, "time out", false, "timeout", R"({"callip":"","error":"time out","way":0})"},
        {"user_sendmsg", R"({"result":"unknown","reason":"x"})", 2, -2, "x", false, "timeout",
         R"({"callip":"10.0.0.1","error":"x","way":2})"},
        {"user_ext_call", R"({"result":"failed","reason":"busy"})", 2, -1, "busy", false, "failed",
         R"({"callip":"10.0.0.1","error":"busy","way":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.response);
        ApiCall call;
        call.name = c.name;
        if (!c.response.empty()) call.response = parse(c.response);
        const CallReportEnd end =
            call_report_end(call, c.way, c.way == 0 ? "" : "10.0.0.1", c.code, c.reason);
        EXPECT_EQ(end.ok, c.ok);
        EXPECT_EQ(end.result, c.result);
        EXPECT_EQ(json_write_compact(end.params), c.params);
    }
}

// Arguments whose request compression refuses (it takes at most 953134 bytes).
Json::Value too_large_params() {
    Json::Value params(Json::objectValue);
    params["msg"] = std::string(960000, 'm');
    return params;
}

TEST_F(CallsTest, ACallTooLargeToFrameFailsAtOnceAndTheNextCallsGoOut) {
    on_loop([&] {
        line_ready();
        session_->current_line->line_flags = 1;  // bodies compressed, as once logged in
        call("small");
        // Its handler queues another call: served in order after it returns.
        const int big = session_->call_api("big", too_large_params(),
                                           [this](int code, const std::string& reason, const Json::Value& result) {
                                               outcomes_.push_back({2, code, reason, result});
                                               order_.push_back("handler 2 " + std::to_string(code) + " " + reason);
                                               call("from_handler");
                                           });
        EXPECT_EQ(big, 2);
        // Ended before call_api returned: no packet, no wait for a time-out.
        ASSERT_EQ(outcomes_.size(), 1u);
        EXPECT_EQ(outcomes_[0].id, 2);
        EXPECT_EQ(outcomes_[0].code, -1);
        EXPECT_EQ(outcomes_[0].reason, "request too large");
        EXPECT_TRUE(outcomes_[0].result.isNull());
        call("after");
        call("big_again", too_large_params());
        call("last");
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 3, 4, 6}));
        EXPECT_EQ(order_, (std::vector<std::string>{"handler 2 -1 request too large",
                                                    "handler 5 -1 request too large"}));
        EXPECT_EQ(calls().in_flight_count(), 4);
        EXPECT_EQ(calls().in_flight().size(), 4u);
        EXPECT_TRUE(calls().pending().empty());
        // Nothing of them is left to answer.
        EXPECT_EQ(calls().find_call(2), nullptr);
        reply(2, R"({"result":"ok"})");
        EXPECT_EQ(outcomes_.size(), 2u);
    });
    EXPECT_EQ(lines_with("send refused : packet too large").size(), 2u);
    EXPECT_EQ(lines_with("call_ret 2 -1 request too large").size(), 2u);  // level 1 and level 2
}

TEST_F(CallsTest, ACallInFlightThatTheNewLineCannotFrameFailsOnResend) {
    on_loop([&] {
        line_ready();  // plain bodies: the 960 KB request frames
        call("a");
        call("big", too_large_params());
        call("c");
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 2, 3}));
        sent_.clear();
        // The relogged line compresses, and compression refuses it.
        session_->current_line->line_flags = 1;
        calls().resend_all();
        EXPECT_EQ(sent_ids(), (std::vector<int>{1, 3}));
        EXPECT_EQ(order_, (std::vector<std::string>{"handler 2 -1 request too large"}));
        EXPECT_EQ(calls().in_flight_count(), 2);
        EXPECT_EQ(calls().in_flight().size(), 2u);
    });
}

TEST_F(CallsTest, TensOfThousandsInFlightAreMatchedByIdInAnyOrderAndTimeOutInQueuingOrder) {
    constexpr int kCalls = 30000;
    on_loop([&] {
        line_ready();
        session_->config_call_concurrent = 2147483647;
        for (int i = 0; i < kCalls; ++i) call("n");
        EXPECT_EQ(calls().in_flight_count(), kCalls);
        // Every third answered, newest first; each reply ends its own call.
        for (int id = kCalls; id >= 1; --id) {
            if (id % 3 == 0) reply(id, R"({"result":"failed","reason":"r)" + std::to_string(id) + "\"}");
        }
        ASSERT_EQ(outcomes_.size(), static_cast<size_t>(kCalls / 3));
        for (size_t k = 0; k < outcomes_.size(); ++k) {
            const int id = kCalls - 3 * static_cast<int>(k);
            EXPECT_EQ(outcomes_[k].id, id);
            EXPECT_EQ(outcomes_[k].reason, "r" + std::to_string(id));
        }
        EXPECT_EQ(calls().in_flight_count(), kCalls - kCalls / 3);
        EXPECT_EQ(calls().find_call(3), nullptr);
        ASSERT_NE(calls().find_call(2), nullptr);
        EXPECT_EQ(calls().find_call(2)->id, 2);
        // The list kept the order of sending.
        int previous = 0;
        for (const auto& c : calls().in_flight()) {
            EXPECT_GT(c->id, previous);
            previous = c->id;
        }
        outcomes_.clear();
    });
    base::clock_shift_for_tests(10001);
    ASSERT_TRUE(wait_until([&] { return outcome_count() == static_cast<size_t>(kCalls - kCalls / 3); }));
    on_loop([&] {
        int previous = 0;
        for (const Outcome& o : outcomes_) {
            EXPECT_GT(o.id, previous);
            EXPECT_NE(o.id % 3, 0);
            EXPECT_EQ(o.reason, "time out");
            previous = o.id;
        }
        EXPECT_TRUE(calls().in_flight().empty());
        EXPECT_EQ(calls().in_flight_count(), 0);
    });
}

TEST_F(CallsTest, RemoveCallTakesTheFirstWithThatIdOnly) {
    CallManager::CallList list;
    for (int id : {1, 2, 2, 3}) {
        auto c = std::make_shared<ApiCall>();
        c->id = id;
        c->name = "n" + std::to_string(list.size());
        list.push_back(c);
    }
    CallManager::remove_call(list, 2);
    CallManager::remove_call(list, 7);
    std::vector<std::string> left;
    for (const auto& c : list) left.push_back(c->name);
    EXPECT_EQ(left, (std::vector<std::string>{"n0", "n2", "n3"}));
}

// Over a real loopback connection: the call request goes out as one packet of
// the line, plain (flag byte 0x80) while the line flags are 0.
TEST(CallsOnTheWire, TheRequestIsOneLinePacket) {
    base::log_set_console_off(true);
    standin::Service service;
    standin::Options options;
    options.addr = test_ip(26, 9);
    options.line_ports = {0};
    ASSERT_TRUE(service.start(options)) << service.last_error();
    const standin::Endpoint server = service.line_servers().at(0);

    ICallBack builtin;
    auto* session = testing_support::new_session_on_loop(&builtin);
    std::shared_ptr<mynet::NetworkTcpClient> client;
    on_loop([&] {
        client = std::make_shared<mynet::NetworkTcpClient>(server.host, server.port, 5000);
        client->set_on_connected([session](mynet::NetworkTcpClient*, mynet::NetworkTcpStream* stream) {
            auto line = std::make_shared<InterfaceLinkD::ConnInfo>();
            line->stream = stream;
            line->session = session;
            session->current_line = line;
            session->line_ready = true;
            session->call_manager.pump();
        });
        Json::Value params(Json::objectValue);
        params["line"] = "L-3";
        session->call_api("user_logout", params, nullptr);  // queued until the line is up
        client->connect();
    });
    ASSERT_TRUE(service.wait_for_connections(1));
    const int id = service.current_connection();
    ASSERT_TRUE(service.wait_for_texts(id, 1));
    const standin::ConnectionRecord record = service.connection(id);
    const std::string text = R"(call user_logout 1 0 {"line":"L-3"})";
    ASSERT_EQ(record.texts.size(), 1u);
    EXPECT_EQ(record.texts[0], text);
    ASSERT_EQ(record.packets.size(), 1u);
    const std::string header{'\x80', '\x00', '\x00', static_cast<char>(text.size() + 4)};
    EXPECT_EQ(record.packets[0].raw, header + text);

    on_loop([&] {
        session->current_line->close();
        delete session;
        client.reset();  // released on the network thread, where it lives
    });
    service.stop();
}

}  // namespace
