// The network layer's datagram socket.
#pragma once

#include <uv.h>

#include <functional>
#include <memory>
#include <string>

#include "mynetlib/address.h"
#include "mynetlib/byte_buffer.h"

namespace mynet {

// Always owned by a shared pointer; network thread only. The handle lives inside
// the object, so a socket must be closed before its last reference goes: after
// hold_self (or once close is called) it keeps itself alive until its close has
// completed.
class NetworkUdp : public std::enable_shared_from_this<NetworkUdp> {
public:
    static constexpr unsigned kRecvSize = 2048;

    using RecvFn = std::function<void(const InetSocketAddress&, std::shared_ptr<_ByteBuffer>&)>;
    using CloseFn = std::function<void()>;

    NetworkUdp();
    NetworkUdp(const NetworkUdp&) = delete;
    NetworkUdp& operator=(const NetworkUdp&) = delete;

    void set_on_recv(RecvFn fn) { on_recv_ = std::move(fn); }
    void set_on_close(CloseFn fn) { on_close_ = std::move(fn); }

    // Binds ("0.0.0.0", "::" or any literal; port 0 lets the system choose) and
    // starts receiving: 0, -1 for a bad address text, else libuv's code.
    int bind(const std::string& ip, int port);
    void hold_self();
    // One datagram of the bytes from position to limit, not copied; the buffer is
    // held until sent and its position does not move. Failures are only logged.
    void send(const std::string& ip, int port, const std::shared_ptr<_ByteBuffer>& buffer);
    // Closes once; on_close follows from the loop.
    void close();

    bool closed() const { return closed_; }
    // The bound address, once bound.
    InetSocketAddress local_address() const;

private:
    struct UdpSendReq;

    static void uv_on_udp_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void uv_on_udp_recv(uv_udp_t* handle, ssize_t n, const uv_buf_t* buf, const sockaddr* addr,
                               unsigned flags);
    static void uv_on_udp_send(uv_udp_send_t* req, int status);
    static void uv_on_udp_close(uv_handle_t* handle);

    uv_udp_t handle_;
    std::shared_ptr<NetworkUdp> self_;
    RecvFn on_recv_ = [](const InetSocketAddress&, std::shared_ptr<_ByteBuffer>&) {};
    CloseFn on_close_ = []() {};
    bool closed_ = false;
    bool close_requested_ = false;
};

}  // namespace mynet
