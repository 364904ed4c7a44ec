#include "sdk2/zuvrosdk/envelope.h"

#include <json/json.h>

#include <vector>

#include "base/text.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

// One envelope form: its prefix, the number of parts it splits into, and the
// parts that hold each field (-1: the form carries no message id).
struct EnvelopeForm {
    const char* prefix;
    int parts;
    int msgid;
    int sender;
    int type;
    int content;
};

constexpr EnvelopeForm kForms[] = {
    {"msg ", 6, -1, 1, 4, 5},
    {"msg-v2 ", 7, -1, 1, 4, 6},
    {"msg-v3 ", 8, 1, 2, 5, 7},
};

// A member read as text: the empty text when absent or of another type.
std::string text_of(const Json::Value& obj, const char* name) {
    std::string out;
    text_member(obj, name, out);
    return out;
}

// A member read as a uid: 0 when absent or no integer that fits 32 bits unsigned.
uint32_t uid_of(const Json::Value& obj, const char* name) {
    uint32_t out = 0;
    uint_member(obj, name, out);
    return out;
}

}  // namespace

bool parse_envelope(const std::string& text, LineMessage& out) {
    out = LineMessage();
    for (const EnvelopeForm& form : kForms) {
        if (!startswith(text, form.prefix, 0, 2147483647)) continue;
        std::vector<std::string> parts;
        split(text, parts, " ", form.parts - 1);
        if (static_cast<int>(parts.size()) != form.parts) return false;
        if (form.msgid >= 0) out.msgid = parts[form.msgid];
        out.sender = parts[form.sender];
        out.type = parts[form.type];
        out.content = parts[form.content];
        return true;
    }
    return false;
}

bool read_message_content(ContentShape shape, const std::string& content, MessageContent& out) {
    out = MessageContent();
    if (shape == ContentShape::none) return true;
    if (shape == ContentShape::text) {
        out.msg = content;
        return true;
    }
    Json::Value obj;
    if (!json_parse(content, obj) || !obj.isObject()) return false;
    switch (shape) {
        case ContentShape::phone:
            out.channel = text_of(obj, "channelName");
            out.account = text_of(obj, "destNum");
            out.uid = uid_of(obj, "uid");
            return true;
        case ContentShape::invite:
            // The group's check is on presence only: a member of another type
            // still reads as empty or 0.
            for (const char* name : {"channel", "peer", "extra", "peeruid"}) {
                if (any_member(obj, name) == nullptr) return false;
            }
            out.channel = text_of(obj, "channel");
            out.account = text_of(obj, "peer");
            out.extra = text_of(obj, "extra");
            out.uid = uid_of(obj, "peeruid");
            return true;
        case ContentShape::channel_user:
            out.account = text_of(obj, "account");
            out.uid = uid_of(obj, "uid");
            return true;
        case ContentShape::channel_msg:
            out.channel = text_of(obj, "channel");
            out.account = text_of(obj, "account");
            out.uid = uid_of(obj, "uid");
            out.msg = text_of(obj, "msg");
            return true;
        case ContentShape::channel_attr:
            out.channel = text_of(obj, "channel");
            out.name = text_of(obj, "name");
            out.value = text_of(obj, "value");
            out.type = text_of(obj, "type");
            return true;
        case ContentShape::progress:
            out.message_id = text_of(obj, "messageID");
            out.type = text_of(obj, "type");
            out.info = text_of(obj, "info");
            return true;
        case ContentShape::none:
        case ContentShape::text:
            break;
    }
    return true;
}

}  // namespace zuvro_sdk
