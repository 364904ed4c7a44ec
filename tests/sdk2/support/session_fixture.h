// A session on the network thread with a recording callback, for the tests of
// the log-in state machine and the server texts. The session has a task queue
// of its own (a log-in pauses it), and is never destroyed, as in the library:
// timers that a test leaves running still find it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/task_queue.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/session.h"

namespace login_support {

// The five log-in events and onError, each as one text: name and arguments
// separated by "|". Events come from the network thread; tests read copies.
class EventLog : public zuvro_sdk::ICallBack {
public:
    void onReconnecting(uint32_t n) override { add("onReconnecting|" + std::to_string(n)); }
    void onReconnected(int r) override { add("onReconnected|" + std::to_string(r)); }
    void onLoginSuccess(uint32_t uid, int r) override {
        add("onLoginSuccess|" + std::to_string(uid) + "|" + std::to_string(r));
    }
    void onLogout(int e) override { add("onLogout|" + std::to_string(e)); }
    void onLoginFailed(int e) override { add("onLoginFailed|" + std::to_string(e)); }
    void onError(std::string n, int e, std::string d) override {
        add("onError|" + n + "|" + std::to_string(e) + "|" + d);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    size_t count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const std::string& e : events_) n += (e == event);
        return n;
    }

private:
    void add(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(text));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        testing_support::clear_ring();
        queue_ = new mynet::TaskQueue();  // queues live for the rest of the process
        session_ = testing_support::new_session_on_loop(&events_, queue_);
    }

    // The session outlives the test: retired, it raises nothing into this
    // fixture and its reporter resolves nothing more (a resolution starting
    // while the process exits would race libuv's exit-time clean-up).
    void TearDown() override { testing_support::retire_session_on_loop(session_); }

    // Runs fn on the network thread with the session and returns its result.
    template <typename Fn>
    auto with(Fn fn) -> decltype(fn(std::declval<zuvro_sdk::InterfaceLinkD&>())) {
        return testing_support::on_loop([this, fn]() { return fn(*session_); });
    }

    // True when a task posted to the session's queue now runs before the deadline.
    bool queue_runs(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000)) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        queue_->post([ran] { ran->store(true); });
        return testing_support::wait_until([ran] { return ran->load(); }, deadline);
    }

    EventLog events_;
    mynet::TaskQueue* queue_ = nullptr;
    zuvro_sdk::InterfaceLinkD* session_ = nullptr;
};

}  // namespace login_support
