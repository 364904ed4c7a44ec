// Line packet cutting over bytes a server sends: the byte-view form, the
// _ByteBuffer form with the readable bytes not at the start of the storage,
// and the same bytes arriving in chunks, which must cut into the same texts.
//
// Input: the bytes, then (taken from the end) the line flags, the number of
// bytes already read in the buffer, and the chunk sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "mynetlib/byte_buffer.h"
#include "sdk2/zuvrosdk/packet.h"

using namespace zuvro_sdk;

namespace {

uint32_t header_length(const uint8_t* p) {
    return ((uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t line_flags = in.ConsumeIntegral<int32_t>();
    const uint16_t already_read = in.ConsumeIntegral<uint16_t>() % 64;
    const uint8_t chunk_seed = in.ConsumeIntegral<uint8_t>();
    // Exactly sized, so that any read past the end is caught.
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    const std::string tag = "[fuzz]";

    // The byte view.
    std::vector<std::string> texts;
    size_t consumed = 0;
    const int result = decode_line_packets(bytes.data(), bytes.size(), line_flags, tag, texts, consumed);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(consumed <= bytes.size());
    if (result == 0) {
        // It stopped at the end or at an incomplete packet, never before a whole one.
        const size_t left = bytes.size() - consumed;
        FUZZ_CHECK(left < kLinePacketHeaderSize || header_length(bytes.data() + consumed) > left);
    }

    // The buffer form, its position past bytes the line already read.
    mynet::_ByteBuffer buffer(unsigned(already_read + bytes.size()));
    std::string junk(already_read, '\x01');
    buffer.put_bytes(junk.data(), uint32_t(junk.size()));
    buffer.put_bytes(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
    buffer.flip();
    FUZZ_CHECK(buffer.skip(already_read));
    std::vector<std::string> buffer_texts;
    const int buffer_result = decode_line_packets(buffer, line_flags, tag, buffer_texts);
    FUZZ_CHECK(buffer_result == result);
    FUZZ_CHECK(buffer_texts == texts);
    if (result == 0) FUZZ_CHECK(buffer.position() == already_read + consumed);

    // The same bytes in chunks, as a stream delivers them: what stays is kept
    // for the next chunk, so the texts come out the same.
    if (result == 0) {
        std::vector<std::string> chunk_texts;
        std::string pending;
        size_t at = 0;
        unsigned step = chunk_seed;
        while (at < bytes.size()) {
            step = step * 1103515245u + 12345u;
            const size_t n = std::min(bytes.size() - at, size_t(1 + (step >> 16) % 97));
            pending.append(reinterpret_cast<const char*>(bytes.data()) + at, n);
            at += n;
            size_t taken = 0;
            const int r = decode_line_packets(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(),
                                              line_flags, tag, chunk_texts, taken);
            FUZZ_CHECK(r == 0);
            pending.erase(0, taken);
        }
        FUZZ_CHECK(chunk_texts == texts);
        FUZZ_CHECK(pending.size() == bytes.size() - consumed);
    }
    return 0;
}
