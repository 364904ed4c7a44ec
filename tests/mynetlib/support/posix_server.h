// Test support: a listening TCP socket driven from the test thread with plain
// POSIX calls, and the helpers its tests share.
#pragma once

#include <string>

namespace net_test {

class Listener {
public:
    // Binds ip (IPv4 or IPv6 literal) on a port of the system's choice.
    explicit Listener(const std::string& ip, int backlog = 16);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // The next connection, or -1 when none came within the time.
    int accept_one(int timeout_ms = 5000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A socket bound to ip on a port of the system's choice, not listening: a
// connect to it is refused. The port is returned in port.
int bound_not_listening(const std::string& ip, int& port);

// Blocking connect from the test thread; the socket or -1.
int connect_to(const std::string& ip, int port);

// Reads exactly n bytes (less if the peer closes or the time runs out).
std::string read_bytes(int fd, size_t n, int timeout_ms = 5000);
// True when the peer closed without sending anything more.
bool reads_end_of_stream(int fd, int timeout_ms = 5000);
void write_all(int fd, const std::string& data);
// Closes with an immediate reset instead of an orderly end.
void close_with_reset(int fd);
void close_fd(int fd);

// Waits on the network thread for a delayed call of ms, so that every time-out
// armed earlier with no more than ms has fired.
void let_loop_pass(int ms);

}  // namespace net_test
