// Message envelopes and contents, over tables of texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk2/zuvrosdk/envelope.h"

using zuvro_sdk::ContentShape;
using zuvro_sdk::LineMessage;
using zuvro_sdk::MessageContent;
using zuvro_sdk::parse_envelope;
using zuvro_sdk::read_message_content;

namespace {

std::string fields(const LineMessage& m) { return m.msgid + "|" + m.sender + "|" + m.type + "|" + m.content; }

TEST(Envelope, EachPrefixReadsItsPartsAndTheContentKeepsItsBlanks) {
    struct Case {
        std::string text;
        bool ok;
        std::string fields;  // msgid|sender|type|content
    };
    const std::vector<Case> cases = {
        {"msg bob a b instant hello", true, "|bob|instant|hello"},
        {"msg bob a b instant hello  big world ", true, "|bob|instant|hello  big world "},
        {"msg bob a b instant ", true, "|bob|instant|"},  // an empty content
        {"msg bob a b instant", false, "|||"},            // five parts
        {"msg bob", false, "|||"},
        {"msg ", false, "|||"},
        {"msg  a b c d", true, "||c|d"},  // empty parts count as parts
        {"msg-v2 bob a b appmsg c {\"x\": 1}", true, "|bob|appmsg|{\"x\": 1}"},
        {"msg-v2 bob a b appmsg c", false, "|||"},
        {"msg-v2 bob a b appmsg", false, "|||"},
        {"msg-v3 id7 bob a b instant c hi there", true, "id7|bob|instant|hi there"},
        {"msg-v3 id7 bob a b instant c", false, "|||"},
        {"msg-v3 id7 bob a b instant", false, "|||"},
        // Other prefixes are no envelopes.
        {"msg-v3bob a b c d e f g", false, "|||"},
        {"msg-v4 id bob a b instant c hi", false, "|||"},
        {"MSG bob a b instant hi", false, "|||"},
        {"msgbob a b instant hi x", false, "|||"},
        {" msg bob a b instant hi", false, "|||"},
        {"notify msg bob a b instant hi", false, "|||"},
        {"", false, "|||"},
        {std::string("msg b\0b a b instant h\0i", 23), true, std::string("|b\0b|instant|h\0i", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineMessage m;
        m.msgid = "stale";  // overwritten whatever the text
        EXPECT_EQ(parse_envelope(c.text, m), c.ok);
        EXPECT_EQ(fields(m), c.fields);
    }
}

// The members read, as "role=value" for each one that is not empty or 0, or
// "dropped".
std::string read(ContentShape shape, const std::string& content) {
    MessageContent c;
    if (!read_message_content(shape, content, c)) return "dropped";
    std::string out;
    const auto add = [&out](const char* role, const std::string& value) {
        if (!value.empty()) out += std::string(out.empty() ? "" : " ") + role + "=" + value;
    };
    add("channel", c.channel);
    add("account", c.account);
    add("uid", c.uid != 0 ? std::to_string(c.uid) : "");
    add("extra", c.extra);
    add("msg", c.msg);
    add("name", c.name);
    add("value", c.value);
    add("type", c.type);
    add("message_id", c.message_id);
    add("info", c.info);
    return out;
}

TEST(Envelope, ContentsOfEveryShapeWithGoodAndMalformedMembers) {
    struct Case {
        ContentShape shape;
        std::string content;
        std::string read;  // as read() gives it
    };
    const std::vector<Case> cases = {
        // Text and none shapes never parse.
        {ContentShape::text, "not json {", "msg=not json {"},
        {ContentShape::text, "", ""},
        {ContentShape::none, "anything", ""},
        // Phone invitations.
        {ContentShape::phone, R"({"channelName":"c1","destNum":"+100","uid":7})", "channel=c1 account=+100 uid=7"},
        {ContentShape::phone, R"({"channelName":"c1"})", "channel=c1"},  // no check of presence
        {ContentShape::phone, R"({"channelName":5,"destNum":["x"],"uid":"7"})", ""},
        {ContentShape::phone, R"({"uid":-1})", ""},
        {ContentShape::phone, R"({"uid":4294967296})", ""},
        {ContentShape::phone, R"({"uid":4294967295})", "uid=4294967295"},
        {ContentShape::phone, R"({"uid":2.5})", ""},
        {ContentShape::phone, R"({"uid":3.0})", "uid=3"},
        {ContentShape::phone, "[1,2]", "dropped"},
        {ContentShape::phone, "\"text\"", "dropped"},
        {ContentShape::phone, "not json", "dropped"},
        {ContentShape::phone, "", "dropped"},
        // Invitations: all four members must be there.
        {ContentShape::invite, R"({"channel":"c","peer":"bob","extra":"{\"a\":1}","peeruid":9})",
         "channel=c account=bob uid=9 extra={\"a\":1}"},
        {ContentShape::invite, R"({"channel":"c","peer":"bob","extra":"","peeruid":9,"more":1})",
         "channel=c account=bob uid=9"},
        {ContentShape::invite, R"({"peer":"bob","extra":"","peeruid":9})", "dropped"},
        {ContentShape::invite, R"({"channel":"c","extra":"","peeruid":9})", "dropped"},
        {ContentShape::invite, R"({"channel":"c","peer":"bob","peeruid":9})", "dropped"},
        {ContentShape::invite, R"({"channel":"c","peer":"bob","extra":""})", "dropped"},
        // Present with the wrong type: read as empty or 0.
        {ContentShape::invite, R"({"channel":1,"peer":null,"extra":{"a":1},"peeruid":"9"})", ""},
        {ContentShape::invite, "[]", "dropped"},
        // Channel members, messages and attributes.
        {ContentShape::channel_user, R"({"account":"bob","uid":12})", "account=bob uid=12"},
        {ContentShape::channel_user, R"({})", ""},
        {ContentShape::channel_msg, R"({"channel":"c","account":"bob","uid":3,"msg":"hi there"})",
         "channel=c account=bob uid=3 msg=hi there"},
        {ContentShape::channel_msg, R"({"channel":"c","msg":{"x":1}})", "channel=c"},
        {ContentShape::channel_attr, R"({"channel":"c","name":"n","value":"v","type":"update"})",
         "channel=c name=n value=v type=update"},
        {ContentShape::channel_attr, R"({"channel":"c","name":"n","value":3,"type":"set"})", "channel=c name=n type=set"},
        // Delivery progress.
        {ContentShape::progress, R"({"messageID":"m1","type":"read","info":"x"})", "type=read message_id=m1 info=x"},
        {ContentShape::progress, R"({"messageID":1})", ""},
        {ContentShape::progress, "{", "dropped"},
        // Comments are allowed; text after a complete value is ignored.
        {ContentShape::channel_user, "{\"account\":\"a\" /* c */} trailing", "account=a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(read(c.shape, c.content), c.read);
    }
}

TEST(Envelope, DeeplyNestedContentIsDroppedWithoutACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(read(ContentShape::channel_msg, deep), "dropped");
    const std::string deep_member = "{\"msg\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
    const std::string out = read(ContentShape::channel_msg, deep_member);
    EXPECT_TRUE(out == "dropped" || out.empty()) << out;
}

}  // namespace
