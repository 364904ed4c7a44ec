#include "sdk2/zuvrosdk/line.h"

#include "base/clock.h"
#include "base/log.h"
#include "mynetlib/byte_buffer.h"
#include "mynetlib/tcp_stream.h"
#include "mynetlib/timer.h"
#include "sdk2/zuvrosdk/login_packets.h"
#include "sdk2/zuvrosdk/packet.h"

namespace zuvro_sdk {

InterfaceLinkD::ConnInfo::ConnInfo()
    : recv_buffer(std::make_shared<mynet::_ByteBuffer>(static_cast<unsigned>(kLineRecvBufferSize))) {}

std::string InterfaceLinkD::ConnInfo::log_tag() const { return "tcp." + std::to_string(attempt_seq); }

void InterfaceLinkD::ConnInfo::start_timer() {
    timer = std::make_shared<mynet::Timer>();
    timer->start_on_step(kTimerIntervalMs, -1, [self = shared_from_this()](mynet::Timer*) { self->on_timer(); });
}

bool InterfaceLinkD::ConnInfo::send_packet(const std::string& text) {
    // Framed first, so that a text too large fails alike with a stream or without.
    size_t body_length = 0;
    std::string packet = frame_line_packet(text, line_flags, &body_length);
    if (packet.empty()) {
        // Compression refused it or the 24-bit length cannot hold it: an empty
        // body or a wrong length would reach the server as something else.
        log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s send refused : packet too large [%u %u] %s", now_ms(),
                  log_tag().c_str(), static_cast<unsigned>(line_flags), static_cast<unsigned>(text.size()),
                  line_text_log_excerpt(text).c_str());
        return false;
    }
    if (stream == nullptr) return true;
    // The excerpt of a log-in packet has its token emptied.
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s send : [%u %u] %s", now_ms(), log_tag().c_str(),
              static_cast<unsigned>(line_flags), static_cast<unsigned>(body_length),
              line_text_log_excerpt(text).c_str());
    // A failed write closes the stream, which the close handler reports.
    stream->send(std::make_shared<mynet::_ByteBuffer>(std::move(packet)));
    return true;
}

void InterfaceLinkD::ConnInfo::send_ping() {
    ++ping_counter;
    send_packet(line_ping_text(ping_counter));
    last_ping_time = now_ms();
}

int InterfaceLinkD::ConnInfo::decode_packets(const std::shared_ptr<mynet::_ByteBuffer>& buffer,
                                             std::vector<std::string>& texts) {
    if (!buffer) return 0;
    return decode_line_packets(*buffer, line_flags, log_tag(), texts);
}

void InterfaceLinkD::ConnInfo::stop_timer() {
    if (!timer) return;
    timer->stop();
    timer.reset();  // releases the tick's reference to this line
}

void InterfaceLinkD::ConnInfo::close() {
    stop_timer();
    if (stream != nullptr) {
        mynet::NetworkTcpStream* s = stream;
        stream = nullptr;
        if (!s->closed()) s->close();
    }
}

void InterfaceLinkD::ConnInfo::on_timer() {
    const uint64_t now = now_ms();
    switch (line_state) {
        case LineState::answer_awaited:
            if (now - login_sent_time > static_cast<uint64_t>(static_cast<int64_t>(login_timeout))) {
                log_write(LOG_NORMAL, LOG_MODULE, "%llu : line login timeout %u", now_ms(), attempt_seq);
                // The close handler then reports the lost line.
                if (stream != nullptr && !stream->closed()) stream->close();
            }
            break;
        case LineState::logged_in:
            // No new ping in the background; an outstanding one still times out.
            if (session != nullptr && !session->background && !ping_outstanding() &&
                now - last_pong_time > static_cast<uint64_t>(static_cast<int64_t>(session->config_ping_time))) {
                send_ping();
                break;
            }
            if (ping_outstanding() &&
                now - last_ping_time > static_cast<uint64_t>(static_cast<int64_t>(ping_timeout))) {
                if (stream != nullptr && !stream->closed()) stream->close();
            }
            break;
        case LineState::closed:
            break;
    }
}

}  // namespace zuvro_sdk
