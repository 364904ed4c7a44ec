// The call request a call sends on the line, and the reading of the reply the
// server sends back for it.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// Result codes of a call's handler.
constexpr int kCallOk = 0;
constexpr int kCallFailed = -1;
// A time-out, a local failure, an "unknown" answer or a malformed reply.
constexpr int kCallError = -2;

// "call <name> <id> 0 <params json>": params_json is the compact JSON of the
// call's arguments (json_write_compact), which the caller also logs.
std::string call_request_text(const std::string& name, int32_t id, const std::string& params_json);

struct CallReply {
    int code = kCallError;
    std::string reason;
    // The parsed reply (null when the text is no JSON).
    Json::Value response;
};

// Reads the JSON text of a call reply:
//   not JSON, no object or no string "result"  -> -2 "wrong response json : 1"
//   "result" "ok"                              -> 0, empty reason
//   "result" other than ok/failed/unknown      -> -2 "wrong response json : 2"
//   "failed" / "unknown" with a string reason  -> -1 / -2 and that reason
//   "failed" / "unknown" without one           -> -2 "wrong response json : 3"
CallReply read_call_reply(const std::string& json_text);

// The onLogout code that a failed call's reason brings about: 103 for "kick",
// 105 for "TokenErrorExpired", 100 for "wrong line"; 0 for none (also for any
// code other than -1).
int call_failure_logout_code(int code, const std::string& reason);

}  // namespace zuvro_sdk
