// A loopback network 127.N.0.0/16 held by one process for its whole life, so
// that processes side by side on one machine (two checkouts testing at once,
// two demos) never meet on an address. The process leases N by binding a UDP
// socket on 127.N.255.254:65535 and keeping it open until it exits; another
// process then finds that N taken and goes on to the next. Addresses with
// x = 255 are the lease's; nothing else uses them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace standin {

// True when this process now holds 127.net.0.0/16 (1 <= net <= 254).
inline bool lease_loopback_net(int net) {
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

// Leases the first free network, starting from one derived from the pid; the
// second byte of its addresses, or 0 when all 254 are taken.
inline int lease_free_loopback_net() {
    const int start = static_cast<int>(::getpid() % 254);
    for (int i = 0; i < 254; ++i) {
        const int net = 1 + (start + i) % 254;
        if (lease_loopback_net(net)) return net;
    }
    return 0;
}

// "127.net.x.y"
inline std::string loopback_address(int net, int x, int y) {
    return "127." + std::to_string(net) + "." + std::to_string(x) + "." + std::to_string(y);
}

}  // namespace standin
