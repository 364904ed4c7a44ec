#include "base/compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace {

// Static so that no call allocates more than its result; shared, hence the
// network-thread-only rule.
unsigned char g_scratch[kCompressScratchSize];

// The worst-case size our size rule is written against. Kept apart from
// zlib's own (smaller) compressBound so the accepted input sizes stay fixed.
// 64-bit arithmetic: n * 110 must not overflow on a 32-bit size_t.
constexpr std::uint64_t worst_case_bound(std::uint64_t n) {
    return std::max<std::uint64_t>(128 + (n * 110) / 100, n + 5 * (n / 31744) + 133);
}
static_assert(worst_case_bound(kCompressMaxInput) < kCompressScratchSize &&
                  worst_case_bound(kCompressMaxInput + 1) >= kCompressScratchSize,
              "kCompressMaxInput is the longest input the scratch takes");

// One deflate and one inflate state for the process, reset before each use
// instead of being set up anew: the streams are the same as the one-shot
// calls give, without allocating and clearing some 300 KiB for every short
// text of the line. Never ended: they live as long as the network thread.
z_stream* deflater() {
    static z_stream* zs = [] {
        static z_stream s{};
        return deflateInit(&s, Z_DEFAULT_COMPRESSION) == Z_OK ? &s : nullptr;
    }();
    return zs;
}

z_stream* inflater() {
    static z_stream* zs = [] {
        static z_stream s{};
        return inflateInit(&s) == Z_OK ? &s : nullptr;
    }();
    return zs;
}

}  // namespace

std::string compress_string(const std::string& input) {
    const std::uint64_t bound = worst_case_bound(input.size());
    if (bound >= kCompressScratchSize) return std::string();

    z_stream* zs = deflater();
    if (zs == nullptr || deflateReset(zs) != Z_OK) return std::string();
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs->avail_in = static_cast<uInt>(input.size());
    zs->next_out = g_scratch;
    zs->avail_out = static_cast<uInt>(bound);
    // Only the bytes zlib writes are copied out, so the scratch needs no clearing.
    if (deflate(zs, Z_FINISH) != Z_STREAM_END) return std::string();
    return std::string(reinterpret_cast<const char*>(g_scratch), static_cast<size_t>(bound) - zs->avail_out);
}

std::string uncompress_string(const std::string& stream) { return uncompress_string(stream.data(), stream.size()); }

std::string uncompress_string(const char* data, std::size_t size) {
    z_stream* zs = inflater();
    if (zs == nullptr || inflateReset(zs) != Z_OK) return std::string();
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs->avail_in = static_cast<uInt>(size);
    zs->next_out = g_scratch;
    zs->avail_out = static_cast<uInt>(sizeof(g_scratch));
    // All input and all room in one call: anything short of the stream's end
    // is a truncated or corrupt stream, or one that inflates past the room.
    if (inflate(zs, Z_NO_FLUSH) != Z_STREAM_END) return std::string();
    return std::string(reinterpret_cast<const char*>(g_scratch), sizeof(g_scratch) - zs->avail_out);
}
