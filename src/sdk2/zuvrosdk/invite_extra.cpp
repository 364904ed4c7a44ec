#include "sdk2/zuvrosdk/invite_extra.h"

#include "base/text.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

bool parse_invite_extra(const std::string& extra, Json::Value& out) {
    if (extra.empty()) {
        out = Json::Value(Json::objectValue);
        return true;
    }
    if (json_parse(extra, out) && out.isObject()) return true;
    out = Json::Value();
    return false;
}

std::string make_invite_callid(uint32_t server_uid, uint64_t now) {
    return concat_int64(concat_uint("", server_uid) + "_", static_cast<int64_t>(now));
}

std::string stamp_invite_extra(Json::Value object, uint64_t start_time, const std::string& callid) {
    object["start_time"] = Json::UInt64(start_time);
    object["callid"] = callid;
    return json_write_compact(object);
}

}  // namespace zuvro_sdk
