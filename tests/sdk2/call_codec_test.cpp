#include "sdk2/zuvrosdk/call_codec.h"

#include <gtest/gtest.h>

#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

TEST(CallRequestText, FiveFieldsSeparatedByBlanks) {
    Json::Value params(Json::objectValue);
    params["line"] = "L1";
    params["max"] = 30;
    EXPECT_EQ(call_request_text("user_logout", 1, json_write_compact(params)),
              "call user_logout 1 0 {\"line\":\"L1\",\"max\":30}");
    EXPECT_EQ(call_request_text("channel_join", 2147483647, "{}"), "call channel_join 2147483647 0 {}");
}

TEST(ReadCallReply, CodesAndReasons) {
    const struct {
        const char* json;
        int code;
        const char* reason;
    } cases[] = {
        {R"({"result":"ok","msgid":"m1"})", 0, ""},
        {R"({"result":"ok","reason":"ignored"})", 0, ""},
        {R"({"result":"failed","reason":"no such user"})", -1, "no such user"},
        {R"({"result":"unknown","reason":"busy"})", -2, "busy"},
        {R"({"result":"failed"})", -2, "wrong response json : 3"},
        {R"({"result":"unknown"})", -2, "wrong response json : 3"},
        {R"({"result":"failed","reason":7})", -2, "wrong response json : 3"},
        {R"({"result":"maybe"})", -2, "wrong response json : 2"},
        {R"({"result":""})", -2, "wrong response json : 2"},
        {R"({"result":1})", -2, "wrong response json : 1"},
        {R"({"reason":"x"})", -2, "wrong response json : 1"},
        {R"(["result","ok"])", -2, "wrong response json : 1"},
        {R"("ok")", -2, "wrong response json : 1"},
        {"not json", -2, "wrong response json : 1"},
        {"", -2, "wrong response json : 1"},
        {R"({"result":"ok")", -2, "wrong response json : 1"},
    };
    for (const auto& c : cases) {
        const CallReply r = read_call_reply(c.json);
        EXPECT_EQ(r.code, c.code) << c.json;
        EXPECT_EQ(r.reason, c.reason) << c.json;
    }
}

TEST(ReadCallReply, KeepsTheParsedResponse) {
    const CallReply ok = read_call_reply(R"({"result":"ok","msgid":"m1"})");
    std::string msgid;
    EXPECT_TRUE(text_member(ok.response, "msgid", msgid));
    EXPECT_EQ(msgid, "m1");
    EXPECT_TRUE(read_call_reply("not json").response.isNull());
}

TEST(CallFailureLogoutCode, OnlyFailedCallsWithTheseReasons) {
    const struct {
        int code;
        const char* reason;
        int logout;
    } cases[] = {
        {-1, "kick", 103}, {-1, "TokenErrorExpired", 105}, {-1, "wrong line", 100}, {-1, "wrong_line", 0},
        {-1, "TokenError", 0}, {-2, "kick", 0},  {0, "kick", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(call_failure_logout_code(c.code, c.reason), c.logout) << c.reason;
}
