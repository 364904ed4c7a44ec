// One outgoing TCP connection attempt, ending in exactly one of on_connected
// (with the connected stream) or on_connect_error.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "mynetlib/tcp_stream.h"

namespace mynet {

// Always owned by a shared pointer; network thread only. Once connect has been
// called, its handle, its time-out and its requests keep it alive until the
// attempt has ended, so the owner may let go at any time.
class NetworkTcpClient : public std::enable_shared_from_this<NetworkTcpClient> {
public:
    using ConnectedFn = std::function<void(NetworkTcpClient*, NetworkTcpStream*)>;
    using ConnectErrorFn = std::function<void(NetworkTcpClient*, int code, const std::string& text)>;

    // host: an IPv4 or IPv6 literal, or a name resolved to IPv4.
    NetworkTcpClient(const std::string& host, int port, int connect_timeout_ms);
    ~NetworkTcpClient();
    NetworkTcpClient(const NetworkTcpClient&) = delete;
    NetworkTcpClient& operator=(const NetworkTcpClient&) = delete;

    void set_on_connected(ConnectedFn fn) { on_connected_ = std::move(fn); }
    void set_on_connect_error(ConnectErrorFn fn) { on_connect_error_ = std::move(fn); }

    // Starts the attempt; called once. The event always comes later, from the loop.
    void connect();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool closed() const { return closed_; }
    bool connected() const { return connected_; }
    int last_error_code() const { return last_error_code_; }
    const std::string& last_error_text() const { return last_error_text_; }

private:
    struct TcpConnectReq;
    struct ClientResolveReq;

    void tcp_connect();
    void close();
    void on_timeout();

    static void uv_on_client_getaddrinfo_done(uv_getaddrinfo_t* req, int status, addrinfo* res);
    static void uv_on_tcp_connect(uv_connect_t* req, int status);
    static void uv_on_client_close(uv_handle_t* handle);

    TcpHandle* handle_;
    sockaddr_storage addr_{};
    std::string host_;
    int port_;
    bool closed_ = false;
    bool connected_ = false;
    bool started_ = false;  // connect was called: the handle now frees itself
    ConnectedFn on_connected_ = [](NetworkTcpClient*, NetworkTcpStream*) {};
    ConnectErrorFn on_connect_error_ = [](NetworkTcpClient*, int, const std::string&) {};
    int last_error_code_ = 0;
    std::string last_error_text_;
    int connect_timeout_ms_;
};

}  // namespace mynet
