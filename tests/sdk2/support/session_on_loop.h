// A session is made and destroyed on the network thread, as the API object
// does; these run that from a test's thread. A test whose session may still
// have exchanges, lines, calls or timers under way retires it instead of
// destroying it: whatever is still under way then finds no current attempt,
// and an event it raises reaches a callback object that lives as long as the
// process, never the ended test's fixture.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "base/clock.h"

#include "base/task_queue.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "mynetlib/timer.h"
#include "sdk2/zuvrosdk/session.h"

namespace testing_support {

// The report host of test sessions: on the process's own network, where
// nothing listens. The build's report host is shared by every checkout and
// process on the machine; a test that looks at reports points the reporter at
// its own report server instead.
inline std::string unanswered_report_host() { return test_ip(0, 1); }

// By default the session posts to the tests' own queue.
inline zuvro_sdk::InterfaceLinkD* new_session_on_loop(zuvro_sdk::ICallBack* callback,
                                                      mynet::TaskQueue* queue = &test_queue()) {
    return on_loop([callback, queue] {
        auto* session = new zuvro_sdk::InterfaceLinkD(callback, queue);
        session->reporter.set_host_for_tests(unanswered_report_host());
        return session;
    });
}

inline void delete_session_on_loop(zuvro_sdk::InterfaceLinkD* session) {
    on_loop([session] { delete session; });
}

// The callback object of retired sessions: drops every event, for the rest of the process.
inline zuvro_sdk::ICallBack* retired_callback() {
    static zuvro_sdk::ICallBack* quiet = new zuvro_sdk::ICallBack();
    return quiet;
}

// Every retired session of the process (network thread only).
inline std::vector<zuvro_sdk::InterfaceLinkD*>& retired_sessions() {
    static auto* all = new std::vector<zuvro_sdk::InterfaceLinkD*>();
    return *all;
}

// Network thread. Ends everything the session has under way and keeps it
// quiet for good: no attempt is current, no line, no queued call, no tick, no
// report. The session itself is kept (exchanges and lines may still hold it).
inline void retire_session(zuvro_sdk::InterfaceLinkD& s) {
    s.callback = retired_callback();
    s.reporter.enabled = false;  // no report host resolution may start later
    s.set_login_state(0);
    s.end_login_attempt();
    s.attempt_seq = INT_MIN;
    s.stage = "retired";
    s.set_line_id(std::string());
    s.call_manager.fail_all_on_logout();
    if (s.login_tick) s.login_tick->stop();
    if (s.session_tick) s.session_tick->stop();
    retired_sessions().push_back(&s);
}

inline void retire_session_on_loop(zuvro_sdk::InterfaceLinkD* session) {
    if (session == nullptr) return;
    on_loop([session] { retire_session(*session); });
}

// A report send of a retired session still waits for its ack until its
// time-out, and its socket's close is logged then. This moves the test clock
// past that time-out and waits until every such send has ended, so that a test
// that counts the reporter's log lines counts only its own.
inline bool run_out_retired_report_sends() {
    const auto sending = [] {
        return on_loop([] {
            for (zuvro_sdk::InterfaceLinkD* s : retired_sessions()) {
                if (s->reporter.send_runner().state() == zuvro_sdk::WorkManager::State::working) return true;
            }
            return false;
        });
    };
    if (!sending()) return true;
    base::clock_shift_for_tests(5100);
    return wait_until([&] { return !sending(); });
}

}  // namespace testing_support
