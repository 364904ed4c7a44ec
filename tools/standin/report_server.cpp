#include "standin/report_server.h"

#include <cstring>
#include <memory>

#include "standin/codec.h"

namespace standin {

struct ReportServer::Socket {
    uv_udp_t handle{};
    ReportServer* owner = nullptr;
    char buffer[65536];
};

namespace {

struct SendRequest {
    uv_udp_send_t req{};
    std::string data;
};

// The acknowledgement text for a report with that seq, or "" for none.
std::string ack_text(const ReportAck& ack, uint32_t seq) {
    Json::Value object(Json::objectValue);
    switch (ack.kind) {
        case ReportAck::Kind::ack:
            object["seq"] = seq;
            return json_compact(object);
        case ReportAck::Kind::wrong_seq:
            object["seq"] = seq + 1;
            return json_compact(object);
        case ReportAck::Kind::text:
        case ReportAck::Kind::raw:
            return ack.text;
        case ReportAck::Kind::silent:
            break;
    }
    return std::string();
}

}  // namespace

bool ReportServer::start(const std::string& host, int port, std::string& error) {
    sockaddr_storage addr{};
    if (!make_address(host, port, addr, error)) return false;
    auto socket = std::make_unique<Socket>();
    socket->owner = this;
    socket->handle.data = socket.get();
    uv_udp_init(core_.loop.uv(), &socket->handle);
    int rc = uv_udp_bind(&socket->handle, reinterpret_cast<const sockaddr*>(&addr), 0);
    if (rc == 0) rc = uv_udp_recv_start(&socket->handle, &ReportServer::on_alloc, &ReportServer::on_recv);
    sockets_.push_back(socket.release());
    if (rc != 0) {
        error = "report udp " + host + ":" + std::to_string(port) + ": " + uv_strerror(rc);
        close_all();
        return false;
    }
    return true;
}

void ReportServer::close_all() { close_and_delete(sockets_); }

void ReportServer::on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    auto* socket = static_cast<Socket*>(handle->data);
    *buf = uv_buf_init(socket->buffer, sizeof(socket->buffer));
}

void ReportServer::on_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                           unsigned flags) {
    auto* socket = static_cast<Socket*>(handle->data);
    if (nread < 0) {
        socket->owner->core_.log("report udp: receive error %s", uv_strerror(static_cast<int>(nread)));
        return;
    }
    if (addr == nullptr) return;
    if (flags & UV_UDP_PARTIAL) {
        socket->owner->core_.log("report udp: datagram too long, dropped");
        return;
    }
    socket->owner->handle_datagram(std::string(buf->base, static_cast<size_t>(nread)), addr);
}

void ReportServer::handle_datagram(const std::string& data, const sockaddr* from) {
    ReportRecord record;
    record.time_ms = steady_ms();
    record.raw = data;
    address_text(from, record.sender, record.sender_port);
    if (!zlib_inflate(data, record.text)) {
        record.error = "not zlib";
    } else if (!json_read(record.text, record.report) || !record.report.isObject()) {
        record.error = "not a json object";
        record.report = Json::Value();
    } else {
        record.ok = true;
    }
    uint32_t seq = 0;
    if (record.ok && record.report.isMember("seq") && record.report["seq"].isUInt()) {
        seq = record.report["seq"].asUInt();
    }

    sockaddr_storage to{};
    std::memcpy(&to, from, from->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));

    std::string datagram;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (record.ok) {
            Config& config = core_.config;
            ReportAck ack = config.report_default;
            if (!config.report_queue.empty()) {
                ack = config.report_queue.front();
                config.report_queue.pop_front();
            }
            record.answered = ack_text(ack, seq);
            if (!record.answered.empty()) {
                datagram = ack.kind == ReportAck::Kind::raw ? record.answered : zlib_deflate(record.answered);
            }
        }
        core_.record.reports.push_back(record);
    }
    core_.changed.notify_all();

    if (!record.ok) {
        core_.log("report udp: dropped datagram from %s:%d (%s)", record.sender.c_str(), record.sender_port,
                  record.error.c_str());
        return;
    }
    core_.log("report udp: %s from %s:%d -> %s", record.text.substr(0, 200).c_str(), record.sender.c_str(),
              record.sender_port, datagram.empty() ? "(silent)" : record.answered.substr(0, 100).c_str());
    if (!datagram.empty()) send(to, std::move(datagram));
}

void ReportServer::send(const sockaddr_storage& to, std::string data) {
    if (sockets_.empty()) return;
    auto request = std::make_unique<SendRequest>();
    request->data = std::move(data);
    request->req.data = request.get();
    uv_buf_t buf = uv_buf_init(&request->data[0], static_cast<unsigned>(request->data.size()));
    const int rc = uv_udp_send(&request->req, &sockets_.front()->handle, &buf, 1,
                               reinterpret_cast<const sockaddr*>(&to),
                               [](uv_udp_send_t* req, int) { delete static_cast<SendRequest*>(req->data); });
    if (rc != 0) {
        core_.log("report udp: send failed %s", uv_strerror(rc));
        return;
    }
    request.release();
}

}  // namespace standin
