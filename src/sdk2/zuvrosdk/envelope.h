// Message envelopes and their contents: the texts in which the server delivers
// personal messages, channel messages, invitation signals, membership and
// attribute changes, delivery progress and commands. Pure: the session's
// message processing acts on the result.
//
// An envelope is split on single blanks into a fixed number of parts, the last
// part keeping the rest of the text, blanks included:
//   "msg <sender> _ _ <type> <content>"
//   "msg-v2 <sender> _ _ <type> _ <content>"
//   "msg-v3 <msgid> <sender> _ _ <type> _ <content>"
// (the parts marked _ are not read).
#pragma once

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// One message parsed from an envelope; all four empty for a text that is no
// envelope.
struct LineMessage {
    std::string msgid;  // only "msg-v3 " envelopes carry one
    std::string sender;
    std::string type;
    std::string content;
};

// Parses an envelope. A text with another prefix or another number of parts
// gives a message with four empty fields and false.
bool parse_envelope(const std::string& text, LineMessage& out);

// How a message's content is read, by its type.
enum class ContentShape {
    none,          // not read ("cmd_report", and types nothing is raised for)
    text,          // the content as it stands ("appmsg", "instant")
    phone,         // {"channelName", "destNum", "uid"}: the "pstn_" types
    invite,        // {"channel", "peer", "extra", "peeruid"}, all four present: the "voip_" types
    channel_user,  // {"account", "uid"}
    channel_msg,   // {"channel", "account", "uid", "msg"}
    channel_attr,  // {"channel", "name", "value", "type"}
    progress,      // {"messageID", "type", "info"}
};

// The members of a content, by their role in the events. A member that is
// absent, or present with the wrong JSON type, reads as the empty text or 0
// (a uid must be an integer from 0 to 4294967295).
struct MessageContent {
    std::string channel;  // "channel"; "channelName" of the phone shape
    std::string account;  // "account"; "peer" of invite; "destNum" of phone
    uint32_t uid = 0;     // "uid"; "peeruid" of invite
    std::string extra;    // invite
    std::string msg;      // channel_msg; the whole content of the text shape
    std::string name;     // channel_attr
    std::string value;    // channel_attr
    std::string type;     // channel_attr, progress
    std::string message_id;  // progress: "messageID"
    std::string info;        // progress
};

// The content of the given shape; false (the message is dropped) when a JSON
// shape's content does not parse or is no object, or when an invite content
// lacks one of its four members. The none shape always reads.
bool read_message_content(ContentShape shape, const std::string& content, MessageContent& out);

}  // namespace zuvro_sdk
