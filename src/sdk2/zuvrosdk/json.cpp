#include "sdk2/zuvrosdk/json.h"

#include <exception>
#include <memory>
#include <sstream>

namespace zuvro_sdk {

namespace {

const Json::Value* member(const Json::Value& obj, const char* name) {
    if (!obj.isObject()) return nullptr;
    return obj.find(name, name + std::char_traits<char>::length(name));
}

}  // namespace

std::string json_write_compact(const Json::Value& value) {
    // No indentation also means no blanks and no line feeds. Bytes from 0x80 up
    // go out as they are, valid UTF-8 or not: only a quote, a backslash and the
    // control characters are escaped, so a peer reads back the very bytes given.
    // One writer per thread: a writer keeps state while it writes.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["commentStyle"] = "None";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

bool json_parse(const std::string& text, Json::Value& value) {
    // One reader per thread: a reader keeps state while it parses.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    value = Json::Value();
    std::string errors;
    const char* begin = text.data();
    bool parsed = false;
    try {
        parsed = reader->parse(begin, begin + text.size(), &value, &errors);
    } catch (const std::exception&) {
        // The reader throws on nesting deeper than its stack limit; received
        // text must never end the process.
        parsed = false;
    }
    if (!parsed) {
        value = Json::Value();
        return false;
    }
    return true;
}

bool text_member(const Json::Value& obj, const char* name, std::string& out) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || !v->isString()) return false;
    out = v->asString();
    return true;
}

bool int_member(const Json::Value& obj, const char* name, int32_t& out) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || !v->isInt()) return false;
    out = v->asInt();
    return true;
}

bool uint_member(const Json::Value& obj, const char* name, uint32_t& out) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || !v->isUInt()) return false;
    out = v->asUInt();
    return true;
}

bool uint64_member(const Json::Value& obj, const char* name, uint64_t& out) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || !v->isUInt64()) return false;
    out = v->asUInt64();
    return true;
}

bool bool_member(const Json::Value& obj, const char* name, bool& out) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || !v->isBool()) return false;
    out = v->asBool();
    return true;
}

const Json::Value* object_member(const Json::Value& obj, const char* name) {
    const Json::Value* v = member(obj, name);
    return (v != nullptr && v->isObject()) ? v : nullptr;
}

const Json::Value* array_member(const Json::Value& obj, const char* name) {
    const Json::Value* v = member(obj, name);
    return (v != nullptr && v->isArray()) ? v : nullptr;
}

const Json::Value* any_member(const Json::Value& obj, const char* name) { return member(obj, name); }

std::string json_as_text(const Json::Value& value) {
    if (value.isString()) return value.asString();
    return json_write_compact(value);
}

std::string member_as_text(const Json::Value& obj, const char* name) {
    const Json::Value* v = member(obj, name);
    if (v == nullptr || v->isNull()) return std::string();
    if (v->isArray() || v->isObject()) return json_write_compact(*v);
    // Scalars only here: the conversion cannot throw.
    return v->asString();
}

}  // namespace zuvro_sdk
