// The connect step of a log-in attempt: at most two lines at once to servers of
// the tcp server list; the first that connects becomes the session's line and
// carries the log-in or relogin packet.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "mynetlib/address.h"
#include "mynetlib/byte_buffer.h"
#include "mynetlib/tcp_client.h"
#include "mynetlib/tcp_stream.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/login_packets.h"
#include "sdk2/zuvrosdk/work.h"

namespace zuvro_sdk {

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kStepTimeoutMs = 10000;
constexpr size_t kMaxLines = 2;
constexpr size_t kLogExcerpt = 100;
constexpr size_t kFailureTextLength = 10;
const char kStage[] = "conn";

ConnEventProbe g_probe = nullptr;

// A log-in event of this step or its lines, seen by the test probe first.
void report_login_event(InterfaceLinkD* session, int type, int code) {
    if (g_probe != nullptr) g_probe(type, code);
    session->on_login_event(type, code, "");
}

bool attempt_current(const InterfaceLinkD* session, int32_t n) { return session->attempt_current(n, kStage); }

std::string line_tag(int32_t n, int i) { return "tcp." + std::to_string(n) + "." + std::to_string(i); }

void set_param(InterfaceLinkD* session, const std::string& key, Json::Value value) {
    if (session->step_report_params) (*session->step_report_params)[key] = std::move(value);
}

// A uniform index below bound from the generator random_number uses: draws
// beyond the last whole multiple of bound are drawn again.
size_t uniform_below(size_t bound) {
    const size_t range = 0x8000;
    const size_t limit = range - range % bound;
    size_t r;
    do {
        r = static_cast<size_t>(random_number());
    } while (r >= limit);
    return r % bound;
}

void shuffle_servers(std::vector<InterfaceLinkD::ServerAddr>& list) {
    for (size_t k = list.size(); k > 1; --k) std::swap(list[k - 1], list[uniform_below(k)]);
}

// The callbacks of one line of the step: the session, the attempt and the index.
struct LineContext {
    InterfaceLinkD* session;
    int32_t n;
    int i;
};

namespace conn_step {

void on_close(const LineContext& c, const std::shared_ptr<InterfaceLinkD::ConnInfo>& line) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s closed", now_ms(), line_tag(c.n, c.i).c_str());
    line->line_state = LineState::closed;
    line->stream = nullptr;
    // A closed line has nothing left to time; this also releases the tick's hold.
    line->stop_timer();
    // Only the session's own current line is lost: a line the session has
    // dropped (a retry, a newer line) closes silently.
    if (attempt_current(c.session, c.n) && c.session->current_line == line) report_login_event(c.session, 1, 0);
}

void on_connected(const LineContext& c, uint64_t start, const std::shared_ptr<SimpleWork>& job,
                  const InterfaceLinkD::ServerAddr& server, const std::string& address,
                  mynet::NetworkTcpStream* stream) {
    InterfaceLinkD* s = c.session;
    const std::string tag = line_tag(c.n, c.i);
    const mynet::InetSocketAddress peer = stream->peer_address();
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s connected %s:%u %u", now_ms(), tag.c_str(), peer.ip.c_str(),
              static_cast<unsigned>(peer.port()), 0u);
    if (!attempt_current(s, c.n)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s close on connected : wrong state %d : %d %s", now_ms(),
                  tag.c_str(), c.n, s->attempt_seq, kStage);
        stream->close();
        return;
    }
    const uint64_t now = now_ms();
    s->login_send_time = now;
    set_param(s, "i3_" + std::to_string(c.i) + "_t", Json::UInt64(now - start));
    set_param(s, "i3_" + std::to_string(c.i), "connected");
    if (!job->is_done()) {
        set_param(s, "t3", Json::UInt64(now - start));
        set_param(s, "i3", address + ":" + std::to_string(server.port));
    }
    if (job->is_done()) {
        // Another line has won, or the step has timed out.
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s close on connected : work end %d ", now_ms(), tag.c_str(),
                  c.n);
        stream->close();
        return;
    }
    job->end_step_job("", false);
    set_param(s, "step", "login");

    start_line(*s, c.n, c.i, stream);
}

void on_connect_error(const LineContext& c, uint64_t start, const std::shared_ptr<SimpleWork>& job, int code,
                      const std::string& text) {
    InterfaceLinkD* s = c.session;
    const std::string tag = line_tag(c.n, c.i);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s conn failed", now_ms(), tag.c_str());
    if (!attempt_current(s, c.n)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s close on connected : wrong state %d : %d %s", now_ms(),
                  tag.c_str(), c.n, s->attempt_seq, kStage);
        return;
    }
    set_param(s, "t_tcp" + std::to_string(c.i), Json::UInt64(now_ms() - start));
    set_param(s, "tcp" + std::to_string(c.i) + "_result", std::to_string(code) + ":" + text.substr(0, kFailureTextLength));
    job->end_step_job("conn failed", false);
}

void open_line(const LineContext& c, uint64_t start, const InterfaceLinkD::ServerAddr& server,
               const std::string& address, const std::shared_ptr<SimpleWork>& job) {
    auto client = std::make_shared<mynet::NetworkTcpClient>(address, server.port, kConnectTimeoutMs);
    client->set_on_connected([c, start, job, server, address](mynet::NetworkTcpClient*, mynet::NetworkTcpStream* st) {
        on_connected(c, start, job, server, address, st);
    });
    client->set_on_connect_error([c, start, job](mynet::NetworkTcpClient*, int code, const std::string& text) {
        on_connect_error(c, start, job, code, text);
    });
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s connecting %s:%d", now_ms(), line_tag(c.n, c.i).c_str(),
              server.host.c_str(), server.port);
    // The client keeps itself alive until the attempt has ended.
    client->connect();
}

void run(InterfaceLinkD* s, int32_t n, size_t count, const std::shared_ptr<SimpleWork>& job) {
    std::vector<InterfaceLinkD::ServerAddr>& list = s->tcp_servers;
    shuffle_servers(list);
    for (size_t i = 0; i < count && i < list.size(); ++i) {
        const LineContext c{s, n, static_cast<int>(i)};
        InterfaceLinkD::ServerAddr server = list[i];
        if (i == 1 && list[1].host == list[0].host) {
            // Two lines to one host fail together; prefer another host.
            for (size_t j = 2; j < list.size(); ++j) {
                if (list[j].host != list[0].host) {
                    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s replace %s %s", now_ms(),
                              line_tag(n, c.i).c_str(), list[j].host.c_str(), list[1].host.c_str());
                    server = list[j];
                    break;
                }
            }
        }
        const uint64_t start = now_ms();
        std::string address = s->use_nat64(s->nat64_state) ? mynet::nat64_address(server.host, s->nat64_prefix)
                                                            : server.host;
        const bool debug_server = !s->dbg_server_host.empty();
        if (debug_server) {
            server = InterfaceLinkD::ServerAddr{s->dbg_server_host, s->dbg_server_port};
            address = s->dbg_server_host;
        }
        set_param(s, "i3_" + std::to_string(i) + "_ip", address);
        set_param(s, "i3_" + std::to_string(i) + "_port", Json::Int(server.port));
        open_line(c, start, server, address, job);
        if (debug_server) break;
    }
}

void on_done(InterfaceLinkD* s, int32_t n, const std::string& outcome) {
    if (!attempt_current(s, n)) return;
    // An empty outcome: a line has connected.
    if (outcome.empty()) return;
    report_login_event(s, 0, 0);
}

}  // namespace conn_step

}  // namespace

void set_conn_event_probe_for_tests(ConnEventProbe probe) { g_probe = probe; }

std::shared_ptr<InterfaceLinkD::ConnInfo> start_line(InterfaceLinkD& session, int32_t n, int i,
                                                     mynet::NetworkTcpStream* stream) {
    InterfaceLinkD* s = &session;
    const LineContext c{s, n, i};
    auto line = std::make_shared<InterfaceLinkD::ConnInfo>();
    line->start_timer();
    line->stream = stream;
    line->attempt_seq = static_cast<uint32_t>(n);
    line->recv_buffer->flip();  // reading mode, nothing to read
    line->session = s;
    // A line still open here belongs to no attempt any more: left open, it
    // would go on pinging until the server dropped it.
    const std::shared_ptr<InterfaceLinkD::ConnInfo> replaced = std::move(s->current_line);
    s->current_line = line;
    if (replaced != nullptr && replaced->stream != nullptr) replaced->close();

    line->relogin = !s->line_id().empty();
    bool framed = true;
    if (!line->relogin) {
        LoginPacketFields fields;
        fields.account = s->account;
        fields.device = s->device_id;
        fields.token = s->token;
        fields.uid = s->login_uid;
        fields.app_id = s->app_id;
        framed = line->send_packet(login_packet_text(fields));
    } else {
        ReloginPacketFields fields;
        fields.line_id = s->line_id();
        fields.last_channel_msg_number = s->last_channel_msg_num;
        fields.config_line_login3 = s->config_line_login3;
        fields.attempt_seq = n;
        fields.app_id = s->app_id;
        fields.account = s->account;
        framed = line->send_packet(relogin_packet_text(fields));
    }
    // The answer time-out runs from here.
    line->login_sent_time = now_ms();

    stream->set_on_read([c, line](mynet::NetworkTcpStream* st, std::shared_ptr<mynet::_ByteBuffer>& chunk) {
        read_line_chunk(*c.session, c.n, c.i, line, st, chunk);
    });
    stream->set_on_close([c, line](mynet::NetworkTcpStream*) { conn_step::on_close(c, line); });
    // A first packet too large to frame (a host's huge account or token) went
    // nowhere: the line is lost now rather than after the answer time-out.
    if (!framed) line->close();
    return line;
}

void read_line_chunk(InterfaceLinkD& session, int32_t n, int i, const std::shared_ptr<InterfaceLinkD::ConnInfo>& line,
                     mynet::NetworkTcpStream* stream, std::shared_ptr<mynet::_ByteBuffer>& chunk) {
    InterfaceLinkD* s = &session;
    const std::string tag = line_tag(n, i);
    if (!attempt_current(s, n)) {
        log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s close on data %u %s", now_ms(), tag.c_str(),
                  static_cast<unsigned>(s->attempt_seq), s->stage.c_str());
        if (!stream->closed()) stream->close();
        return;
    }
    const std::shared_ptr<mynet::_ByteBuffer>& buffer = line->recv_buffer;
    buffer->compact();
    if (buffer->remaining() < chunk->remaining()) {
        log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s recv buffer overflow %u %u", now_ms(), tag.c_str(),
                  static_cast<unsigned>(buffer->remaining()), static_cast<unsigned>(chunk->remaining()));
        if (!stream->closed()) stream->close();
        return;
    }
    buffer->put_buffer(chunk);
    buffer->flip();
    std::vector<std::string> texts;
    if (line->decode_packets(buffer, texts) == -1) {
        // The texts cut before the malformed packet go with the line.
        if (!stream->closed()) stream->close();
        return;
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string& text = texts[k];
        // Once the session has let go of the line (a retry, a log-out, a
        // failed log-in), what else the chunk holds belongs to nobody.
        if (k > 0 && (s->current_line != line || line->stream == nullptr || !attempt_current(s, n))) {
            log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s line dropped, %u texts left unread", now_ms(), tag.c_str(),
                      static_cast<unsigned>(texts.size() - k));
            break;
        }
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s recv : [%u, %u] %s", now_ms(), tag.c_str(),
                  static_cast<unsigned>(text.size()), static_cast<unsigned>(buffer->remaining()),
                  text.substr(0, kLogExcerpt).c_str());
        // Each text sees the state its predecessors left.
        s->on_line_text(static_cast<uint32_t>(n), stream, line, text);
    }
}

void InterfaceLinkD::step_conn(int sequence) {
    const int32_t n = sequence;
    if (!attempt_current(n, kStage)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s wrong state %d : %d %s", now_ms(), kStage, n, attempt_seq,
                  kStage);
        return;
    }
    set_param(this, "step", kStage);
    switch (login_state()) {
        case 0:
            return;  // logged out meanwhile
        case 2:
        case 3:
            ++reconnect_attempts;
            onReconnecting(reconnect_attempts);
            if (login_state() == 0) return;  // reconnection given up
            break;
        default:
            break;
    }
    size_t count = std::min(tcp_servers.size(), kMaxLines);
    if (count == 0) {
        report_login_event(this, 0, 0);
        return;
    }
    if (!dbg_server_host.empty()) count = 1;
    InterfaceLinkD* self = this;
    auto job = std::make_shared<SimpleWork>(
        static_cast<int>(count), kStepTimeoutMs,
        [self, n, count](const std::shared_ptr<SimpleWork>& j) { conn_step::run(self, n, count, j); },
        [self, n](const std::shared_ptr<SimpleWork>&, const std::string& outcome) {
            conn_step::on_done(self, n, outcome);
        });
    job->start();
}

void InterfaceLinkD::close_login_line() {
    if (current_line) current_line->close();
}

}  // namespace zuvro_sdk
