// The line packet: a 4-byte big-endian header (flag byte, 24-bit total length)
// and a body that is one text, its zlib stream, or a run of packets. Framing and
// cutting are pure functions over bytes, so the line object only moves buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mynet {
class _ByteBuffer;
}

namespace zuvro_sdk {

constexpr size_t kLinePacketHeaderSize = 4;
// The 24-bit length field counts the header too.
constexpr size_t kLinePacketMaxSize = 0xFFFFFF;
// The line's receive buffer; a packet longer than this can never be cut.
constexpr size_t kLineRecvBufferSize = 1048576;
// Nested runs may nest again; a run nested deeper than this is treated as
// malformed, so that a hostile packet cannot exhaust the stack.
constexpr int kLineMaxNestDepth = 4;
// What one received packet may inflate to in all, its nested runs included:
// as much as the largest packet could carry uncompressed. A compressed packet
// inside a nested run that would go past it is treated as malformed.
constexpr size_t kLineMaxInflatedSize = kLinePacketMaxSize;
// The texts one received packet may yield, its nested runs included. The
// inflation allowance bounds bytes, not work: a small packet of nested empty
// packets would otherwise cut into millions of texts. No server sends a packet
// of more texts than this; the packet ends at the bound, logged once, and the
// texts before it go on as usual.
constexpr size_t kLineMaxTextsPerPacket = 10000;

// Flag bits of a line packet.
constexpr int kLineFlagCompressed = 0x01;
constexpr int kLineFlagNested = 0x02;
constexpr int kLineFlagClient = 0x80;

// The flag byte of a packet sent with these line flags: the nested bit cleared
// and the client bit added, carry out of the byte dropped.
uint8_t line_flag_byte(int32_t line_flags);

// The whole packet (header and body) for one text. The body is the text, or its
// zlib stream when bit 0 of the line flags is set. Returns the empty string
// when the text cannot be framed: compression refuses it (a text longer than
// compress_string accepts) or the packet would not fit the 24-bit length. The
// caller logs the refusal; nothing may go out in its place, since an empty
// body would reach the server as a text it cannot read. body_length, when
// given, receives the length of the body (0 when compression refused it).
std::string frame_line_packet(const std::string& text, int32_t line_flags,
                              size_t* body_length = nullptr);

// The 4 header bytes for a flag byte and a total length (at most 0xFFFFFF).
std::string line_packet_header(uint8_t flag_byte, uint32_t total_length);

// Cuts every complete packet out of data[0, size) and appends their texts in
// order. A flag byte of 0 means the line flags. Returns 0 when it stopped at an
// incomplete packet or at the end, -1 on a malformed packet (a length below 4),
// which is logged at level 4 with log_tag. consumed receives the number of bytes
// taken: on 0, the start of the incomplete packet, which stays for the next
// chunk. Malformed packets inside a nested run, runs nested deeper than
// kLineMaxNestDepth and compressed bodies past kLineMaxInflatedSize are logged
// and end that run only; an incomplete packet at the end of a nested run is
// dropped. A received packet ends after kLineMaxTextsPerPacket texts (logged
// once); the packets after it are still cut. On -1 the caller drops the texts too.
int decode_line_packets(const uint8_t* data, size_t size, int32_t line_flags,
                        const std::string& log_tag, std::vector<std::string>& texts,
                        size_t& consumed);

// The same over a buffer in reading mode: cuts from its position to its limit
// and moves the position past what was taken, so an incomplete packet stays at
// the position, header included.
int decode_line_packets(mynet::_ByteBuffer& buffer, int32_t line_flags, const std::string& log_tag,
                        std::vector<std::string>& texts);

// The ping the client sends: "line_ping:" and the line's counter in decimal.
std::string line_ping_text(uint32_t counter);

}  // namespace zuvro_sdk
