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
std::uint64_t worst_case_bound(std::uint64_t n) {
    return std::max<std::uint64_t>(128 + (n * 110) / 100, n + 5 * (n / 31744) + 133);
}

}  // namespace

std::string compress_string(const std::string& input) {
    const std::uint64_t bound = worst_case_bound(input.size());
    if (bound >= kCompressScratchSize) return std::string();

    // Only the bytes zlib writes are copied out, so the scratch needs no
    // clearing: every ping and call on a compressed line passes through here.
    uLongf produced = static_cast<uLongf>(bound);
    const int rc = compress2(g_scratch, &produced, reinterpret_cast<const Bytef*>(input.data()),
                             static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) return std::string();
    return std::string(reinterpret_cast<const char*>(g_scratch), produced);
}

std::string uncompress_string(const std::string& stream) {
    uLongf produced = static_cast<uLongf>(sizeof(g_scratch));
    // uncompress refuses (Z_BUF_ERROR) any stream whose output would not fit.
    const int rc = uncompress(g_scratch, &produced, reinterpret_cast<const Bytef*>(stream.data()),
                              static_cast<uLong>(stream.size()));
    if (rc != Z_OK) return std::string();
    return std::string(reinterpret_cast<const char*>(g_scratch), produced);
}
