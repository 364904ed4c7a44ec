#include "sdk2/zuvrosdk/invoke_request.h"

#include <climits>

#include "base/text.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

bool safe_call_char(unsigned char c) { return c > 0x20 && c != 0x7F; }

}  // namespace

bool invoke_call_name(const std::string& method, std::string& call_name) {
    const std::string prefix = kInvokePrefix;
    if (!startswith(method, prefix, 0, INT_MAX)) return false;
    std::string rest = method.substr(prefix.size());
    for (const char c : rest) {
        if (!safe_call_char(static_cast<unsigned char>(c))) return false;
    }
    call_name = std::move(rest);
    return true;
}

bool invoke_arguments(const std::string& req, const std::string& line_id, Json::Value& out) {
    if (!json_parse(req, out) || !out.isObject()) {
        out = Json::Value();
        return false;
    }
    out["line"] = line_id;
    return true;
}

}  // namespace zuvro_sdk
