// zlib streams as a server or a discovery datagram brings them, and the
// round trip of any text through compression.
//
// Input: the first byte picks the use: inflate the rest, or compress the rest
// and inflate it back.
#include <cstdint>
#include <string>

#include "base/compress.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        const std::string out = uncompress_string(rest);
        FUZZ_CHECK(out.size() <= kCompressScratchSize);
        // A second inflate of the same stream gives the same bytes: the shared
        // state is reset between uses.
        FUZZ_CHECK(uncompress_string(rest) == out);
    } else {
        const std::string stream = compress_string(rest);
        if (!rest.empty()) {
            FUZZ_CHECK(!stream.empty());
            FUZZ_CHECK(uncompress_string(stream) == rest);
        }
    }
    return 0;
}
