// A raw UDP socket on a fixed loopback address and port, for tests that play
// a server themselves: it receives what the library sends and answers with
// any bytes, from any address. Blocking calls, each with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class UdpPeer {
public:
    UdpPeer(const std::string& host, int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = ipv4(host, port);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~UdpPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return bound_; }

    bool send_to(const std::string& host, int port, const std::string& data) {
        sockaddr_in addr = ipv4(host, port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
               static_cast<ssize_t>(data.size());
    }
    // One datagram, or false after timeout_ms; from_port gets the sender's port.
    bool recv(std::string& data, int timeout_ms = 5000, int* from_port = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return false;
        data.assign(buffer, static_cast<size_t>(n));
        if (from_port != nullptr) *from_port = ntohs(from.sin_port);
        return true;
    }

private:
    static sockaddr_in ipv4(const std::string& host, int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        return addr;
    }

    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace testing_support
