// The report server's acknowledgement: a datagram inflated, then its JSON text
// read for "seq". The first byte chooses whether the rest is taken as the
// datagram or directly as the inflated text.
#include <cstdint>
#include <string>

#include "base/compress.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/report_codec.h"

using namespace zuvro_sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = (data[0] & 1) ? uncompress_string(rest) : rest;
    uint32_t seq = 0;
    if (read_report_ack(text, seq)) {
        // Only an object whose "seq" is an unsigned 32-bit number counts.
        Json::Value ack;
        FUZZ_CHECK(json_parse(text, ack) && ack.isObject());
        uint32_t again = 0;
        FUZZ_CHECK(uint_member(ack, "seq", again) && again == seq);
    }
    return 0;
}
