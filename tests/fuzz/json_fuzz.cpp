// Received JSON: the parser, the typed member readers, and the compact writer
// over whatever was parsed, whose text must parse again into a value that is
// written the same: the writer keeps every byte of every string, UTF-8 or not.
#include <cstdint>
#include <string>

#include "base/log.h"
#include "fuzz/fuzz_check.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_console_off(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value value;
    if (!json_parse(text, value)) {
        FUZZ_CHECK(value.isNull());
        return 0;
    }
    // Every reader on every member name the object has, and on a missing one.
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            std::string s;
            int32_t i = 0;
            uint32_t u = 0;
            uint64_t u64 = 0;
            bool b = false;
            (void)text_member(value, name.c_str(), s);
            (void)int_member(value, name.c_str(), i);
            (void)uint_member(value, name.c_str(), u);
            (void)uint64_member(value, name.c_str(), u64);
            (void)bool_member(value, name.c_str(), b);
            (void)object_member(value, name.c_str());
            (void)array_member(value, name.c_str());
            (void)json_as_text(value[name]);
        }
    }
    std::string s;
    FUZZ_CHECK(!text_member(value, "\x01missing", s) || value.isObject());
    (void)json_as_text(value);

    const std::string written = json_write_compact(value);
    Json::Value again;
    FUZZ_CHECK(json_parse(written, again));
    const std::string rewritten = json_write_compact(again);
    FUZZ_CHECK(rewritten == written);
    return 0;
}
