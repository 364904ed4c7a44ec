/*
 * Builds the upload URL in a single pass over the app id; only that id is escaped, the host goes
 * in as given.
 */
#include "sdk2/zuvrosdk/log_upload.h"

namespace zuvro_sdk {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; as
        // unsigned, 0xE9 gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string log_upload_url(const std::string& host, const std::string& app_id) {
    return "https://" + host + "/upload?appid=" + percent_encode(app_id);
}

}  // namespace zuvro_sdk
