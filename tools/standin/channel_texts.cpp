#include "standin/channel_texts.h"

#include "standin/codec.h"

namespace standin {

std::string make_envelope(ChannelDelivery::Envelope form, const Envelope& e) {
    const std::string uid = std::to_string(e.sender_uid);
    const std::string time = std::to_string(e.time_ms);
    switch (form) {
        case ChannelDelivery::Envelope::msg:
            return "msg " + e.sender + " " + uid + " " + time + " " + e.type + " " + e.content;
        case ChannelDelivery::Envelope::msg_v2:
            return "msg-v2 " + e.sender + " " + uid + " " + time + " " + e.type + " 0 " + e.content;
        case ChannelDelivery::Envelope::msg_v3:
            break;
    }
    return "msg-v3 " + e.msgid + " " + e.sender + " " + uid + " " + time + " " + e.type + " 0 " + e.content;
}

std::string make_channel_notice(ChannelDelivery::Notice form, uint64_t number, const std::string& envelope) {
    if (form == ChannelDelivery::Notice::channel) return "notify channel " + envelope;
    return "notify channel2 " + std::to_string(number) + " " + envelope;
}

std::string channel_user_content(const std::string& account, uint64_t uid) {
    Json::Value o(Json::objectValue);
    o["account"] = account;
    o["uid"] = Json::UInt64(uid);
    return json_compact(o);
}

std::string channel_msg_content(const std::string& channel, const std::string& account, uint64_t uid,
                                const std::string& msg) {
    Json::Value o(Json::objectValue);
    o["channel"] = channel;
    o["account"] = account;
    o["uid"] = Json::UInt64(uid);
    o["msg"] = msg;
    return json_compact(o);
}

std::string channel_attr_content(const std::string& channel, const std::string& name, const std::string& value,
                                 const std::string& type) {
    Json::Value o(Json::objectValue);
    o["channel"] = channel;
    o["name"] = name;
    o["value"] = value;
    o["type"] = type;
    return json_compact(o);
}

}  // namespace standin
