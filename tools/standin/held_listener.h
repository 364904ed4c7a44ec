// A TCP listener whose handshakes stay pending until released: its accept
// queue is kept full, so the kernel drops new connection requests and the
// client's connect stays in flight, retrying, as over a slow network. Once
// released, the requests that the client sends again complete. Plain sockets,
// used from the test's own thread; nothing but loopback.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace standin {

class HeldListener {
public:
    HeldListener() = default;
    ~HeldListener();  // closes everything
    HeldListener(const HeldListener&) = delete;
    HeldListener& operator=(const HeldListener&) = delete;

    // Listens on addr (IPv4) and a free port and fills the accept queue;
    // false (see last_error) when that fails.
    bool start(const std::string& addr);
    int port() const { return port_; }
    std::string last_error() const { return error_; }

    // Empties the accept queue: connection requests sent from now on complete.
    void release();

    // What one client connection did after release.
    struct Client {
        bool accepted = false;    // a connection arrived before the deadline
        bool closed = false;      // the client closed it before the deadline
        std::string received;     // every byte it sent meanwhile
    };
    // Waits for the next connection (after release), then reads it until the
    // client closes it or the deadline passes.
    Client next_client(std::chrono::milliseconds deadline);

private:
    bool fail(const std::string& what);

    int listen_fd_ = -1;
    int port_ = 0;
    std::string addr_;
    std::vector<int> fillers_;  // the connections that keep the queue full
    std::string error_;
};

}  // namespace standin
