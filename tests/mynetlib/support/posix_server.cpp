/*
 * Gives tests the other end of a TCP connection through blocking POSIX sockets, with poll limiting
 * the waits for input. Addresses for binding and connecting are built by one helper, so IPv4 and
 * IPv6 literals take the same path. Descriptors returned to a test are the test's to close, while
 * a Listener closes its own.
 */
#include "mynetlib/support/posix_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/wait.h"
#include "mynetlib/timer.h"

namespace net_test {
namespace {

socklen_t make_address(const std::string& ip, int port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof(out));
    auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, ip.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof(sockaddr_in6);
}

int bound_socket(const std::string& ip, int& port) {
    sockaddr_storage addr{};
    // Port 0 lets the system pick a free port, which getsockname then reads back for the caller.
    const socklen_t len = make_address(ip, 0, addr);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t got = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &got);
    port = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return fd;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 on a hang-up or socket error, so the accept or recv that follows is what
    // tells these from data.
    return ::poll(&p, 1, timeout_ms) == 1;
}

}  // namespace

Listener::Listener(const std::string& ip, int backlog) {
    fd_ = bound_socket(ip, port_);
    if (fd_ >= 0) ::listen(fd_, backlog);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

int Listener::accept_one(int timeout_ms) {
    if (fd_ < 0 || !wait_readable(fd_, timeout_ms)) return -1;
    return ::accept(fd_, nullptr, nullptr);
}

int bound_not_listening(const std::string& ip, int& port) { return bound_socket(ip, port); }

int connect_to(const std::string& ip, int port) {
    sockaddr_storage addr{};
    const socklen_t len = make_address(ip, port, addr);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_bytes(int fd, size_t n, int timeout_ms) {
    std::string out;
    // One deadline covers all reads: with 5000 ms and a first chunk after 2000, the next wait gets
    // 3000 at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[65536];
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count()))) break;
        // Never asks for more than is missing, so later bytes stay in the socket for the next
        // call. For n = 70000, a full first read of 65536 leaves 4464.
        const size_t want = std::min(sizeof(chunk), n - out.size());
        const ssize_t got = ::recv(fd, chunk, want, 0);
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

bool reads_end_of_stream(int fd, int timeout_ms) {
    if (!wait_readable(fd, timeout_ms)) return false;
    char c;
    // Only an orderly end gives 0; a byte of data gives 1 and a reset -1.
    return ::recv(fd, &c, 1, 0) == 0;
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test program. send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void close_with_reset(int fd) {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd);
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

void let_loop_pass(int ms) {
    // Shared with the delayed call, which can then still set the flag if it runs after the wait
    // below has given up.
    auto passed = std::make_shared<std::atomic<bool>>(false);
    testing_support::on_loop([&] { mynet::run_after(ms, [passed] { passed->store(true); }); });
    testing_support::wait_until([&] { return passed->load(); }, std::chrono::milliseconds(ms + 5000));
}

}  // namespace net_test
