// Shared by the discovery tests: a fixture that starts stand-ins, makes
// sessions on the network thread pointed at them, starts discovery steps and
// records how each step ended (through the test-only step-end hook).
#pragma once

#include <gtest/gtest.h>
#include <uv.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/network_thread.h"
#include "base/log.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "mynetlib/timer.h"
#include "sdk2/zuvrosdk/session.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/ulbs.h"
#include "standin/service.h"

namespace discovery_testing {

using testing_support::clear_ring;
using testing_support::on_loop;
using testing_support::ring_count;
using zuvro_sdk::ICallBack;
using zuvro_sdk::InterfaceLinkD;
using Job = InterfaceLinkD::ULBS_Job;
using Millis = std::chrono::milliseconds;

// The stand-in's clock (its records carry these times).
inline uint64_t steady_now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Polls pred (which may use on_loop) every few milliseconds until it holds or
// the deadline passes.
inline bool poll_until(const std::function<bool()>& pred, Millis deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(Millis(5));
    }
    return true;
}

// How one step ended, as the hook saw it.
struct StepEnd {
    InterfaceLinkD* session = nullptr;
    int sequence = 0;
    int code = 0;
    std::string reason;
    std::string stage;
    std::vector<InterfaceLinkD::ServerAddr> servers;
    Json::Value params;
    uint64_t at_ms = 0;  // steady_now_ms
    // Requests the session's stand-in had received when the step ended.
    size_t requests_seen = 0;
};

class DiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        on_loop([this] {
            zuvro_sdk::set_lbs_step_end_hook_for_tests(
                [this](InterfaceLinkD& s, int n, int code, const std::string& reason) {
                    StepEnd end;
                    end.session = &s;
                    end.sequence = n;
                    end.code = code;
                    end.reason = reason;
                    end.stage = s.stage;
                    end.servers = s.tcp_servers;
                    if (s.step_report_params) end.params = *s.step_report_params;
                    end.at_ms = steady_now_ms();
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (const auto& link : links_) {
                        if (link.first == &s && link.second != nullptr)
                            end.requests_seen = link.second->discovery_requests().size();
                    }
                    ends_.push_back(std::move(end));
                });
        });
        clear_ring();
    }

    void TearDown() override {
        on_loop([this] {
            zuvro_sdk::set_lbs_step_end_hook_for_tests(nullptr);
            // Exchanges and step jobs may still hold the sessions: they are made
            // harmless and kept, as the library never destroys a session either.
            for (InterfaceLinkD* s : sessions_) testing_support::retire_session(*s);
        });
        sessions_.clear();
    }

    // A stand-in on its own loopback address, answering with its line servers.
    standin::Service& serve(const std::string& addr) {
        services_.push_back(std::make_unique<standin::Service>());
        standin::Service& service = *services_.back();
        EXPECT_TRUE(service.start(addr)) << service.last_error();
        return service;
    }

    // A session logging in, pointed at the stand-in on addr ("lbss").
    InterfaceLinkD* make_session(const std::string& addr, standin::Service* service) {
        InterfaceLinkD* s = on_loop([&] {
            auto* session = new InterfaceLinkD(&callback_, &testing_support::test_queue());
            session->reporter.set_host_for_tests(testing_support::unanswered_report_host());
            session->user_dbg("lbss", addr);
            session->app_id = standin::kDefaultAppId;
            session->set_login_state(1);
            // A wide log-in window: the log-in tick must not fail the log-in,
            // which would end its attempt and leave the step's results stale.
            session->retry_window_ms = 1000000000;
            session->window_start = now_ms();
            return session;
        });
        sessions_.push_back(s);
        std::lock_guard<std::mutex> lock(mutex_);
        links_.emplace_back(s, service);
        return s;
    }

    // Starts a fresh attempt's discovery step; its sequence number. With
    // loop_ms, also the loop's clock when the step began: the step's timers
    // count from it. It may lag the test thread's clock under load (libuv reads
    // the time once per pass of its loop), so a lower bound on when a timer
    // fired is measured from it; both are the monotonic clock in ms.
    int start_step(InterfaceLinkD* s, uint64_t* loop_ms = nullptr) {
        return on_loop([s, loop_ms] {
            if (loop_ms != nullptr) *loop_ms = uv_now(mynet::default_loop());
            const int n = s->attempt_seq + 1;
            s->attempt_seq = n;
            s->start_steps(n);
            return n;
        });
    }

    std::vector<StepEnd> ends() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    bool wait_for_ends(size_t n, Millis deadline = Millis(5000)) const {
        return testing_support::wait_until([&] { return ends().size() >= n; }, deadline);
    }

    ICallBack callback_;
    std::vector<std::unique_ptr<standin::Service>> services_;
    std::vector<InterfaceLinkD*> sessions_;

private:
    mutable std::mutex mutex_;
    std::vector<StepEnd> ends_;
    std::vector<std::pair<InterfaceLinkD*, standin::Service*>> links_;
};

// Watches one exchange from the test thread (all reads on the network thread).
struct JobWatch {
    std::weak_ptr<Job> job;
    std::weak_ptr<mynet::NetworkUdp> socket;
    std::weak_ptr<mynet::Timer> timer;

    bool done() const {
        return on_loop([this] {
            auto j = job.lock();
            return !j || j->done();
        });
    }
    int requests_counted() const {
        return on_loop([this] {
            auto j = job.lock();
            return j ? j->requests_counted() : -1;
        });
    }
    // The job, its socket and its timer are all gone.
    bool released() const {
        return on_loop([this] { return job.expired() && socket.expired() && timer.expired(); });
    }
};

// The results one exchange handed over.
struct Results {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> list;
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    std::pair<std::string, std::string> at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return list.at(i);
    }
};

// Starts one exchange of attempt n (network thread inside) and watches it.
inline JobWatch start_job(InterfaceLinkD* s, int n, const std::string& addr, int port, const std::string& app_id,
                          const std::shared_ptr<Results>& results) {
    return on_loop([&] {
        auto job = Job::start(s, n, addr, port, app_id, [results](const std::string& error, const std::string& body) {
            std::lock_guard<std::mutex> lock(results->mutex);
            results->list.emplace_back(error, body);
        });
        return JobWatch{job, job->socket(), job->resend_timer()};
    });
}

}  // namespace discovery_testing
