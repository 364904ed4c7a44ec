// JSON text in and out: the one writer of every text the library sends, and
// readers of received members that test each member's type before its value,
// since jsoncpp throws on the wrong type.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// Compact JSON text without blanks or a trailing line feed; object members come
// out in ascending byte order of their names. A quote, a backslash and the
// control characters are escaped; every other byte, from 0x80 up too, is
// written as it is.
std::string json_write_compact(const Json::Value& value);

// Parses a text as the jsoncpp reader does (comments allowed, text after a
// complete value ignored); false (and value null) when it is no JSON.
bool json_parse(const std::string& text, Json::Value& value);

// Members of an object, each only when present with the right type. A value that
// is no object has no members.
bool text_member(const Json::Value& obj, const char* name, std::string& out);
bool int_member(const Json::Value& obj, const char* name, int32_t& out);
bool uint_member(const Json::Value& obj, const char* name, uint32_t& out);
bool uint64_member(const Json::Value& obj, const char* name, uint64_t& out);
bool bool_member(const Json::Value& obj, const char* name, bool& out);
const Json::Value* object_member(const Json::Value& obj, const char* name);
// A member of any type; null when absent or when obj is no object.
const Json::Value* any_member(const Json::Value& obj, const char* name);
const Json::Value* array_member(const Json::Value& obj, const char* name);

// Any JSON value as text: a string as itself, anything else as compact JSON.
std::string json_as_text(const Json::Value& value);

// A reply member read as text: a string as itself, a number or a boolean as
// its text ("7", "true"), a missing member or null as empty, and an array or
// an object (which no reply should carry there) as its compact JSON text.
std::string member_as_text(const Json::Value& obj, const char* name);

}  // namespace zuvro_sdk
