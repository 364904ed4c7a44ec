// The texts the stand-in's channels send: message envelopes in their three
// forms and the channel notices that carry them, and the contents of the
// channel message types. Pure functions; the stand-in's own, apart from the
// library's reader.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace standin {

// How channel envelopes reach a member's line.
struct ChannelDelivery {
    enum class Notice {
        channel,   // "notify channel <envelope>"
        channel2,  // "notify channel2 <channel message number> <envelope>"
    };
    enum class Envelope {
        msg,     // "msg <sender> <uid> <time> <type> <content>"
        msg_v2,  // "msg-v2 <sender> <uid> <time> <type> 0 <content>"
        msg_v3,  // "msg-v3 <msgid> <sender> <uid> <time> <type> 0 <content>"
    };
    Notice notice = Notice::channel2;
    Envelope envelope = Envelope::msg_v3;
};

// One envelope. msgid is written by the "msg-v3" form only. The sender and the
// type must hold no blank; the content may hold anything.
struct Envelope {
    std::string msgid;
    std::string sender;
    uint64_t sender_uid = 0;
    uint64_t time_ms = 0;
    std::string type;
    std::string content;
};
std::string make_envelope(ChannelDelivery::Envelope form, const Envelope& e);

// The notice carrying an envelope; number is written by "notify channel2" only.
std::string make_channel_notice(ChannelDelivery::Notice form, uint64_t number, const std::string& envelope);

// Contents (compact JSON objects) of the channel message types.
std::string channel_user_content(const std::string& account, uint64_t uid);  // join and leave
std::string channel_msg_content(const std::string& channel, const std::string& account, uint64_t uid,
                                const std::string& msg);
std::string channel_attr_content(const std::string& channel, const std::string& name, const std::string& value,
                                 const std::string& type);

}  // namespace standin
