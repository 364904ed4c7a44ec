#include "standin/discovery_server.h"

#include <cstring>
#include <memory>

namespace standin {

struct DiscoveryServer::Socket {
    uv_udp_t handle{};
    DiscoveryServer* owner = nullptr;
    int port = 0;
    char buffer[65536];
};

namespace {

struct SendRequest {
    uv_udp_send_t req{};
    std::string data;
};

}  // namespace

DiscoveryServer::~DiscoveryServer() = default;

bool DiscoveryServer::start(const std::string& host, const std::vector<int>& ports,
                            std::string& error) {
    for (int port : ports) {
        sockaddr_storage addr{};
        if (!make_address(host, port, addr, error)) {
            close_all();
            return false;
        }
        auto socket = std::make_unique<Socket>();
        socket->owner = this;
        socket->port = port;
        socket->handle.data = socket.get();
        uv_udp_init(core_.loop.uv(), &socket->handle);
        int rc = uv_udp_bind(&socket->handle, reinterpret_cast<const sockaddr*>(&addr), 0);
        if (rc == 0) {
            rc = uv_udp_recv_start(&socket->handle, &DiscoveryServer::on_alloc,
                                   &DiscoveryServer::on_recv);
        }
        Socket* raw = socket.release();
        sockets_.push_back(raw);
        if (rc != 0) {
            error = "udp " + host + ":" + std::to_string(port) + ": " + uv_strerror(rc);
            close_all();
            return false;
        }
    }
    return true;
}

void DiscoveryServer::close_all() { close_and_delete(sockets_); }

void DiscoveryServer::on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    auto* socket = static_cast<Socket*>(handle->data);
    *buf = uv_buf_init(socket->buffer, sizeof(socket->buffer));
}

void DiscoveryServer::on_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                              const sockaddr* addr, unsigned flags) {
    auto* socket = static_cast<Socket*>(handle->data);
    if (nread < 0) {
        socket->owner->core_.log("udp %d: receive error %s", socket->port,
                                 uv_strerror(static_cast<int>(nread)));
        return;
    }
    if (addr == nullptr) return;  // nothing more to read
    if (flags & UV_UDP_PARTIAL) {
        socket->owner->core_.log("udp %d: datagram too long, dropped", socket->port);
        return;
    }
    socket->owner->handle_datagram(*socket, std::string(buf->base, static_cast<size_t>(nread)),
                                   addr);
}

void DiscoveryServer::handle_datagram(Socket& socket, const std::string& data,
                                      const sockaddr* from) {
    DiscoveryRecord record;
    record.time_ms = steady_ms();
    record.port = socket.port;
    record.raw = data;
    address_text(from, record.sender, record.sender_port);
    record.ok = parse_ulbs_request(data, record.request, record.error);

    sockaddr_storage to{};
    std::memcpy(&to, from, from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));

    std::string datagram;
    uint64_t delay = 0;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (record.ok) {
            Config& config = core_.config;
            DiscoveryReply reply = config.discovery_default;
            if (!config.discovery_queue.empty()) {
                reply = config.discovery_queue.front();
                config.discovery_queue.pop_front();
            }
            if (reply.kind != DiscoveryReply::Kind::silent) {
                datagram = build_answer(reply, reply.tcp ? *reply.tcp : config.line_servers,
                                        config.http_servers, record.answered);
                delay = reply.delay_ms;
            }
        }
        core_.record.discovery.push_back(record);
    }
    core_.changed.notify_all();

    if (!record.ok) {
        core_.log("udp %d: dropped datagram from %s:%d (%s)", socket.port, record.sender.c_str(),
                  record.sender_port, record.error.c_str());
        return;
    }
    core_.log("udp %d: %s from %s:%d -> %s", socket.port, record.request.text.c_str(),
              record.sender.c_str(), record.sender_port,
              datagram.empty() ? "(silent)" : record.answered.substr(0, 200).c_str());
    if (datagram.empty()) return;
    if (delay == 0) {
        send(socket, to, std::move(datagram));
        return;
    }
    // Sockets and pending timers close together at stop, so the socket
    // outlives every timer that may still fire.
    Socket* target = &socket;
    core_.loop.run_after(delay, [this, target, to, datagram]() mutable {
        send(*target, to, std::move(datagram));
    });
}

std::string DiscoveryServer::build_answer(const DiscoveryReply& reply,
                                          const std::vector<Endpoint>& own,
                                          const std::vector<Endpoint>& http,
                                          std::string& text) const {
    using Kind = DiscoveryReply::Kind;
    switch (reply.kind) {
        case Kind::answer:
            text = "ok " + make_discovery_reply(own, &http);
            return zlib_deflate(text);
        case Kind::no_http:
            text = "ok " + make_discovery_reply(own, nullptr);
            return zlib_deflate(text);
        case Kind::refuse:
        case Kind::raw_text:
            text = reply.text;
            return zlib_deflate(text);
        case Kind::not_zlib:
            text = "this is no zlib stream";
            return text;
        case Kind::cut: {
            text = "ok " + make_discovery_reply(own, &http);
            std::string stream = zlib_deflate(text);
            stream.resize(stream.size() / 2);
            return stream;
        }
        case Kind::oversize: {
            // Noise compresses badly, so the datagram stays above 2048 bytes.
            Json::Value object;
            json_read(make_discovery_reply(own, &http), object);
            static const char kAlphabet[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string pad;
            uint32_t seed = 12345;
            for (int i = 0; i < 6000; ++i) {
                seed = seed * 1103515245u + 12345u;
                pad.push_back(kAlphabet[(seed >> 16) & 63]);
            }
            object["pad"] = pad;
            text = "ok " + json_compact(object);
            return zlib_deflate(text);
        }
        case Kind::silent:
            break;
    }
    return std::string();
}

void DiscoveryServer::send(Socket& socket, const sockaddr_storage& to, std::string data) {
    auto request = std::make_unique<SendRequest>();
    request->data = std::move(data);
    request->req.data = request.get();
    uv_buf_t buf = uv_buf_init(&request->data[0], static_cast<unsigned>(request->data.size()));
    const int rc = uv_udp_send(&request->req, &socket.handle, &buf, 1,
                               reinterpret_cast<const sockaddr*>(&to),
                               [](uv_udp_send_t* req, int) {
                                   delete static_cast<SendRequest*>(req->data);
                               });
    if (rc != 0) {
        core_.log("udp %d: send failed %s", socket.port, uv_strerror(rc));
        return;
    }
    request.release();
}

}  // namespace standin
