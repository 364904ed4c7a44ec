// Received JSON: the parser, the typed member readers, and the compact writer
// over whatever was parsed, whose text must parse again. jsoncpp's writer
// replaces invalid UTF-8 (and may then reorder or merge members), so the text
// must stay the same only for valid UTF-8 without escapes, and from the second
// writing on for any input.
#include <cstdint>
#include <string>

#include "base/log.h"
#include "fuzz/fuzz_check.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

namespace {

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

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
            (void)member_as_text(value, name.c_str());
        }
    }
    std::string s;
    FUZZ_CHECK(!text_member(value, "\x01missing", s) || value.isObject());
    (void)json_as_text(value);

    const std::string written = json_write_compact(value);
    Json::Value again;
    FUZZ_CHECK(json_parse(written, again));
    const std::string rewritten = json_write_compact(again);
    if (valid_utf8(text) && text.find('\\') == std::string::npos) FUZZ_CHECK(rewritten == written);
    Json::Value third;
    FUZZ_CHECK(json_parse(rewritten, third));
    FUZZ_CHECK(json_write_compact(third) == rewritten);
    return 0;
}
