// The line: the one TCP connection from a session to a signaling server, its
// packet writer and cutter, its ping and its 500 ms timer. The connect step
// (connect.cpp) makes a line once a connection is up and installs the reader
// and the close handler on its stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk2/zuvrosdk/session.h"

namespace mynet {
class _ByteBuffer;
class NetworkTcpStream;
class Timer;
}  // namespace mynet

namespace zuvro_sdk {

// Where a line is in its life.
enum class LineState : int32_t {
    answer_awaited = 0,  // log-in or relogin packet sent
    logged_in = 1,       // set by the server texts on a successful answer
    closed = 2,          // set by the close handler once the stream has closed
};

// One line. Network thread only; always made with a shared pointer (its timer
// holds a strong reference until close stops it).
class InterfaceLinkD::ConnInfo : public std::enable_shared_from_this<InterfaceLinkD::ConnInfo> {
public:
    static constexpr int kTimerIntervalMs = 500;

    // The fields' initial values and the 1 MiB receive buffer; no network activity.
    ConnInfo();
    ConnInfo(const ConnInfo&) = delete;
    ConnInfo& operator=(const ConnInfo&) = delete;

    // Makes and starts the 500 ms line timer.
    void start_timer();
    // Frames one text with the line flags and sends it; nothing goes out
    // without a stream. False when the text cannot be framed (too large to
    // compress, or past the 24-bit length), stream or not: nothing is sent and
    // a line at level 4 says so.
    bool send_packet(const std::string& text);
    // Sends the next "line_ping:<counter>".
    void send_ping();
    // Cuts every complete packet out of the buffer (reading mode) into texts:
    // 0 when it stopped at an incomplete packet or the end, -1 on a malformed one.
    int decode_packets(const std::shared_ptr<mynet::_ByteBuffer>& buffer, std::vector<std::string>& texts);
    // Stops the timer and closes the stream; the close handler sets the state.
    void close();
    // Stops and drops the timer, releasing its hold on the line.
    void stop_timer();

    // A ping has gone out and no pong has come back since.
    bool ping_outstanding() const { return last_ping_time > last_pong_time; }
    // "tcp." and the attempt sequence number: the writer's and the cutter's tag.
    std::string log_tag() const;

    int32_t ping_timeout = 8000;   // ms
    int32_t login_timeout = 5000;  // ms
    uint32_t attempt_seq = 0;      // the attempt that opened the line
    // Used for sending and for received flag bytes of 0; 0 (plain) until log-in.
    int32_t line_flags = 0;
    uint64_t login_sent_time = 0;
    // The first text sent was a relogin packet (else the log-in packet): the
    // answer awaited is read by it.
    bool relogin = false;
    LineState line_state = LineState::answer_awaited;
    // Not owned: the stream keeps itself alive until its close has completed.
    mynet::NetworkTcpStream* stream = nullptr;
    std::shared_ptr<mynet::_ByteBuffer> recv_buffer;
    uint32_t ping_counter = 0;
    uint64_t last_ping_time = 0;
    uint64_t last_pong_time = 0;  // set by the server texts on "line_pong:"
    std::shared_ptr<mynet::Timer> timer;
    InterfaceLinkD* session = nullptr;  // lives for the rest of the process

private:
    void on_timer();
};

// The connect step's part once a connection of attempt n (line index i) has won:
// makes the line, makes it the session's current line (closing the one it
// replaces, which no attempt holds any more), sends the log-in or relogin
// packet and installs the reader and the close handler on the stream.
std::shared_ptr<InterfaceLinkD::ConnInfo> start_line(InterfaceLinkD& session, int32_t n, int i,
                                                     mynet::NetworkTcpStream* stream);

// The line's reader: one received chunk of attempt n's line i, cut into texts
// that go to on_line_text. Installed on the stream by start_line.
void read_line_chunk(InterfaceLinkD& session, int32_t n, int i, const std::shared_ptr<InterfaceLinkD::ConnInfo>& line,
                     mynet::NetworkTcpStream* stream, std::shared_ptr<mynet::_ByteBuffer>& chunk);

// Test support: when set, sees each log-in event (type, code) that the connect
// step and its lines report, just before the log-in state machine gets it.
// Network thread only.
using ConnEventProbe = void (*)(int type, int code);
void set_conn_event_probe_for_tests(ConnEventProbe probe);

}  // namespace zuvro_sdk
