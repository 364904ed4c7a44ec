// Raw loopback sockets for the stand-in's smoke tests: a UDP client and a TCP
// client that reads line packets with the stand-in's own reader. Blocking
// calls, each with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "standin/codec.h"

namespace standin_test {

inline sockaddr_in ipv4(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    return addr;
}

inline bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

class Udp {
public:
    explicit Udp(const std::string& bind_host = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = ipv4(bind_host, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ~Udp() { close(fd_); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool send_to(const std::string& host, int port, const std::string& data) {
        sockaddr_in addr = ipv4(host, port);
        return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                      sizeof(addr)) == static_cast<ssize_t>(data.size());
    }
    // One datagram, or false after timeout_ms. from_port gets the sender's port.
    bool recv(std::string& data, int timeout_ms = 3000, int* from_port = nullptr) {
        if (!wait_readable(fd_, timeout_ms)) return false;
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return false;
        data.assign(buffer, static_cast<size_t>(n));
        if (from_port) *from_port = ntohs(from.sin_port);
        return true;
    }
    int local_port() const {
        sockaddr_in addr{};
        socklen_t length = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        return ntohs(addr.sin_port);
    }

private:
    int fd_ = -1;
};

class Tcp {
public:
    Tcp() = default;
    ~Tcp() {
        if (fd_ >= 0) close(fd_);
    }
    Tcp(const Tcp&) = delete;
    Tcp& operator=(const Tcp&) = delete;

    bool connect_to(const std::string& host, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in addr = ipv4(host, port);
        return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    bool send_bytes(const std::string& data) {
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // A text in a packet as the library frames it before log-in (0x80, plain)
    // or after (0x81, zlib).
    bool send_text(const std::string& text, bool compressed = false) {
        return send_bytes(standin::frame_text(
            text, compressed ? (standin::kFlagClient | standin::kFlagZlib) : standin::kFlagClient,
            compressed));
    }
    // The next packet from the stand-in; false on close or after timeout_ms.
    bool next_packet(standin::Packet& packet, int timeout_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (reader_.next(packet, 0) == standin::PacketReader::Result::packet) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !read_some(static_cast<int>(left))) return false;
        }
    }
    // The next text (first text of the next packet).
    bool next_text(std::string& text, int timeout_ms = 3000) {
        standin::Packet packet;
        if (!next_packet(packet, timeout_ms) || packet.texts.empty()) return false;
        text = packet.texts.front();
        return true;
    }
    // True when the stand-in closed the connection within timeout_ms.
    bool closed_by_peer(int timeout_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!eof_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            read_some(static_cast<int>(left));
        }
        return true;
    }
    // Closes with a reset instead of a normal close.
    void reset() {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        close(fd_);
        fd_ = -1;
    }
    // The number of read calls that returned data so far.
    int reads() const { return reads_; }

private:
    bool read_some(int timeout_ms) {
        if (eof_ || !wait_readable(fd_, timeout_ms)) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        ++reads_;
        reader_.feed(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool eof_ = false;
    int reads_ = 0;
    standin::PacketReader reader_;
};

}  // namespace standin_test
