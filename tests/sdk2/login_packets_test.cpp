#include "sdk2/zuvrosdk/login_packets.h"

#include <gtest/gtest.h>

#include "sdk2/zuvrosdk/packet.h"

using namespace zuvro_sdk;

namespace {

LoginPacketFields sample_login() {
    LoginPacketFields f;
    f.account = "alice";
    f.device = "dev-1";
    f.token = "s3cr\"et";
    f.uid = 42;
    f.app_id = "app9";
    return f;
}

}  // namespace

TEST(LoginPacketText, MembersInTheWritersOrder) {
    EXPECT_EQ(login_packet_text(sample_login()),
              "login {\"account\":\"alice\",\"device\":\"dev-1\",\"ip\":\"\",\"token\":\"s3cr\\\"et\","
              "\"uid\":42,\"ver\":1010200908,\"vid\":\"app9\"}");
}

TEST(LoginPacketText, UidIsUnsigned) {
    LoginPacketFields f = sample_login();
    f.uid = 4294967295u;
    EXPECT_NE(login_packet_text(f).find("\"uid\":4294967295,"), std::string::npos);
}

TEST(LoginPacketText, GoesOutPlainOnANewLine) {
    const std::string text = login_packet_text(sample_login());
    const std::string packet = frame_line_packet(text, 0);
    EXPECT_EQ(uint8_t(packet[0]), 0x80);
    EXPECT_EQ(packet.substr(4), text);
}

TEST(ReloginPacketText, FormsByConfiguration) {
    const struct {
        const char* name;
        ReloginPacketFields fields;
        std::string text;
    } cases[] = {
        {"line_login2", {"L", 0, 0, 3, "app9", "alice"}, "line_login2 L 2 0"},
        {"line_login2 with 64-bit number", {"line-77", 18446744073709551615ull, 0, 3, "app9", "alice"},
         "line_login2 line-77 2 18446744073709551615"},
        {"line_login3", {"L", 12, 1, 3, "app9", "alice"}, "line_login3 L 2 12 3 app9 alice"},
        {"line_login3 any non-zero setting", {"L", 0, -5, 17, "a", "b"}, "line_login3 L 2 0 17 a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(relogin_packet_text(c.fields), c.text) << c.name;
}

TEST(LineTextLogExcerpt, LoginPacketShowsNoToken) {
    const LoginPacketFields f = sample_login();
    const std::string excerpt = line_text_log_excerpt(login_packet_text(f));
    EXPECT_EQ(excerpt.find("s3cr"), std::string::npos);
    LoginPacketFields blank = f;
    blank.token.clear();
    EXPECT_EQ(excerpt, login_packet_text(blank).substr(0, 100));
}

TEST(LineTextLogExcerpt, LongLoginPacketIsEmptiedBeforeItIsCut) {
    LoginPacketFields f = sample_login();
    f.token = std::string(300, 'T');
    f.account = std::string(60, 'a');  // puts the token across the 100th character
    const std::string excerpt = line_text_log_excerpt(login_packet_text(f));
    EXPECT_EQ(excerpt.size(), 100u);
    EXPECT_EQ(excerpt.find('T'), std::string::npos);
}

TEST(LineTextLogExcerpt, OtherTexts) {
    const struct {
        const char* name;
        std::string text;
        std::string excerpt;
    } cases[] = {
        {"short text", "line_ping:1", "line_ping:1"},
        {"first 100 characters", std::string(150, 'c'), std::string(100, 'c')},
        {"relogin", "line_login2 L 2 0", "line_login2 L 2 0"},
        {"log-in text that is no object", "login token=abc", "login "},
        {"log-in object without token", "login {\"a\":1}", "login {\"a\":1}"},
        {"token of another type", "login {\"token\":[\"abc\"]}", "login {\"token\":\"\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_text_log_excerpt(c.text), c.excerpt) << c.name;
}
