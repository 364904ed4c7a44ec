// The loopback network of one test process: 127.N.x.y, where N is held by
// this process alone for its whole life, so that two checkouts (or two
// binaries of one run) testing side by side never meet on an address.
//
// N comes from ZUVRO_TEST_NET when it is set (1..254); otherwise the process
// leases the first free one (standin/loopback_lease.h). Tests therefore never
// use x = 255.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/loopback_lease.h"

namespace testing_support {

namespace detail {

inline int pick_net() {
    if (const char* forced = std::getenv("ZUVRO_TEST_NET")) {
        const int net = std::atoi(forced);
        if (net >= 1 && net <= 254) return net;
        std::fprintf(stderr, "ZUVRO_TEST_NET=%s is not in 1..254: ignored\n", forced);
    }
    if (const int net = standin::lease_free_loopback_net()) return net;
    std::fprintf(stderr, "no free loopback network 127.1-254.x.y for this test process\n");
    std::abort();
}

}  // namespace detail

// The second byte of this process's test addresses.
inline int test_net() {
    static const int net = detail::pick_net();
    return net;
}

// "127.N.x.y" on this process's network; x < 255. Each test file owns one or
// more values of x, each network test its own y:
//   0        addresses where nothing listens (sdk2: the test sessions' report host)
//   1, 2     mynetlib: tcp_test, udp_test
//   10..27   sdk2: line 10, connect 11-12, discovery 13-18, discovery_slow 19,
//            reporter 20-21, tick 22, session_reports 23-24, login_flow 25,
//            calls 26, session 27
//   40..45   standin: discovery 40-42, line 43, report 44, message_store 45
//   60..74   e2e: login 60, login_slow 61, wire_bytes 62, exports_from_events 63,
//            exit_slow 64, stray_answers 65, logout_queue 66, packet_bound 67,
//            channel 68, channel_slow 69, messages 70, send 71, invite 72,
//            query 73, win_exports 74
//   200..216 e2e: host_process 200, acknowledgements 204, message_ids_slow 205,
//            calls_in_flight 208, channel_order 209, large_request 210,
//            report_churn_slow 213; sdk2: reporter, report_memory and
//            session_reports 212 (y apart); standin: message_store 204;
//            install: quickstart_driver 216
//   255      the lease's
inline std::string test_ip(int x, int y) { return standin::loopback_address(test_net(), x, y); }

}  // namespace testing_support
