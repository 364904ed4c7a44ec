// Message envelopes, their contents in every shape, and the results of the two
// message fetches with the envelopes they carry.
//
// Input: when the first byte has bit 0x10 set, the rest is a fetch result (JSON
// text); otherwise the rest is an envelope.
#include <cstdint>
#include <string>

#include "base/log.h"
#include "fuzz/fuzz_check.h"
#include "sdk2/zuvrosdk/envelope.h"
#include "sdk2/zuvrosdk/fetch_codec.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

namespace {

constexpr ContentShape kShapes[] = {
    ContentShape::none,        ContentShape::text,        ContentShape::phone,       ContentShape::invite,
    ContentShape::channel_user, ContentShape::channel_msg, ContentShape::channel_attr, ContentShape::progress,
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void read_every_shape(const std::string& content) {
    for (const ContentShape shape : kShapes) {
        MessageContent c;
        const bool ok = read_message_content(shape, content, c);
        if (shape == ContentShape::none) FUZZ_CHECK(ok && c.msg.empty());
        if (shape == ContentShape::text) FUZZ_CHECK(ok && c.msg == content);
    }
}

void envelope(const std::string& text) {
    LineMessage m;
    const bool ok = parse_envelope(text, m);
    if (!ok) {
        FUZZ_CHECK(m.msgid.empty() && m.sender.empty() && m.type.empty() && m.content.empty());
    } else {
        // Every field but the content is one word; the content is the rest.
        FUZZ_CHECK(m.msgid.find(' ') == std::string::npos);
        FUZZ_CHECK(m.sender.find(' ') == std::string::npos);
        FUZZ_CHECK(m.type.find(' ') == std::string::npos);
        FUZZ_CHECK(ends_with(text, " " + m.content));
        FUZZ_CHECK(m.msgid.empty() || text.compare(0, 7, "msg-v3 ") == 0);
    }
    read_every_shape(m.content);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_console_off(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 0x10) == 0) {
        envelope(rest);
        read_every_shape(rest);
        return 0;
    }
    Json::Value result;
    if (!json_parse(rest, result)) return 0;
    const GetmsgResult one = read_getmsg_result(result);
    FUZZ_CHECK(one.messages.size() <= one.elements);
    for (const auto& message : one.messages) envelope(message.second);
    const Getmsg2Result two = read_getmsg2_result(result);
    FUZZ_CHECK(two.envelopes.size() <= two.elements);
    for (const std::string& e : two.envelopes) envelope(e);
    (void)getmsg_wants_more(one.elements, kFetchMax, one.ver_clear, static_cast<uint32_t>(one.elements));
    return 0;
}
