/*
 * Fills the accept queue of a loopback-style TCP listener with its own connections, so that a
 * further connect stays pending. start() binds, listens and adds connections until one fails to
 * complete; release() then empties the queue, and next_client() accepts and reads one real client.
 * The calls belong in that order, since next_client() before release() would pick up one of the
 * fillers. Failures leave their reason in error_.
 */
#include "standin/held_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit.
int remaining_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

HeldListener::~HeldListener() {
    for (int fd : fillers_) close(fd);
    if (listen_fd_ >= 0) close(listen_fd_);
}

bool HeldListener::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

// sa starts zeroed, so bind() is asked for port 0 and the kernel picks a free one. getsockname()
// writes it back into sa, which then serves as the target of the filling connects.
bool HeldListener::start(const std::string& addr) {
    addr_ = addr;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + addr;
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return fail("socket");
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
    // The smallest queue: one waiting connection fills it.
    if (listen(listen_fd_, 0) != 0) return fail("listen");
    socklen_t length = sizeof sa;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return fail("getsockname");
    port_ = ntohs(sa.sin_port);
    // release() relies on this: its accept() has to fail on an empty queue instead of blocking.
    set_nonblocking(listen_fd_);
    // Fill the queue: connect until a request no longer completes at once.
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return fail("socket");
        set_nonblocking(fd);
        const int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        // EINPROGRESS is the normal answer of a non-blocking connect that has not finished yet.
        if (rc != 0 && errno != EINPROGRESS) {
            close(fd);
            return fail("connect");
        }
        pollfd p{fd, POLLOUT, 0};
        if (rc == 0 || (poll(&p, 1, 200) == 1 && (p.revents & POLLOUT) != 0)) {
            // A failed connect can also report the socket writable, so SO_ERROR decides whether it
            // was established.
            int err = 0;
            socklen_t err_length = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_length);
            if (err == 0) {
                fillers_.push_back(fd);
                continue;
            }
        }
        // This request was dropped: the queue is full.
        close(fd);
        if (fillers_.empty()) {
            error_ = "no connection ever completed";
            return false;
        }
        return true;
    }
    error_ = "the accept queue never filled";
    return false;
}

// Closes both ends of the fillers, the accepted side first. The listening socket stays open for
// next_client().
void HeldListener::release() {
    for (;;) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) break;
        close(fd);
    }
    for (int fd : fillers_) close(fd);
    fillers_.clear();
}

HeldListener::Client HeldListener::next_client(std::chrono::milliseconds deadline) {
    Client out;
    // One deadline covers both the wait for a connection and the reading after it.
    const Clock::time_point end = Clock::now() + deadline;
    int fd = -1;
    while (fd < 0) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(end)) != 1) return out;
        // A connection can vanish between poll() and accept(); the loop then waits for another
        // within the time left.
        fd = accept(listen_fd_, nullptr, nullptr);
    }
    out.accepted = true;
    set_nonblocking(fd);
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(end)) != 1) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.received.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            out.closed = true;
            break;
        }
    }
    close(fd);
    return out;
}

}  // namespace standin
