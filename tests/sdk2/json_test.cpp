// The one writer of every JSON text the library sends: compact, members in
// ascending name order, quote, backslash and control characters escaped, every
// other byte written as it is.
#include "sdk2/zuvrosdk/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using zuvro_sdk::json_parse;
using zuvro_sdk::json_write_compact;

namespace {

// The writer the library used before: jsoncpp's fast writer without its line
// feed. For values without bytes from 0x80 up the texts must stay the same.
std::string fast_writer_text(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
#pragma GCC diagnostic pop
}

Json::Value array_of(std::initializer_list<Json::Value> items) {
    Json::Value a(Json::arrayValue);
    for (const Json::Value& v : items) a.append(v);
    return a;
}

// Every control character but the five with short escapes, as \u00XX.
std::string control_escape(unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    return buf;
}

}  // namespace

TEST(JsonWriteCompact, EveryKindOfValueAsThePreviousWriterWroteIt) {
    Json::Value members(Json::objectValue);
    // Set out of order: the text has them in ascending byte order.
    members["zeta"] = 1;
    members["Zeta"] = 2;
    members["alpha"] = Json::Value();
    members[""] = "empty name";
    members["a\"b\\c\n"] = true;
    Json::Value nested(Json::objectValue);
    nested["list"] = array_of({1, array_of({}), Json::Value(Json::objectValue), "x"});
    nested["obj"]["inner"]["deep"] = -7;

    const struct {
        const char* name;
        Json::Value value;
        std::string text;
    } cases[] = {
        {"null", Json::Value(), "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"zero", 0, "0"},
        {"negative", -1, "-1"},
        {"int32 max", std::numeric_limits<int32_t>::max(), "2147483647"},
        {"int32 min", std::numeric_limits<int32_t>::min(), "-2147483648"},
        {"uint32 max", Json::UInt(4294967295u), "4294967295"},
        {"int64 min", Json::Int64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"uint64 max", Json::UInt64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {"version number", 1010200908, "1010200908"},
        {"real with a fraction", 0.5, "0.5"},
        {"real of no exact binary form", 0.1, "0.10000000000000001"},
        {"integral real", 3.0, "3.0"},
        {"negative zero", -0.0, "-0.0"},
        {"large real", 1e300, "1.0000000000000001e+300"},
        {"small real", -2.5e-300, "-2.5e-300"},
        {"not a number", std::nan(""), "null"},
        {"infinity", std::numeric_limits<double>::infinity(), "1e+9999"},
        {"minus infinity", -std::numeric_limits<double>::infinity(), "-1e+9999"},
        {"empty string", "", "\"\""},
        {"plain string", "hello world", "\"hello world\""},
        {"slash stays", "a/b", "\"a/b\""},
        {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"delete character", "\x7f", "\"\x7f\""},
        {"empty array", Json::Value(Json::arrayValue), "[]"},
        {"empty object", Json::Value(Json::objectValue), "{}"},
        {"array", array_of({1, "two", Json::Value(), false, 2.5}), R"([1,"two",null,false,2.5])"},
        {"members in name order", members,
         R"({"":"empty name","Zeta":2,"a\"b\\c\n":true,"alpha":null,"zeta":1})"},
        {"nested", nested, R"({"list":[1,[],{},"x"],"obj":{"inner":{"deep":-7}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_write_compact(c.value), c.text);
        EXPECT_EQ(json_write_compact(c.value), fast_writer_text(c.value));
    }
}

TEST(JsonWriteCompact, BytesFromHexEightyUpGoOutUnchanged) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ASCII", "abc XYZ 019 ~"},
        {"UTF-8 of 2 bytes", "v\xc3\xa9"},
        {"UTF-8 of 3 bytes", "\xe4\xb8\xad"},
        {"UTF-8 of 4 bytes", "\xf0\x9f\x98\x80"},
        {"app id of three scripts", "v\xc3\xa9\xe4\xb8\xad"},
        {"two bytes that are no UTF-8", "\xd6\xd0"},
        {"lone continuation byte", "\x80"},
        {"highest byte", "\xff\xfe"},
        {"cut sequence", "\xe4\xb8"},
        {"overlong form", "\xc0\xaf"},
        {"surrogate half", "\xed\xa0\x80"},
        {"beyond the last code point", "\xf4\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = "\"" + c.bytes + "\"";
        EXPECT_EQ(json_write_compact(Json::Value(c.bytes)), quoted);
        Json::Value object(Json::objectValue);
        object[c.bytes] = c.bytes;
        EXPECT_EQ(json_write_compact(object), "{" + quoted + ":" + quoted + "}");
        // A reader gets the very bytes back.
        Json::Value back;
        ASSERT_TRUE(json_parse(json_write_compact(object), back));
        std::string read;
        ASSERT_TRUE(zuvro_sdk::text_member(back, c.bytes.c_str(), read));
        EXPECT_EQ(read, c.bytes);
    }
}

TEST(JsonWriteCompact, EveryControlCharacterEscapedAndNothingElse) {
    for (unsigned c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string byte(1, static_cast<char>(c));
        std::string expected;
        switch (c) {
            case '\b': expected = "\\b"; break;
            case '\f': expected = "\\f"; break;
            case '\n': expected = "\\n"; break;
            case '\r': expected = "\\r"; break;
            case '\t': expected = "\\t"; break;
            case '"': expected = "\\\""; break;
            case '\\': expected = "\\\\"; break;
            default: expected = c < 0x20 ? control_escape(c) : byte;
        }
        // Between other bytes too, where a decoder of sequences could swallow them.
        EXPECT_EQ(json_write_compact(Json::Value("\xe4" + byte + "\xb8")), "\"\xe4" + expected + "\xb8\"");
        Json::Value back;
        ASSERT_TRUE(json_parse(json_write_compact(Json::Value("x" + byte)), back));
        ASSERT_TRUE(back.isString());
        EXPECT_EQ(back.asString(), "x" + byte);
    }
}
