// The loopback network of one test process: 127.N.x.y, where N is held by
// this process alone for its whole life, so that two checkouts (or two
// binaries of one run) testing side by side never meet on an address.
//
// N comes from ZUVRO_TEST_NET when it is set (1..254); otherwise the process
// leases the first free one, starting from a value derived from its pid, by
// binding a UDP socket on 127.N.255.254:65535 and keeping it open until exit.
// Tests therefore never use x = 255.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

namespace detail {

inline bool lease_net(int net) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(65535);
    sa.sin_addr.s_addr = htonl((127u << 24) | (static_cast<unsigned>(net) << 16) | (255u << 8) | 254u);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lease lasts as long as the process
}

inline int pick_net() {
    if (const char* forced = std::getenv("ZUVRO_TEST_NET")) {
        const int net = std::atoi(forced);
        if (net >= 1 && net <= 254) return net;
        std::fprintf(stderr, "ZUVRO_TEST_NET=%s is not in 1..254: ignored\n", forced);
    }
    const int start = static_cast<int>(::getpid() % 254);
    for (int i = 0; i < 254; ++i) {
        const int net = 1 + (start + i) % 254;
        if (lease_net(net)) return net;
    }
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
// more values of x (see docs/architecture.md), each network test its own y.
inline std::string test_ip(int x, int y) {
    return "127." + std::to_string(test_net()) + "." + std::to_string(x) + "." + std::to_string(y);
}

}  // namespace testing_support
