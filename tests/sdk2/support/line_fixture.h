// A session whose connect step and lines run against the stand-in on a loopback
// address of the test's own. The session is never destroyed (as in the library);
// the log is captured, and the log-in events of the connect step are counted
// through the connect step's test probe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/task_queue.h"
#include "common/log_capture.h"
#include "common/wait.h"
#include "mynetlib/tcp_stream.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/session.h"
#include "standin/service.h"

namespace line_test_support {

using testing_support::lines_with;
using testing_support::logged_lines;
using testing_support::on_loop;
using testing_support::wait_until;
using zuvro_sdk::InterfaceLinkD;
using Line = std::shared_ptr<InterfaceLinkD::ConnInfo>;

constexpr const char* kToken = "SeCrEt-ToKeN-4711";

// Waits until a recorded line contains part.
inline bool wait_for_log(const std::string& part, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    return wait_until([&] { return !lines_with(part).empty(); }, deadline);
}

// The log-in events the connect step and its lines reported, in order.
struct Events {
    std::mutex lock;
    std::vector<std::pair<int, int>> seen;
};
inline Events& events() {
    static Events* e = new Events();
    return *e;
}
inline void probe(int type, int code) {
    std::lock_guard<std::mutex> guard(events().lock);
    events().seen.emplace_back(type, code);
}
inline std::vector<std::pair<int, int>> seen_events() {
    std::lock_guard<std::mutex> guard(events().lock);
    return events().seen;
}
inline int count_events(int type) {
    const auto all = seen_events();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [type](const auto& e) { return e.first == type; }));
}

// For what must not happen: lets the line's 500 ms ticks run meanwhile.
inline void pass_real_time(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

class LineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Fresh records, also when several tests share one process.
        testing_support::capture_logs();
        {
            std::lock_guard<std::mutex> guard(events().lock);
            events().seen.clear();
        }
        on_loop([] { zuvro_sdk::set_conn_event_probe_for_tests(&probe); });
        queue_ = new mynet::TaskQueue();  // queues live for the rest of the process
        session_ = testing_support::new_session_on_loop(&callback_, queue_);
    }
    void TearDown() override {
        // Quiet the session for the rest of the process; it is never destroyed.
        testing_support::retire_session_on_loop(session_);
        standin_.stop();
    }

    // The stand-in on its own address, answering no log-in unless told.
    void start_standin(const std::string& addr) {
        standin::Options options;
        options.addr = addr;
        options.discovery_ports = {};
        ASSERT_TRUE(standin_.start(options)) << standin_.last_error();
        standin_.set_login_reply(standin::LoginReply::of(standin::LoginReply::Kind::silent));
        addr_ = addr;
    }

    // Makes attempt n current in the stage "conn" with the given state and
    // servers. The log-in window is wide and the retries used up, so the log-in
    // machine never starts a retry of its own (which would begin discovery).
    void prepare(int n, int state, std::vector<InterfaceLinkD::ServerAddr> servers) {
        on_loop([&] {
            InterfaceLinkD& s = *session_;
            s.attempt_seq = n;
            s.stage = "conn";
            s.set_login_state(state);
            s.tcp_servers = servers;
            s.retry_window_ms = 1000000000;
            s.window_start = now_ms();
            s.retry_limit = 1;
            s.retry_count = 1;
            s.account = "alice";
            s.token = kToken;
            s.device_id = "device-1";
            s.login_uid = 42;
            s.app_id = standin::kDefaultAppId;
            s.step_report_params = std::make_unique<Json::Value>(Json::objectValue);
        });
    }
    void step(int n) {
        on_loop([&] { session_->step_conn(n); });
    }
    // The stand-in on addr, and attempt 1 (state 1) connecting to it alone: the
    // line once it has a stream, or null.
    Line open_first_line(const std::string& addr) {
        start_standin(addr);
        prepare(1, 1, {{addr, 8100}});
        step(1);
        return wait_for_line();
    }
    Line current_line() {
        return on_loop([this] { return session_->current_line; });
    }
    // Waits until the session holds a line with a stream.
    Line wait_for_line() {
        Line line;
        wait_until([&] {
            line = on_loop([this]() -> Line {
                const Line& l = session_->current_line;
                return (l && l->stream != nullptr) ? l : Line();
            });
            return line != nullptr;
        });
        return line;
    }
    Json::Value params() {
        return on_loop([this] {
            return session_->step_report_params ? *session_->step_report_params : Json::Value();
        });
    }
    bool line_closed(const Line& line) {
        return on_loop([&] { return line->line_state == zuvro_sdk::LineState::closed; });
    }
    bool wait_line_closed(const Line& line) {
        return wait_until([&] { return line_closed(line); });
    }
    // Moves the library's clock forward, as if ms had passed.
    static void shift_clock(long long ms) {
        on_loop([ms] { base::clock_shift_for_tests(ms); });
    }

    zuvro_sdk::ICallBack callback_;
    mynet::TaskQueue* queue_ = nullptr;
    InterfaceLinkD* session_ = nullptr;
    standin::Service standin_;
    std::string addr_;
};

}  // namespace line_test_support
