#include "mynetlib/udp.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "mynetlib/read_buffer.h"

namespace mynet {

// One datagram in flight: points into the buffer it holds.
struct NetworkUdp::UdpSendReq {
    uv_udp_send_t req;
    uv_buf_t buf;
    std::shared_ptr<_ByteBuffer> buffer;
    sockaddr_storage addr;
};

NetworkUdp::NetworkUdp() {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] uv_udp_init", now_ms());
    const int rc = uv_udp_init(default_loop(), &handle_);
    if (rc != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : fatal error: %s %d ret=%d %s\n", now_ms(), __FILE__, __LINE__, rc,
                  error_text(rc).c_str());
    }
    handle_.data = this;
}

int NetworkUdp::bind(const std::string& ip, int port) {
    sockaddr_storage addr{};
    if (parse_address(ip, port, "udp bind", addr) != 0) return -1;
    const int r = uv_udp_bind(&handle_, reinterpret_cast<const sockaddr*>(&addr), 0);
    if (r != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] udp bind failed %d %s", now_ms(), r, error_text(r).c_str());
        return r;
    }
    uv_udp_recv_start(&handle_, &NetworkUdp::uv_on_udp_alloc, &NetworkUdp::uv_on_udp_recv);
    return 0;
}

void NetworkUdp::hold_self() { self_ = shared_from_this(); }

void NetworkUdp::send(const std::string& ip, int port, const std::shared_ptr<_ByteBuffer>& buffer) {
    if (close_requested_ || !buffer) {
        // A closing handle must not be used again (libuv would open a new socket).
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] send udp error : %d %s ", now_ms(), UV_EBADF,
                  error_text(UV_EBADF).c_str());
        return;
    }
    auto req = std::make_unique<UdpSendReq>();
    req->buf = uv_buf_init(buffer->data() + buffer->position(), buffer->limit() - buffer->position());
    req->buffer = buffer;
    req->req.data = req.get();
    if (parse_address(ip, port, "udp send", req->addr) != 0) return;
    const int r = uv_udp_send(&req->req, &handle_, &req->buf, 1, reinterpret_cast<const sockaddr*>(&req->addr),
                              &NetworkUdp::uv_on_udp_send);
    if (r != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] send udp error : %d %s ", now_ms(), r,
                  error_text(r).c_str());
        return;
    }
    req.release();  // freed by its completion
}

void NetworkUdp::close() {
    if (close_requested_) return;
    close_requested_ = true;
    // Kept alive until the completion, also when hold_self was never called.
    if (!self_) self_ = shared_from_this();
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_), &NetworkUdp::uv_on_udp_close);
}

InetSocketAddress NetworkUdp::local_address() const {
    if (close_requested_) return InetSocketAddress();
    sockaddr_storage addr{};
    int len = sizeof(addr);
    if (uv_udp_getsockname(&handle_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return InetSocketAddress();
    return InetSocketAddress(reinterpret_cast<const sockaddr*>(&addr));
}

void NetworkUdp::uv_on_udp_alloc(uv_handle_t*, size_t, uv_buf_t* buf) {
    // Shared: the receive callback copies the datagram out before anything else runs.
    *buf = uv_buf_init(shared_read_buffer(kRecvSize), kRecvSize);
}

void NetworkUdp::uv_on_udp_recv(uv_udp_t* handle, ssize_t n, const uv_buf_t* buf, const sockaddr* addr,
                                unsigned) {
    auto* self = static_cast<NetworkUdp*>(handle->data);
    if (n < 0) {
        self->close();
        return;
    }
    if (n == 0 || addr == nullptr) return;
    // Held for the call: on_recv may close the socket.
    const std::shared_ptr<NetworkUdp> keep = self->self_;
    auto datagram = std::make_shared<_ByteBuffer>(buf->base, static_cast<unsigned>(n));
    const InetSocketAddress from(addr);
    const RecvFn fn = self->on_recv_;
    fn(from, datagram);
}

void NetworkUdp::uv_on_udp_send(uv_udp_send_t* req, int status) {
    std::unique_ptr<UdpSendReq> r(static_cast<UdpSendReq*>(req->data));
    if (status != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] send error. %d %s", now_ms(), status,
                  error_text(status).c_str());
    }
}

void NetworkUdp::uv_on_udp_close(uv_handle_t* handle) {
    auto* self = static_cast<NetworkUdp*>(handle->data);
    // The last reference may be the self reference: keep the socket for the call.
    const std::shared_ptr<NetworkUdp> keep = std::move(self->self_);
    self->closed_ = true;
    const CloseFn fn = self->on_close_;
    fn();
}

}  // namespace mynet
