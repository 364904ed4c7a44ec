/*
 * Feeds raw server texts to the SDK's text readers and compares what they return, with no session,
 * line or clock involved. classify_server_text takes a line state and a text and gives a kind, a
 * code and the parts that kind carries; classify_answer does the same for a line that waits for
 * one particular answer. The login reply is also checked in stages: its required JSON members,
 * then its settings as optionals, then their copy into a settings struct. Most cases sit in
 * tables, and the input is streamed after the check so that a failure names its row.
 */
#include "sdk2/zuvrosdk/server_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;
using K = ServerTextKind;

// The line state decides before the text does. "notify kick" is a refused relogin with 102 while
// an answer is awaited, a notice with 103 once logged in, and ignored in state 2. The blank after
// "ok" matters as well: "login_res ok" counts as a refusal with 201, whereas "login_res ok w" is a
// success reply without its object, so it is malformed and keeps code 0.
TEST(ClassifyServerText, KindsAndCodesByLineState) {
    const struct {
        int32_t state;
        std::string text;
        K kind;
        int code;
    } cases[] = {
        // Awaiting the answer.
        {0, R"(login_res ok w {"uid":7,"line":"L"})", K::LoginOk, 0},
        {0, "login_res ok", K::LoginRefused, 201},
        {0, "login_res ok w", K::LoginReplyMalformed, 0},
        {0, R"(login_res ok {"uid":7,"line":"L"})", K::LoginReplyMalformed, 0},  // no word before the object
        {0, R"(login_res x {"reason":"kick"})", K::LoginRefused, 207},
        {0, R"(login_res x {"reason":"TokenErrorExpired"})", K::LoginRefused, 204},
        {0, R"(login_res x {"reason":"TokenErrorBad"})", K::LoginRefused, 206},
        {0, R"(login_res x {"reason":"TokenError"})", K::LoginRefused, 206},
        {0, R"(login_res x {"reason":"banned"})", K::LoginRefused, 201},
        {0, R"(login_res x {"reason":5})", K::LoginRefused, 201},
        {0, R"(login_res x {"other":1})", K::LoginRefused, 201},
        {0, "login_res x [1]", K::LoginRefused, 201},
        {0, "login_res", K::LoginRefused, 201},
        {0, "line_login_res ok", K::ReloginOk, 0},
        {0, "line_login_res ok extra", K::ReloginOk, 0},
        {0, "line_login_res kick", K::ReloginRefused, 103},
        {0, "line_login_res kick ", K::ReloginRefused, 102},
        {0, "line_login_res failed", K::ReloginRefused, 102},
        {0, "notify kick", K::ReloginRefused, 102},
        {0, "line_pong:3", K::ReloginRefused, 102},
        {0, "", K::ReloginRefused, 102},
        // Logged in.
        {1, "line_pong:", K::Pong, 0},
        {1, "line_pong:12 anything", K::Pong, 0},
        {1, "notify msg 5", K::NotifyMsg, 0},
        {1, R"(notify recvmsg [5,"msg x"])", K::NotifyRecvMsg, 0},
        {1, "notify recvmsg_by_msgid msg x", K::NotifyRecvMsgByMsgid, 0},
        {1, "notify channel msg x", K::NotifyChannel, 0},
        {1, "notify channel2 7 msg x", K::NotifyChannel2, 0},
        {1, "notify outofsync", K::NotifyOutOfSync, 102},
        {1, "notify kick", K::NotifyKick, 103},
        {1, "notify TokenErrorExpired", K::NotifyTokenErrorExpired, 105},
        {1, "notify wrong_line", K::NotifyWrongLine, 103},
        {1, "notify something", K::NotifyOther, 0},
        {1, "notify recvmsg", K::NotifyOther, 0},
        {1, "notify channel2", K::NotifyOther, 0},
        {1, "call_ret user_logout 17 0 {}", K::CallRet, 0},
        {1, "call_ret user_logout 17 0", K::CallRetShort, 0},
        {1, "call_ret ", K::CallRetShort, 0},
        {1, "msg-v2 {}", K::Unknown, 0},
        {1, "msg {\"a\":1}", K::Unknown, 0},
        {1, R"(login_res ok w {"uid":7,"line":"L"})", K::Unknown, 0},
        {1, "line_login_res ok", K::Unknown, 0},
        {1, "", K::Unknown, 0},
        // Closed, or no known state.
        {2, "line_pong:", K::Ignored, 0},
        {2, "notify kick", K::Ignored, 0},
        {3, "line_login_res ok", K::Ignored, 0},
        {-1, "login_res ok w {}", K::Ignored, 0},
    };
    for (const auto& c : cases) {
        const ServerText t = classify_server_text(c.state, c.text);
        // The marks around the text make an empty text or a trailing blank visible in the failure
        // message. That blank can be the whole difference: "line_login_res kick" gives 103, the
        // same text with a blank behind it 102.
        EXPECT_EQ(t.kind, c.kind) << c.state << " «" << c.text << "»";
        EXPECT_EQ(t.code, c.code) << c.state << " «" << c.text << "»";
    }
}

// The word between "ok" and the object must be there, but its content is not looked at. The line
// id "L 1" shows that a blank inside the object does not cut it short.
TEST(ClassifyServerText, LoginReplyGivesUidLineAndConfiguration) {
    const ServerText t = classify_server_text(
        0, R"(login_res ok anything {"uid":7,"line":"L 1","config_ping_time":5000,"config_call_mode":"1",)"
           R"("config_call_retry_time":9,"other":true})");
    // Stops the test on another kind, because the checks below read parts that belong to a
    // successful login.
    ASSERT_EQ(t.kind, K::LoginOk);
    EXPECT_EQ(t.login.uid, 7u);
    EXPECT_EQ(t.login.line_id, "L 1");
    EXPECT_EQ(t.login.config.config_ping_time, std::optional<int32_t>(5000));
    // A string where an integer belongs leaves the setting as it was.
    EXPECT_FALSE(t.login.config.config_call_mode.has_value());
    // A member that is absent ends up like one of the wrong type: the optional stays empty, and a
    // caller cannot tell the two apart.
    EXPECT_FALSE(t.login.config.config_call_concurrent.has_value());
}

TEST(ClassifyServerText, RefusalReason) {
    const ServerText t = classify_server_text(0, R"(login_res no {"reason":"TokenErrorBad"})");
    EXPECT_EQ(t.code, 206);
    EXPECT_EQ(t.reason, "TokenErrorBad");
    // The reason is taken from a string alone. An array that holds "kick" gives an empty reason,
    // not its first element.
    EXPECT_EQ(classify_server_text(0, R"(login_res no {"reason":["kick"]})").reason, "");
}

// A uid has to be a whole number from 0 to 4294967295, and the line a string that is not empty.
// Zero is a valid uid, and 7.0 passes because its value is whole, while 7.5 and the string "7" do
// not.
TEST(ReadLoginReply, RequiredMembersAndTheirTypes) {
    const struct {
        const char* json;
        bool ok;
    } cases[] = {
        {R"({"uid":7,"line":"L"})", true},
        {R"({"uid":0,"line":""})", false},  // an empty line id is none
        {R"({"uid":0,"line":"L"})", true},
        {R"({"uid":4294967295,"line":"L"})", true},
        {R"({"uid":7.0,"line":"L"})", true},
        {R"({"line":"L"})", false},
        {R"({"uid":7})", false},
        {R"({"uid":"7","line":"L"})", false},
        {R"({"uid":7,"line":7})", false},
        {R"({"uid":-1,"line":"L"})", false},
        {R"({"uid":4294967296,"line":"L"})", false},
        {R"({"uid":7.5,"line":"L"})", false},
        {R"([7,"L"])", false},
        {"null", false},
        {"\"text\"", false},
    };
    for (const auto& c : cases) {
        Json::Value v;
        // The text must parse first, so that a false below comes from read_login_reply judging the
        // value and not from broken JSON. Even null and a bare string get through the parser.
        ASSERT_TRUE(json_parse(c.json, v)) << c.json;
        LoginReply r;
        EXPECT_EQ(read_login_reply(v, r), c.ok) << c.json;
    }
}

TEST(ReadLoginConfig, OnlyIntegerMembersOverwrite) {
    Json::Value v;
    ASSERT_TRUE(json_parse(R"({"config_call_mode":1,"config_call_timeout":30000,"config_call_concurrent":0,)"
                           R"("config_msg_set":-3,"config_channel_msgid":1,"config_ping_time":5000,)"
                           R"("config_line_login3":1,"config_msgid_cache_time":600,)"
                           R"("config_inst_msg_with_msgid":1,"config_msg_v3":1})",
                           v));
    const LoginConfig all = read_login_config(v);
    // The settings are optionals compared with plain numbers. An empty optional equals no number,
    // so one check proves both that the member was read and that its value is right; 0 and -3
    // count as values like any other.
    EXPECT_EQ(all.config_call_mode, 1);
    EXPECT_EQ(all.config_call_timeout, 30000);
    EXPECT_EQ(all.config_call_concurrent, 0);
    EXPECT_EQ(all.config_msg_set, -3);
    EXPECT_EQ(all.config_channel_msgid, 1);
    EXPECT_EQ(all.config_ping_time, 5000);
    EXPECT_EQ(all.config_line_login3, 1);
    EXPECT_EQ(all.config_msgid_cache_time, 600);
    EXPECT_EQ(all.config_inst_msg_with_msgid, 1);

    // Well-formed JSON that is still no 32-bit signed integer. true is not taken as 1, 2147483648
    // is one above the largest value, and 4294967296 would turn into 0 if its upper bits were
    // merely cut off.
    const char* wrong[] = {"\"5\"", "true", "null", "[5]", "{}", "5.5", "4294967296", "2147483648"};
    for (const char* w : wrong) {
        ASSERT_TRUE(json_parse(std::string("{\"config_ping_time\":") + w + "}", v)) << w;
        EXPECT_FALSE(read_login_config(v).config_ping_time.has_value()) << w;
    }
    ASSERT_TRUE(json_parse(R"({"config_ping_time":-2147483648})", v));
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
    // so negating that literal would give a wider type.
    EXPECT_EQ(read_login_config(v).config_ping_time, std::optional<int32_t>(-2147483647 - 1));
}

TEST(ApplyLoginConfig, OverwritesOnlyWhatTheReplyCarried) {
    // The struct is local to the test, so apply_login_config must be a template that reaches the
    // settings by member name. Renaming a setting in one place but not in the other breaks the
    // build here.
    struct Settings {
        int32_t config_call_mode = 0, config_call_timeout = 60000, config_call_concurrent = 60, config_msg_set = 0,
                config_channel_msgid = 0, config_ping_time = 10000, config_line_login3 = 0,
                config_msgid_cache_time = 120000, config_inst_msg_with_msgid = 0;
    } s;
    const ServerText t = classify_server_text(
        0, R"(login_res ok w {"uid":1,"line":"L","config_ping_time":5000,"config_call_concurrent":"9",)"
           R"("config_line_login3":1})");
    ASSERT_EQ(t.kind, K::LoginOk);
    apply_login_config(t.login.config, s);
    EXPECT_EQ(s.config_ping_time, 5000);
    EXPECT_EQ(s.config_line_login3, 1);
    // Two ways to keep the old value: "9" is a string and so never became a setting, while the
    // timeout and the cache time below were not in the reply at all.
    EXPECT_EQ(s.config_call_concurrent, 60);
    EXPECT_EQ(s.config_call_timeout, 60000);
    EXPECT_EQ(s.config_msgid_cache_time, 120000);
}

// Expects the parts a notice does not carry to be 0 or empty. A recvmsg notice needs an array with
// a non-negative number and a string at its front; further elements do no harm, and anything else
// turns the kind into NotifyRecvMsgIgnored with no parts filled in.
TEST(ClassifyServerText, NoticePartsOverTable) {
    const struct {
        std::string text;
        K kind;
        // Read from leading digits after "notify msg", so "12abc" gives 12 and "abc" gives 0. A
        // minus sign wraps into the unsigned range: -1 becomes 4294967295.
        uint32_t message_id;
        // The number is first held to the signed 32-bit range and then widened with its sign. So
        // 4294967296 comes out as 2147483647, and -1 as 18446744073709551615.
        uint64_t channel_number;
        std::string envelope;
    } cases[] = {
        {"notify msg 5", K::NotifyMsg, 5, 0, ""},
        {"notify msg 12abc", K::NotifyMsg, 12, 0, ""},
        {"notify msg abc", K::NotifyMsg, 0, 0, ""},
        {"notify msg ", K::NotifyMsg, 0, 0, ""},
        {"notify msg -1", K::NotifyMsg, 4294967295u, 0, ""},
        {R"(notify recvmsg [5,"msg a b"])", K::NotifyRecvMsg, 5, 0, "msg a b"},
        {R"(notify recvmsg [5,"msg",3])", K::NotifyRecvMsg, 5, 0, "msg"},
        {R"(notify recvmsg ["5","msg"])", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {R"(notify recvmsg [5,{"a":1}])", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {R"(notify recvmsg [-5,"msg"])", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {R"(notify recvmsg [5])", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {R"(notify recvmsg {"0":5})", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {"notify recvmsg not json", K::NotifyRecvMsgIgnored, 0, 0, ""},
        {"notify recvmsg_by_msgid msg-v3 a  b", K::NotifyRecvMsgByMsgid, 0, 0, "msg-v3 a  b"},
        {"notify channel msg x y", K::NotifyChannel, 0, 0, "msg x y"},
        {"notify channel2 7 msg x y", K::NotifyChannel2, 0, 7, "msg x y"},
        {"notify channel2 -1 msg", K::NotifyChannel2, 0, 18446744073709551615ull, "msg"},
        {"notify channel2 4294967296 msg", K::NotifyChannel2, 0, 2147483647, "msg"},
        {"notify channel2 x msg", K::NotifyChannel2, 0, 0, "msg"},
        {"notify channel2 7", K::NotifyChannel2, 0, 7, ""},
    };
    for (const auto& c : cases) {
        const ServerText t = classify_server_text(1, c.text);
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.message_id, c.message_id) << c.text;
        EXPECT_EQ(t.channel_number, c.channel_number) << c.text;
        EXPECT_EQ(t.envelope, c.envelope) << c.text;
    }
}

TEST(ClassifyServerText, CallReplyParts) {
    // The reply is cut at its first four blanks. The fifth part is the rest as it stands, which is
    // why the blanks inside the JSON body survive.
    const ServerText t = classify_server_text(1, R"(call_ret user_sendmsg 17 0 {"result":"ok", "msgid":"a b"})");
    ASSERT_EQ(t.kind, K::CallRet);
    EXPECT_EQ(t.call_name, "user_sendmsg");
    EXPECT_EQ(t.call_id, 17);
    EXPECT_EQ(t.call_number, "0");
    EXPECT_EQ(t.call_body, R"({"result":"ok", "msgid":"a b"})");

    // Two neighbouring blanks enclose an empty part; they are not merged. The cuts give
    // "call_ret", "", "x", "" and " ", so the name is empty, the id read from "x" is 0 and the
    // body is one blank.
    const ServerText odd = classify_server_text(1, "call_ret  x   ");
    ASSERT_EQ(odd.kind, K::CallRet);  // five parts, some empty
    EXPECT_EQ(odd.call_name, "");
    EXPECT_EQ(odd.call_id, 0);
    EXPECT_EQ(odd.call_body, " ");
    EXPECT_EQ(classify_server_text(1, "call_ret n -3 0 {}").call_id, -3);
}

// Texts come from the network, so no JSON value, however odd, may let an exception out of the
// classifier. What kind results is left open here.
TEST(ClassifyServerText, JsonPartsOfAnyTypeNeverThrow) {
    // Includes a number too large for a double, one just above the unsigned 64-bit range, objects
    // where scalars belong, unfinished JSON and bytes that are not valid UTF-8.
    const char* values[] = {"null", "true", "0", "-1", "1.5", "1e400", "18446744073709551616", "\"s\"", "[]",
                            "[null,null]", "[[1],[2]]", "{}", "{\"uid\":{},\"line\":[]}", "{\"reason\":null}",
                            "{", "]", "", "/* c */ {}", "\xff\xfe"};
    const char* prefixes[] = {"login_res ok w ", "login_res w ", "notify recvmsg ", "notify channel2 ",
                              "call_ret n 1 0 ", "notify msg "};
    std::vector<std::string> all(std::begin(values), std::end(values));
    // Nesting this deep goes past the limit of JsonCpp's reader, which reports that by throwing
    // instead of returning an error.
    all.push_back(std::string(5000, '['));
    for (const char* p : prefixes) {
        for (const std::string& v : all) {
            // Both states are needed to reach the parsing behind the prefixes: the login replies
            // are read in state 0, the notices and call replies in state 1.
            for (int32_t state : {0, 1}) {
                EXPECT_NO_THROW(classify_server_text(state, std::string(p) + v)) << p << v;
            }
        }
    }
}

// Takes one optional sign and the digits that follow, and stops at the first other character.
// Unlike strtoll it skips no leading blank, so " 5" is 0. Values outside the 64-bit range end at
// INT64_MAX or INT64_MIN and do not wrap.
TEST(ReadDecimal, SignAndLeadingDigits) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},        {"0", 0},         {"42", 42},      {"-42", -42},     {"+7", 7},     {"12ab", 12},
        {"ab12", 0},    {" 5", 0},        {"-", 0},        {"--1", 0},       {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", INT64_MAX}, {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(read_decimal(c.text), c.value) << c.text;
}

// Compares the whole text, so member order and spacing count. The id is written as an unsigned
// number without quotes; passing through a signed type would turn the largest one into -1, and a
// double would round it. Empty strings stay as empty members.
TEST(ChannelResubscribeText, MembersInOrder) {
    EXPECT_EQ(channel_resubscribe_text("c1", "room", 18446744073709551615ull, "app9"),
              "channel_sub {\"cid\":\"c1\",\"cname\":\"room\",\"msgid\":18446744073709551615,\"vid\":\"app9\"}");
    EXPECT_EQ(channel_resubscribe_text("", "r", 0, ""),
              "channel_sub {\"cid\":\"\",\"cname\":\"r\",\"msgid\":0,\"vid\":\"\"}");
}

// Here the packet that was sent decides, not the prefix of the text. "line_login_res ok" is a
// ReloginOk to classify_server_text in state 0, but to a line awaiting a login answer it is
// malformed. The other way round, even a complete login reply refuses a relogin with 102.
TEST(ClassifyAnswer, ByWhatTheLineSent) {
    const struct {
        AwaitedAnswer awaited;
        std::string text;
        K kind;
        int code;
    } cases[] = {
        {AwaitedAnswer::login, R"(login_res ok w {"uid":7,"line":"L"})", K::LoginOk, 0},
        {AwaitedAnswer::login, R"(login_res ok w {"uid":7,"line":""})", K::LoginReplyMalformed, 0},
        {AwaitedAnswer::login, R"(login_res x {"reason":"kick"})", K::LoginRefused, 207},
        {AwaitedAnswer::login, "login_res ok", K::LoginRefused, 201},
        {AwaitedAnswer::login, "line_login_res ok", K::LoginReplyMalformed, 0},
        {AwaitedAnswer::login, "line_login_res kick", K::LoginReplyMalformed, 0},
        {AwaitedAnswer::login, "notify kick", K::LoginReplyMalformed, 0},
        {AwaitedAnswer::login, "", K::LoginReplyMalformed, 0},
        {AwaitedAnswer::relogin, "line_login_res ok", K::ReloginOk, 0},
        {AwaitedAnswer::relogin, "line_login_res kick", K::ReloginRefused, 103},
        {AwaitedAnswer::relogin, "line_login_res wrong_line", K::ReloginRefused, 102},
        {AwaitedAnswer::relogin, R"(login_res ok w {"uid":7,"line":"L"})", K::ReloginRefused, 102},
        {AwaitedAnswer::relogin, R"(login_res ok w {})", K::ReloginRefused, 102},
        {AwaitedAnswer::relogin, R"(login_res x {"reason":"kick"})", K::ReloginRefused, 102},
        {AwaitedAnswer::relogin, "notify kick", K::ReloginRefused, 102},
    };
    for (const auto& c : cases) {
        const ServerText t = classify_answer(c.awaited, c.text);
        // AwaitedAnswer is a scoped enum, which has no conversion to a number of its own, hence
        // the cast for printing.
        EXPECT_EQ(t.kind, c.kind) << int(c.awaited) << " «" << c.text << "»";
        EXPECT_EQ(t.code, c.code) << int(c.awaited) << " «" << c.text << "»";
    }
}
