// The line codecs beside their bare counterparts of the same bytes, in one
// process: framing against a memcpy of header and text, compressed framing
// against zlib's own deflate (and a stored-block zlib stream of the same
// text), cutting a 2048-byte chunk of packets against a memcpy of the chunk
// and against inflate of the same bodies. Each figure is the best median of a
// few batches, in nanoseconds per operation.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "sdk2/zuvrosdk/packet.h"

using namespace zuvro_sdk;

namespace {

// Both texts have the shape the line carries: a word, a name, two numbers and a JSON body. kCall
// is what the framing figures use, kReply fills the chunks that the decoding figures cut.
const std::string kCall = "call channel_join 17 0 {\"name\":\"room-42\",\"vid\":\"zuvro-test-app\"}";
const std::string kReply = "call_ret channel_join 17 0 {\"result\":\"ok\",\"list\":[[\"alice\",1],[\"bob\",2]]}";
// A request of the size a 64-byte payload gives (88 bytes).
const std::string kCall88 = "call im 42 0 {\"msg\":\"" + std::string(52, 'x') + "\",\"to\":\"p\"}";

// Every measured body adds something it computed to this sum. Being volatile, it obliges the
// compiler to perform the reads and writes, so work whose result is otherwise dropped is not
// optimised away.
volatile size_t g_sink = 0;

bool quiet(const std::string&) { return true; }

// Nanoseconds per call of fn: the median of 7 batches sized to about 20 ms.
double ns_per_op(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    // The batch size starts at one call and doubles until a batch lasts more than 20 ms. An
    // operation of 5 ns ends at n = 4194304, about 21 ms, since half as many calls take only about
    // 10.5 ms.
    size_t n = 1;
    for (;;) {
        const auto t0 = clock::now();
        for (size_t i = 0; i < n; ++i) fn();
        const double el = std::chrono::duration<double>(clock::now() - t0).count();
        // The second test bounds the search for a body that costs next to nothing: doubling stops
        // at 2^29 calls even if 20 ms were never reached.
        if (el > 0.02 || n > (1u << 28)) break;
        n *= 2;
    }
    std::vector<double> runs;
    for (int r = 0; r < 7; ++r) {
        const auto t0 = clock::now();
        for (size_t i = 0; i < n; ++i) fn();
        runs.push_back(std::chrono::duration<double, std::nano>(clock::now() - t0).count() / double(n));
    }
    // With seven sorted runs, index 3 is the middle one, so a batch or two slowed by the scheduler
    // do not move the result.
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void line(const char* name, double ns, const char* floor_name, double floor_ns) {
    std::printf("%-40s %10.1f   %-44s %10.1f %8.2fx\n", name, ns, floor_name, floor_ns, ns / floor_ns);
}

// Holds whole packets only, as many as fit in 2048 bytes: a packet of 79 bytes gives 25 of them,
// 1975 bytes. The packet must not be empty, because adding nothing would never end the loop.
std::string chunk_of(const std::string& packet) {
    std::string chunk;
    while (chunk.size() + packet.size() <= 2048) chunk += packet;
    return chunk;
}

// A zlib stream of one stored block: header, block header, the bytes, Adler-32.
size_t stored_stream(const std::string& in, unsigned char* out) {
    out[0] = 0x78;
    out[1] = 0x01;
    out[2] = 0x01;  // final block, stored
    // A stored block gives its length in 16 bits, so the input may be at most 65535 bytes. The
    // length goes out low byte first, followed by its complement: 88 bytes become 58 00 A7 FF.
    const uint16_t len = uint16_t(in.size());
    out[3] = uint8_t(len);
    out[4] = uint8_t(len >> 8);
    out[5] = uint8_t(~len);
    out[6] = uint8_t(uint16_t(~len) >> 8);
    std::memcpy(out + 7, in.data(), in.size());
    // The inner call with a null buffer returns Adler-32's starting value, from which the sum over
    // the text continues.
    const uLong a = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(in.data()), uInt(in.size()));
    unsigned char* p = out + 7 + in.size();
    // The checksum goes out high byte first, the reverse of the block length above.
    p[0] = uint8_t(a >> 24);
    p[1] = uint8_t(a >> 16);
    p[2] = uint8_t(a >> 8);
    p[3] = uint8_t(a);
    // Two bytes of stream header, five of block header and four of checksum surround the text, so
    // out needs room for in.size() + 11.
    return in.size() + 11;
}

}  // namespace

int main() {
    base::log_set_callback_hook(&quiet);
    std::printf("codec bench (ns per operation)\n");
    std::printf("%-40s %10s   %-44s %10s %9s\n", "library", "ns", "bare counterpart", "ns", "ratio");

    // Static, so the lambdas below reach it without a capture. The longest text is 4096 bytes,
    // which fits here both deflated and as a stored stream of 4107 bytes.
    static char out[8192];
    const double frame_plain = ns_per_op([] { g_sink += frame_line_packet(kCall, 0).size(); });
    const double memcpy_call = ns_per_op([] {
        out[0] = char(0x80);
        std::memcpy(out + 4, kCall.data(), kCall.size());
        g_sink += size_t(out[7]);
    });
    line("frame plain call (70 bytes)", frame_plain, "memcpy of header + text", memcpy_call);
    const double string_copy = ns_per_op([] {
        std::string p;
        // Reserving header and text together keeps the two appends from growing the string again.
        p.reserve(kCall.size() + 4);
        // The explicit length is needed because the header holds zero bytes, at which a plain C
        // string would end.
        p.append("\x80\x00\x00\x00", 4);
        p.append(kCall);
        g_sink += p.size();
    });
    line("frame plain call (70 bytes)", frame_plain, "one std::string copy (1 allocation)", string_copy);

    z_stream zs{};
    // One deflate state serves all texts. Its allocation happens here, outside the timed bodies,
    // which pay for a reset instead.
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    const auto deflate_text = [&zs](const std::string& text) {
        return ns_per_op([&] {
            // Z_FINISH ends the stream, so the state must be reset before it can take the next
            // text.
            deflateReset(&zs);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            zs.avail_in = uInt(text.size());
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = sizeof out;
            deflate(&zs, Z_FINISH);
            g_sink += zs.total_out;
        });
    };
    const double frame_z = ns_per_op([] { g_sink += frame_line_packet(kCall, kLineFlagCompressed).size(); });
    line("frame compressed call (70 bytes)", frame_z, "deflateReset + deflate, default state", deflate_text(kCall));
    const double frame_z88 = ns_per_op([] { g_sink += frame_line_packet(kCall88, kLineFlagCompressed).size(); });
    const double stored88 = ns_per_op([] { g_sink += stored_stream(kCall88, reinterpret_cast<unsigned char*>(out)); });
    line("frame compressed call (88 bytes)", frame_z88, "deflateReset + deflate, default state", deflate_text(kCall88));
    line("frame compressed call (88 bytes)", frame_z88, "stored-block zlib stream of the text", stored88);

    // What deflate saves by text length, to show where compression pays.
    std::printf("\ndeflate at the default level by text length (the line's texts are JSON calls):\n");
    std::printf("%8s %10s %10s %12s %12s\n", "bytes", "deflated", "stored", "deflate ns", "stored ns");
    for (size_t n : {64, 128, 256, 512, 1024, 4096}) {
        std::string text = "call user_set_attr 9 0 {\"name\":\"profile\",\"value\":\"";
        while (text.size() + 3 < n) text += "abcdefghij"[text.size() % 10];
        text.resize(n - 2, 'z');
        text += "\"}";
        const uLong bound = compressBound(uLong(n));
        std::vector<Bytef> z(bound);
        // On entry zl is the room in z, on return the compressed length that the table prints.
        // compressBound makes that room sufficient for any text of n bytes.
        uLongf zl = bound;
        compress2(z.data(), &zl, reinterpret_cast<const Bytef*>(text.data()), uLong(n), Z_DEFAULT_COMPRESSION);
        const double dns = deflate_text(text);
        const double sns = n <= 65535 ? ns_per_op([&] { g_sink += stored_stream(text, reinterpret_cast<unsigned char*>(out)); }) : 0;
        std::printf("%8zu %10lu %10zu %12.1f %12.1f\n", n, zl, n + 11, dns, sns);
    }
    std::printf("\n");
    deflateEnd(&zs);

    const std::string plain_packet = frame_line_packet(kReply, 0);
    const std::string chunk = chunk_of(plain_packet);
    std::vector<std::string> texts;
    const double decode = ns_per_op([&] {
        // Clearing keeps the vector's capacity, so after the first pass its own array need not
        // grow again.
        texts.clear();
        size_t consumed = 0;
        decode_line_packets(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), 0, "tcp.1", texts,
                            consumed);
        g_sink += texts.size();
    });
    static char src[2048], dst[2048];
    std::memset(src, 'x', sizeof src);
    const double memcpy_chunk = ns_per_op([] {
        std::memcpy(dst, src, sizeof dst);
        // The index depends on the running sum, so the compiler cannot tell which byte will be
        // read and must keep the whole copy. The mask holds it below 1024, inside the buffer.
        g_sink += size_t(dst[g_sink & 1023]);
    });
    char name[96];
    std::snprintf(name, sizeof name, "cut chunk of %zu plain packets", chunk.size() / plain_packet.size());
    line(name, decode, "memcpy of the 2048 bytes", memcpy_chunk);

    const std::string z_packet = frame_line_packet(kReply, kLineFlagCompressed);
    const std::string zchunk = chunk_of(z_packet);
    // The division is exact, as chunk_of never cuts a packet short.
    const size_t zn = zchunk.size() / z_packet.size();
    const double decode_z = ns_per_op([&] {
        texts.clear();
        size_t consumed = 0;
        decode_line_packets(reinterpret_cast<const uint8_t*>(zchunk.data()), zchunk.size(), 0, "tcp.1", texts,
                            consumed);
        g_sink += texts.size();
    });
    z_stream is{};
    inflateInit(&is);
    const double inflate_chunk = ns_per_op([&] {
        for (size_t i = 0; i < zn; ++i) {
            inflateReset(&is);
            // Body i starts four bytes into packet i, past its header, so inflate sees the same
            // compressed bytes that the decoder is given.
            is.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zchunk.data() + i * z_packet.size() + 4));
            is.avail_in = uInt(z_packet.size() - 4);
            is.next_out = reinterpret_cast<Bytef*>(out);
            is.avail_out = sizeof out;
            // The whole stream is present and out has room for the text, so a single call reaches
            // its end.
            inflate(&is, Z_NO_FLUSH);
            g_sink += is.total_out;
        }
    });
    inflateEnd(&is);
    std::snprintf(name, sizeof name, "cut chunk of %zu compressed packets", zn);
    line(name, decode_z, "inflateReset + inflate of the same bodies", inflate_chunk);
    return 0;
}
