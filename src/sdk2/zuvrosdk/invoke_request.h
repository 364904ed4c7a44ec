// The generic invoke: a method name under the fixed prefix names the call, and
// the host's argument text must be a JSON object. Pure.
#pragma once

#include <json/json.h>

#include <string>

namespace zuvro_sdk {

// The prefix every invoke method name begins with.
constexpr const char* kInvokePrefix = "io.zuvro.signal.";

// The call name of a method name: the name without the prefix. False when the
// name lacks the prefix, or when the rest holds a blank or a control character,
// which would change how the blank-separated call request is read.
bool invoke_call_name(const std::string& method, std::string& call_name);

// The call's arguments: req parsed as a JSON object with "line" set to the
// line id (replacing the host's). False when req is no JSON object.
bool invoke_arguments(const std::string& req, const std::string& line_id, Json::Value& out);

}  // namespace zuvro_sdk
