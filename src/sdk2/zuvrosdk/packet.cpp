#include "sdk2/zuvrosdk/packet.h"

#include "base/clock.h"
#include "base/compress.h"
#include "base/log.h"
#include "mynetlib/byte_buffer.h"

namespace zuvro_sdk {

namespace {

uint32_t read_u32_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// What the received packet being cut may still cause: bytes of inflation and
// texts. Once the texts are used up the rest of the packet is skipped.
struct Allowance {
    size_t inflate_left = kLineMaxInflatedSize;
    size_t texts_left = kLineMaxTextsPerPacket;
    bool exhausted = false;
};

// One run of packets at the given nesting depth (0 for the received bytes).
int decode_run(const uint8_t* data, size_t size, int32_t line_flags, const std::string& log_tag,
               std::vector<std::string>& texts, size_t& consumed, int depth, Allowance& allowance) {
    consumed = 0;
    if (depth > kLineMaxNestDepth) {
        log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s decode packet error nested depth=%d", now_ms(),
                  log_tag.c_str(), depth);
        return -1;
    }
    size_t pos = 0;
    for (;;) {
        const size_t left = size - pos;
        if (left < kLinePacketHeaderSize) break;
        const uint32_t header = read_u32_be(data + pos);
        uint8_t flags = uint8_t(header >> 24);
        const size_t length = header & 0xFFFFFFu;
        // The incomplete packet stays, header included, for the next chunk.
        if (left < length) break;
        const uint8_t* packet = data + pos;
        pos += length;
        consumed = pos;
        if (length < kLinePacketHeaderSize) {
            log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s decode packet error size=%d, packet.size()=%d",
                      now_ms(), log_tag.c_str(), int(length), int(length));
            return -1;
        }
        const char* raw_body = reinterpret_cast<const char*>(packet) + kLinePacketHeaderSize;
        const size_t raw_length = length - kLinePacketHeaderSize;
        if (flags == 0) flags = uint8_t(line_flags);
        // Each received packet starts with the whole allowance; nested
        // compressed runs share it, so that a few kilobytes cannot inflate,
        // level by level, past any memory, nor cut into endless texts.
        if (depth == 0) allowance = Allowance();
        if (allowance.exhausted) {
            // Inside a nested run: the packet has ended.
            return -1;
        }
        size_t& inflate_left = allowance.inflate_left;
        std::string body;
        if (flags & kLineFlagCompressed) {
            // Inflated straight from the received bytes; a body that does not
            // inflate goes on as an empty one.
            body = uncompress_string(raw_body, raw_length);
            if (body.size() > inflate_left) {
                log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s decode packet error inflated size=%d", now_ms(),
                          log_tag.c_str(), int(body.size()));
                return -1;
            }
            inflate_left -= body.size();
        } else {
            body.assign(raw_body, raw_length);  // the text's one copy out of the buffer
        }
        if (flags & kLineFlagNested) {
            // A malformed or cut-off inner run ends only itself.
            size_t inner_consumed = 0;
            decode_run(reinterpret_cast<const uint8_t*>(body.data()), body.size(), line_flags, log_tag,
                       texts, inner_consumed, depth + 1, allowance);
        } else if (allowance.texts_left == 0) {
            log_write(LOG_ERROR, LOG_MODULE, "%llu : %-15s decode packet error texts=%d", now_ms(), log_tag.c_str(),
                      int(kLineMaxTextsPerPacket));
            allowance.exhausted = true;
            if (depth > 0) return -1;
        } else {
            --allowance.texts_left;
            texts.push_back(std::move(body));
        }
    }
    return 0;
}

}  // namespace

uint8_t line_flag_byte(int32_t line_flags) {
    return uint8_t(((line_flags & 0xFD) + kLineFlagClient) & 0xFF);
}

std::string line_packet_header(uint8_t flag_byte, uint32_t total_length) {
    const uint32_t header = (uint32_t(flag_byte) << 24) | (total_length & 0xFFFFFFu);
    std::string out(4, '\0');
    out[0] = char(header >> 24);
    out[1] = char((header >> 16) & 0xFF);
    out[2] = char((header >> 8) & 0xFF);
    out[3] = char(header & 0xFF);
    return out;
}

std::string frame_line_packet(const std::string& text, int32_t line_flags, size_t* body_length) {
    const bool compressed = (line_flags & kLineFlagCompressed) != 0;
    std::string body = compressed ? compress_string(text) : text;
    if (body_length != nullptr) *body_length = body.size();
    // A zlib stream is never empty, not even of an empty text: empty means refused.
    if (compressed && body.empty()) return std::string();
    if (body.size() > kLinePacketMaxSize - kLinePacketHeaderSize) return std::string();
    std::string packet = line_packet_header(line_flag_byte(line_flags),
                                            uint32_t(body.size() + kLinePacketHeaderSize));
    packet += body;
    return packet;
}

int decode_line_packets(const uint8_t* data, size_t size, int32_t line_flags,
                        const std::string& log_tag, std::vector<std::string>& texts,
                        size_t& consumed) {
    Allowance allowance;
    return decode_run(data, size, line_flags, log_tag, texts, consumed, 0, allowance);
}

int decode_line_packets(mynet::_ByteBuffer& buffer, int32_t line_flags, const std::string& log_tag,
                        std::vector<std::string>& texts) {
    const int left = buffer.remaining();
    if (left <= 0) return 0;
    size_t consumed = 0;
    const int result =
        decode_line_packets(reinterpret_cast<const uint8_t*>(buffer.data()) + buffer.position(),
                            size_t(left), line_flags, log_tag, texts, consumed);
    // The incomplete packet, if any, stays for the next chunk.
    buffer.skip(uint32_t(consumed));
    return result;
}

std::string line_ping_text(uint32_t counter) { return "line_ping:" + std::to_string(counter); }

}  // namespace zuvro_sdk
