// A session on the network thread for the tests of user operations, without a
// network: in state 0 an operation meets its state check; in states 1 to 3
// without a line its call stays queued, where the test reads its request and
// ends it with any reply, failure or time-out. Every event is recorded as one
// text, name and arguments separated by "|", in the order raised.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/task_queue.h"
#include "common/log_capture.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/session.h"

namespace op_support {

class EventLog : public zuvro_sdk::ICallBack {
public:
    void onLogout(int e) override { add("onLogout", {n(e)}); }
    void onChannelJoined(std::string c) override { add("onChannelJoined", {c}); }
    void onChannelJoinFailed(std::string c, int e) override { add("onChannelJoinFailed", {c, n(e)}); }
    void onChannelLeaved(std::string c, int e) override { add("onChannelLeaved", {c, n(e)}); }
    void onChannelUserJoined(std::string a, uint32_t u) override { add("onChannelUserJoined", {a, n(u)}); }
    void onChannelUserLeaved(std::string a, uint32_t u) override { add("onChannelUserLeaved", {a, n(u)}); }
    void onChannelUserList(int count, char** accounts, uint32_t* uids) override {
        std::vector<std::string> args{n(count)};
        for (int i = 0; i < count; ++i) args.push_back(std::string(accounts[i]) + ":" + n(uids[i]));
        add("onChannelUserList", args);
    }
    void onChannelQueryUserNumResult(std::string c, int e, int num) override {
        add("onChannelQueryUserNumResult", {c, n(e), n(num)});
    }
    void onChannelQueryUserIsIn(std::string c, std::string a, int in) override {
        add("onChannelQueryUserIsIn", {c, a, n(in)});
    }
    void onChannelAttrUpdated(std::string c, std::string name, std::string v, std::string t) override {
        add("onChannelAttrUpdated", {c, name, v, t});
    }
    void onInviteFailed(std::string c, std::string a, uint32_t u, int e, std::string x) override {
        add("onInviteFailed", {c, a, n(u), n(e), x});
    }
    void onInviteEndByMyself(std::string c, std::string a, uint32_t u) override {
        add("onInviteEndByMyself", {c, a, n(u)});
    }
    void onMessageSendError(std::string m, int e) override { add("onMessageSendError", {m, n(e)}); }
    void onMessageSendSuccess(std::string m) override { add("onMessageSendSuccess", {m}); }
    void onInvokeRet(std::string c, std::string e, std::string r) override { add("onInvokeRet", {c, e, r}); }
    void onUserAttrResult(std::string a, std::string name, std::string v) override {
        add("onUserAttrResult", {a, name, v});
    }
    void onUserAttrAllResult(std::string a, std::string v) override { add("onUserAttrAllResult", {a, v}); }
    void onError(std::string name, int e, std::string d) override { add("onError", {name, n(e), d}); }
    void onQueryUserStatusResult(std::string a, std::string s) override {
        add("onQueryUserStatusResult", {a, s});
    }
    void onBCCall_result(std::string r, std::string j, std::string c) override {
        add("onBCCall_result", {r, j, c});
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

    static std::string n(long long v) { return std::to_string(v); }

protected:
    void add(const std::string& name, const std::vector<std::string>& args) {
        std::string text = name;
        for (const std::string& a : args) text += "|" + a;
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(text));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

// A queued call as the test sees it.
struct QueuedCall {
    int32_t id = 0;
    std::string name;
    Json::Value params;
};

class OpFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::capture_logs();
        session_ = testing_support::new_session_on_loop(&events_);
    }

    void TearDown() override {
        // Queued calls end here, raising nothing into this fixture.
        testing_support::retire_session_on_loop(session_);
        testing_support::stop_capturing_logs();
    }

    // Runs fn on the network thread with the session.
    template <typename Fn>
    auto with(Fn fn) -> decltype(fn(std::declval<zuvro_sdk::InterfaceLinkD&>())) {
        return testing_support::on_loop([this, fn]() { return fn(*session_); });
    }

    // A log-in state without a line: calls stay queued. "L-1" is the line id.
    void set_state(int state, const std::string& line_id = "L-1") {
        with([state, line_id](zuvro_sdk::InterfaceLinkD& s) {
            s.set_login_state(state);
            s.set_line_id(state == 0 ? std::string() : line_id);
            s.last_activity_time = now_ms();  // a live line, not an idle one
        });
    }

    std::vector<QueuedCall> queued() {
        return with([](zuvro_sdk::InterfaceLinkD& s) {
            std::vector<QueuedCall> out;
            for (const auto& call : s.call_manager.pending()) out.push_back({call->id, call->name, call->params});
            return out;
        });
    }

    // The one queued call; a test failure when there is not exactly one.
    QueuedCall only_call() {
        const std::vector<QueuedCall> calls = queued();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? QueuedCall() : calls.front();
    }

    // Ends the oldest queued call with a reply body as the line would bring it.
    void answer(const std::string& json_text) {
        with([json_text](zuvro_sdk::InterfaceLinkD& s) {
            if (s.call_manager.pending().empty()) return;
            s.call_manager.complete_call(s.call_manager.pending().front(), 2, "127.0.0.1", 0, "", json_text);
        });
    }
    // Ends the oldest queued call as its time-out does.
    void time_out() {
        with([](zuvro_sdk::InterfaceLinkD& s) {
            if (s.call_manager.pending().empty()) return;
            s.call_manager.complete_call(s.call_manager.pending().front(), 0, "", -2, "time out", "");
        });
    }

    // The "usr" log lines written so far, without their leading time.
    static std::vector<std::string> usr_lines() {
        std::vector<std::string> out;
        for (const std::string& line : testing_support::lines_with(" user_")) {
            const std::string::size_type colon = line.find(" : ");
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
        }
        return out;
    }

    EventLog events_;
    zuvro_sdk::InterfaceLinkD* session_ = nullptr;
};

inline std::string compact(const Json::Value& v) { return zuvro_sdk::json_write_compact(v); }

}  // namespace op_support
