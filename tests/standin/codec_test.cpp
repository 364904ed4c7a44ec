#include "standin/codec.h"

#include <gtest/gtest.h>

namespace {

using namespace standin;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

TEST(StandinZlib, RoundTripsAndRefusesBadStreams) {
    for (const std::string& text : {std::string("a"), std::string("getaddr {}"),
                                    std::string(300000, 'x'), std::string("\0\1\2", 3)}) {
        std::string out;
        ASSERT_TRUE(zlib_inflate(zlib_deflate(text), out)) << text.size();
        EXPECT_EQ(out, text);
    }
    std::string out;
    const std::string stream = zlib_deflate("hello hello hello");
    EXPECT_FALSE(zlib_inflate("", out));
    EXPECT_FALSE(zlib_inflate("plain text", out));
    EXPECT_FALSE(zlib_inflate(stream.substr(0, stream.size() - 3), out));
    EXPECT_FALSE(zlib_inflate(stream + "x", out));  // bytes after the stream
    EXPECT_FALSE(zlib_inflate(zlib_deflate(std::string(5000, 'y')), out, 4096));
}

TEST(StandinSplit, KeepsTheRestInTheLastPart) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_blanks("a b c d e", 2), (V{"a", "b", "c d e"}));
    EXPECT_EQ(split_blanks("call_ret x 1 0 {\"a\": 1}", 4), (V{"call_ret", "x", "1", "0", "{\"a\": 1}"}));
    EXPECT_EQ(split_blanks("one", 3), (V{"one"}));
    EXPECT_EQ(split_blanks("a  b", 3), (V{"a", "", "b"}));
}

TEST(StandinUlbs, ParsesRequests) {
    const std::string quote_id = "a\"b";
    const std::string ip = "10.1.2.3";
    UlbsRequest r;
    std::string error;

    ASSERT_TRUE(parse_ulbs_request(zlib_deflate("getaddr {\"appid\":\"abc\"}"), r, error)) << error;
    EXPECT_EQ(r.app_id, "abc");
    EXPECT_FALSE(r.has_ip);
    EXPECT_EQ(r.text, "getaddr {\"appid\":\"abc\"}");

    ASSERT_TRUE(parse_ulbs_request(make_ulbs_request(quote_id, &ip), r, error)) << error;
    EXPECT_EQ(r.app_id, quote_id);
    EXPECT_TRUE(r.has_ip);
    EXPECT_EQ(r.ip, ip);
    EXPECT_EQ(r.text, "getaddr {\"appid\":\"a\\\"b\",\"ip\":\"10.1.2.3\"}");

    struct Bad {
        std::string datagram;
        const char* error;
    };
    const Bad bad[] = {
        {"not compressed", "not zlib"},
        {zlib_deflate(""), "empty"},
        {zlib_deflate("getaddr"), "not getaddr"},
        {zlib_deflate("getaddr{\"appid\":\"a\"}"), "not getaddr"},
        {zlib_deflate("getaddr {\"appid\":"), "bad json"},
        {zlib_deflate("getaddr [1]"), "bad json"},
        {zlib_deflate("getaddr {\"appid\":7}"), "bad appid"},
        {zlib_deflate("getaddr {}"), "bad appid"},
        {zlib_deflate("getaddr {\"appid\":\"a\",\"ip\":null}"), "bad ip"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parse_ulbs_request(b.datagram, r, error));
        EXPECT_EQ(error, b.error);
    }
}

TEST(StandinUlbs, WritesDiscoveryReplies) {
    const std::vector<Endpoint> tcp = {{"127.0.0.9", 8100}, {"127.0.0.9", 8101}};
    const std::vector<Endpoint> http = {{"127.0.0.9", 80}};
    EXPECT_EQ(make_discovery_reply(tcp, &http),
              "{\"http\":[[\"127.0.0.9\",80]],\"tcp\":[[\"127.0.0.9\",8100],[\"127.0.0.9\",8101]]}");
    EXPECT_EQ(make_discovery_reply({}, nullptr), "{\"tcp\":[]}");
}

TEST(StandinPacket, FramesTextsByteForByte) {
    // The first ping of a line with line flags 0.
    EXPECT_EQ(frame_text("line_ping:1", 0x80, false), bytes({0x80, 0, 0, 0x0F}) + "line_ping:1");
    const std::string zipped = frame_text("line_ping:1", 0x81, true);
    EXPECT_EQ(zipped.substr(0, 4), bytes({0x81, 0, 0, static_cast<int>(zipped.size())}));
    EXPECT_EQ(frame_packet(0x80, ""), bytes({0x80, 0, 0, 4}));
    EXPECT_EQ(frame_packet(0x01, std::string(0x10000, 'a')).substr(0, 4), bytes({0x01, 1, 0, 4}));
    EXPECT_EQ(frame_packet(0x80, std::string(kMaxPacketSize - 4, 'a')).size(), kMaxPacketSize);
    EXPECT_TRUE(frame_packet(0x80, std::string(kMaxPacketSize - 3, 'a')).empty());
}

TEST(StandinPacket, DecodesBodiesByFlag) {
    const std::string nested_two =
        frame_nested({frame_text("one", 0x80, false), frame_text("two", 0x81, true)}, false);
    std::string deep = frame_text("deep", 0x80, false);
    for (int i = 0; i <= kMaxNestDepth; ++i) deep = frame_nested({deep}, false);
    struct Case {
        const char* name;
        std::string packet;
        int line_flags;
        bool ok;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"plain", frame_text("hi", 0x80, false), 0, true, {"hi"}},
        {"zlib", frame_text("hi", 0x81, true), 0, true, {"hi"}},
        {"flag 0 plain line", frame_text("hi", 0x00, false), 0, true, {"hi"}},
        {"flag 0 zlib line", frame_text("hi", 0x00, true), 1, true, {"hi"}},
        {"unused bits ignored", frame_text("hi", 0x84, false), 0, true, {"hi"}},
        {"empty text", frame_packet(0x80, ""), 0, true, {""}},
        {"nested", nested_two, 0, true, {"one", "two"}},
        {"nested zlib", frame_nested({frame_text("a", 0x80, false), frame_text("b", 0x80, false)}, true), 0, true, {"a", "b"}},
        {"nested in nested", frame_nested({frame_nested({frame_text("x", 0x80, false)}, true), frame_text("y", 0x80, false)}, false), 0, true, {"x", "y"}},
        {"bad zlib", frame_packet(0x81, "not zlib"), 0, false, {}},
        {"bad inner zlib goes on", frame_nested({frame_packet(0x81, "zz"), frame_text("after", 0x80, false)}, false), 0, false, {"after"}},
        {"bad inner length ends run", frame_nested({frame_text("first", 0x80, false), bytes({0x80, 0, 0, 2})}, false), 0, false, {"first"}},
        {"cut inner packet", frame_packet(0x82, frame_text("whole", 0x80, false) + bytes({0x80, 0, 0, 9, 'a'})), 0, false, {"whole"}},
        {"too deep", deep, 0, false, {}},
    };
    for (const Case& c : cases) {
        PacketReader reader;
        reader.feed(c.packet.data(), c.packet.size());
        Packet packet;
        ASSERT_EQ(reader.next(packet, c.line_flags), PacketReader::Result::packet) << c.name;
        EXPECT_EQ(packet.ok, c.ok) << c.name << " " << packet.error;
        EXPECT_EQ(packet.texts, c.texts) << c.name;
        EXPECT_EQ(packet.raw, c.packet) << c.name;
        EXPECT_EQ(reader.buffered(), 0u) << c.name;
    }
}

TEST(StandinPacket, ReaderCutsAStream) {
    const std::string stream = frame_text("first", 0x80, false) + frame_text("second", 0x81, true);
    PacketReader reader;
    Packet packet;
    // Byte by byte: each packet appears once its last byte is in.
    std::vector<std::string> texts;
    for (char c : stream) {
        reader.feed(&c, 1);
        while (reader.next(packet, 0) == PacketReader::Result::packet) {
            texts.push_back(packet.texts.at(0));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));

    for (int length : {0, 1, 3}) {
        PacketReader bad;
        const std::string header = bytes({0x80, 0, 0, length});
        bad.feed(header.data(), header.size());
        EXPECT_EQ(bad.next(packet, 0), PacketReader::Result::malformed) << length;
    }
    PacketReader partial;
    partial.feed("\x80\x00", 2);
    EXPECT_EQ(partial.next(packet, 0), PacketReader::Result::need_more);
}

TEST(StandinTexts, ParsesLogInPackets) {
    LoginRequest good;
    good.account = "alice";
    good.device = "dev";
    good.token = "secret";
    good.uid = 0;
    good.ver = kLibraryVersion;
    good.vid = "app";
    const std::string text = make_login(good);
    EXPECT_EQ(text,
              "login {\"account\":\"alice\",\"device\":\"dev\",\"ip\":\"\",\"token\":\"secret\","
              "\"uid\":0,\"ver\":1010200908,\"vid\":\"app\"}");
    LoginRequest r;
    std::string error;
    ASSERT_TRUE(parse_login(text, r, error)) << error;
    EXPECT_EQ(r.account, "alice");
    EXPECT_EQ(r.vid, "app");
    EXPECT_EQ(r.ver, kLibraryVersion);

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"login", "not login"},
        {"login [1]", "bad json"},
        {"login {\"account\":1}", "bad member account"},
        {"login {\"account\":\"a\",\"device\":\"d\",\"ip\":\"\",\"token\":\"t\",\"vid\":\"v\",\"uid\":-1,\"ver\":1}", "bad member uid"},
        {"login {\"account\":\"a\",\"device\":\"d\",\"ip\":\"\",\"token\":\"t\",\"vid\":\"v\",\"uid\":1,\"ver\":\"1\"}", "bad member ver"},
        {"login {\"account\":\"a\",\"device\":\"d\",\"ip\":\"\",\"token\":\"t\",\"vid\":\"v\",\"uid\":1.5,\"ver\":1}", "bad member uid"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(parse_login(b.text, r, error)) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
}

TEST(StandinTexts, ParsesRelogins) {
    ReloginRequest r;
    std::string error;
    ASSERT_TRUE(parse_relogin("line_login2 line-7 2 0", r, error)) << error;
    EXPECT_EQ(r.form, 2);
    EXPECT_EQ(r.line_id, "line-7");
    EXPECT_EQ(r.channel_msgid, 0u);
    ASSERT_TRUE(parse_relogin("line_login3 L 2 18446744073709551615 12 app the account", r, error)) << error;
    EXPECT_EQ(r.form, 3);
    EXPECT_EQ(r.channel_msgid, 18446744073709551615ull);
    EXPECT_EQ(r.attempt, 12);
    EXPECT_EQ(r.app_id, "app");
    EXPECT_EQ(r.account, "the account");
    for (const char* text : {"line_login2 L 2", "line_login2 L 2 0 ", "line_login2 L 3 0",
                             "line_login2 L 2 x", "line_login3 L 2 0 1 app", "line_login2  2 0",
                             "line_login4 L 2 0"}) {
        EXPECT_FALSE(parse_relogin(text, r, error)) << text;
    }
}

TEST(StandinTexts, ParsesCallsAndWritesReplies) {
    CallRequest r;
    std::string error;
    Json::Value params(Json::objectValue);
    params["line"] = "line-1";
    params["ver_clear"] = 0;
    const std::string text = make_call("user_logout", 1, params);
    EXPECT_EQ(text, "call user_logout 1 0 {\"line\":\"line-1\",\"ver_clear\":0}");
    ASSERT_TRUE(parse_call(text, r, error)) << error;
    EXPECT_EQ(r.name, "user_logout");
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.params["line"].asString(), "line-1");
    ASSERT_TRUE(parse_call("call x 5 0 {\"a\": \"b c\"}", r, error)) << error;
    EXPECT_EQ(r.params_text, "{\"a\": \"b c\"}");
    for (const char* bad : {"call x 5 0", "call x y 0 {}", "call x 5 1 {}", "call x 5 0 [1]",
                            "call  5 0 {}", "callx 5 0 {}"}) {
        EXPECT_FALSE(parse_call(bad, r, error)) << bad;
    }
    EXPECT_EQ(make_call_ret("user_logout", 1, "{\"result\":\"ok\"}"),
              "call_ret user_logout 1 0 {\"result\":\"ok\"}");
    EXPECT_EQ(make_login_refusal("kick"), "login_res failed {\"reason\":\"kick\"}");
    Json::Value reply(Json::objectValue);
    reply["uid"] = 7;
    reply["line"] = "L";
    EXPECT_EQ(make_login_ok(reply), "login_res ok 0 {\"line\":\"L\",\"uid\":7}");
}

// Bytes from 0x80 up, valid UTF-8 or not, are read and written as they are, so
// that a test sees the very bytes a library sent and sends what it was given.
TEST(StandinTexts, BytesFromHexEightyUpPassThrough) {
    for (const std::string& value : {std::string("v\xc3\xa9\xe4\xb8\xad"), std::string("\xd6\xd0"),
                                     std::string("\x80\xff"), std::string("\xf0\x9f\x98\x80")}) {
        SCOPED_TRACE(testing::PrintToString(value));
        std::string error;

        UlbsRequest asked;
        ASSERT_TRUE(parse_ulbs_request(make_ulbs_request(value), asked, error)) << error;
        EXPECT_EQ(asked.text, "getaddr {\"appid\":\"" + value + "\"}");
        EXPECT_EQ(asked.app_id, value);

        const std::string login_text = "login {\"account\":\"" + value +
                                       "\",\"device\":\"d\",\"ip\":\"\",\"token\":\"t\",\"uid\":1,\"ver\":1,"
                                       "\"vid\":\"" + value + "\"}";
        LoginRequest login;
        ASSERT_TRUE(parse_login(login_text, login, error)) << error;
        EXPECT_EQ(login.account, value);
        EXPECT_EQ(login.vid, value);
        EXPECT_EQ(make_login(login), login_text);

        ReloginRequest relogin;
        ASSERT_TRUE(parse_relogin("line_login3 L 2 0 1 " + value + " " + value, relogin, error)) << error;
        EXPECT_EQ(relogin.app_id, value);
        EXPECT_EQ(relogin.account, value);

        Json::Value params(Json::objectValue);
        params["msg"] = value;
        const std::string call_text = make_call("user_sendmsg", 3, params);
        EXPECT_EQ(call_text, "call user_sendmsg 3 0 {\"msg\":\"" + value + "\"}");
        CallRequest call;
        ASSERT_TRUE(parse_call(call_text, call, error)) << error;
        EXPECT_EQ(call.params["msg"].asString(), value);
    }
}

}  // namespace
