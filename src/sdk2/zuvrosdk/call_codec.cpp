#include "sdk2/zuvrosdk/call_codec.h"

#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

std::string call_request_text(const std::string& name, int32_t id, const std::string& params_json) {
    std::string text = "call ";
    text += name;
    text += ' ';
    text += std::to_string(id);
    text += " 0 ";
    text += params_json;
    return text;
}

CallReply read_call_reply(const std::string& json_text) {
    CallReply out;
    std::string result;
    // A "result" of the wrong type counts as missing.
    if (!json_parse(json_text, out.response) || !out.response.isObject() ||
        !text_member(out.response, "result", result)) {
        out.code = kCallError;
        out.reason = "wrong response json : 1";
        return out;
    }
    if (result == "ok") {
        out.code = kCallOk;
        return out;
    }
    if (result != "failed" && result != "unknown") {
        out.code = kCallError;
        out.reason = "wrong response json : 2";
        return out;
    }
    out.code = result == "failed" ? kCallFailed : kCallError;
    if (!text_member(out.response, "reason", out.reason)) {
        out.code = kCallError;
        out.reason = "wrong response json : 3";
    }
    return out;
}

int call_failure_logout_code(int code, const std::string& reason) {
    if (code != kCallFailed) return 0;
    if (reason == "kick") return 103;
    if (reason == "TokenErrorExpired") return 105;
    if (reason == "wrong line") return 100;
    return 0;
}

}  // namespace zuvro_sdk
