#include "mynetlib/tcp_client.h"

#include <netinet/in.h>

#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "mynetlib/timer.h"

namespace mynet {

struct NetworkTcpClient::TcpConnectReq {
    uv_connect_t req;
    std::shared_ptr<NetworkTcpClient> client;
};

struct NetworkTcpClient::ClientResolveReq {
    uv_getaddrinfo_t req;
    std::shared_ptr<NetworkTcpClient> client;
};

NetworkTcpClient::NetworkTcpClient(const std::string& host, int port, int connect_timeout_ms)
    : handle_(new TcpHandle{}), host_(host), port_(port), connect_timeout_ms_(connect_timeout_ms) {}

NetworkTcpClient::~NetworkTcpClient() {
    // A handle never registered with the loop has no close completion to free it.
    if (!started_) delete handle_;
}

void NetworkTcpClient::connect() {
    if (started_) return;  // one attempt per client
    started_ = true;
    const int rc = uv_tcp_init(default_loop(), &handle_->handle);
    if (rc != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : fatal error: %s %d ret=%d %s\n", now_ms(), __FILE__, __LINE__, rc,
                  error_text(rc).c_str());
    }
    handle_->handle.data = handle_;
    handle_->client = shared_from_this();

    run_after(connect_timeout_ms_, [self = shared_from_this()]() { self->on_timeout(); });

    if (is_ip(host_)) {
        if (host_.find(':') != std::string::npos) {
            if (uv_ip6_addr(host_.c_str(), port_, reinterpret_cast<sockaddr_in6*>(&addr_)) != 0) {
                log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong ipv6 addr %s", now_ms(), host_.c_str());
                close();
                return;
            }
        } else if (uv_ip4_addr(host_.c_str(), port_, reinterpret_cast<sockaddr_in*>(&addr_)) != 0) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] wrong ipv4 addr %s", now_ms(), host_.c_str());
            close();
            return;
        }
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] connect to %s", now_ms(), host_.c_str());
        tcp_connect();
        return;
    }

    auto* in4 = reinterpret_cast<sockaddr_in*>(&addr_);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port_));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    auto req = std::make_unique<ClientResolveReq>();
    req->client = shared_from_this();
    req->req.data = req.get();
    const int r = uv_getaddrinfo(default_loop(), &req->req, &NetworkTcpClient::uv_on_client_getaddrinfo_done,
                                 host_.c_str(), nullptr, &hints);
    if (r != 0) {
        req.reset();
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] getaddrinfo error: %s %d %s ", now_ms(), host_.c_str(), r,
                  error_name(r));
        close();
        return;
    }
    req.release();  // freed by its completion
}

void NetworkTcpClient::uv_on_client_getaddrinfo_done(uv_getaddrinfo_t* req, int status, addrinfo* res) {
    // Freed last, releasing its reference to the client.
    std::unique_ptr<ClientResolveReq> r(static_cast<ClientResolveReq*>(req->data));
    NetworkTcpClient* self = r->client.get();
    if (status != 0) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] on get addr error :", now_ms());
        uv_freeaddrinfo(res);
        if (!self->closed_) self->close();
        return;
    }
    if (self->closed_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] Client Closed before getaddrinfo", now_ms());
        uv_freeaddrinfo(res);
        return;
    }
    // The hints ask for IPv4 only; anything else counts as no answer.
    const addrinfo* first = res;
    if (first == nullptr || first->ai_family != AF_INET || first->ai_addr == nullptr) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] on get addr error :", now_ms());
        uv_freeaddrinfo(res);
        self->close();
        return;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&self->addr_);
    in4->sin_family = AF_INET;
    in4->sin_addr = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr;
    uv_freeaddrinfo(res);
    self->tcp_connect();
}

void NetworkTcpClient::tcp_connect() {
    auto req = std::make_unique<TcpConnectReq>();
    req->client = shared_from_this();
    req->req.data = req.get();
    const int r = uv_tcp_connect(&req->req, &handle_->handle, reinterpret_cast<const sockaddr*>(&addr_),
                                 &NetworkTcpClient::uv_on_tcp_connect);
    if (r != 0) {
        req.reset();
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] on tcp connect failed1 : %d %s", now_ms(), r,
                  error_name(r));
        last_error_code_ = r;
        last_error_text_ = error_name(r);
        close();
        return;
    }
    req.release();  // freed by its completion
}

void NetworkTcpClient::uv_on_tcp_connect(uv_connect_t* req, int status) {
    std::unique_ptr<TcpConnectReq> r(static_cast<TcpConnectReq*>(req->data));
    NetworkTcpClient* self = r->client.get();
    if (status != 0) {
        self->last_error_code_ = status;
        self->last_error_text_ = error_text(status);
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] on tcp connect failed2 : %s:%u %d %s", now_ms(),
                  self->host_.c_str(), static_cast<unsigned>(self->port_), status, self->last_error_text_.c_str());
        if (!self->closed_) self->close();
        return;
    }
    if (self->closed_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] tcp conntected when close", now_ms());
        return;
    }
    self->connected_ = true;
    TcpHandle* handle = self->handle_;
    // Every text is a small write the peer answers: waiting for the
    // acknowledgement of the one before (Nagle) would stall each behind the
    // peer's delayed ACK. A failure leaves the line as it was.
    uv_tcp_nodelay(&handle->handle, 1);
    auto stream = std::make_shared<NetworkTcpStream>(handle);
    handle->stream = stream;
    stream->resume_read();
    const ConnectedFn fn = self->on_connected_;
    fn(self, stream.get());
    // The socket is the stream's now; the request still holds the client.
    handle->client.reset();
}

void NetworkTcpClient::on_timeout() {
    if (connected_ || closed_) return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] tcp connect timeout to %s:%d", now_ms(), host_.c_str(), port_);
    close();
}

void NetworkTcpClient::close() {
    if (closed_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] close when closed", now_ms());
        return;
    }
    closed_ = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->handle), &NetworkTcpClient::uv_on_client_close);
}

void NetworkTcpClient::uv_on_client_close(uv_handle_t* handle) {
    std::unique_ptr<TcpHandle> h(static_cast<TcpHandle*>(handle->data));
    const std::shared_ptr<NetworkTcpClient> self = h->client;
    if (!self) return;
    const ConnectErrorFn fn = self->on_connect_error_;
    const std::string text = self->last_error_text_;
    fn(self.get(), self->last_error_code_, text);
}

}  // namespace mynet
