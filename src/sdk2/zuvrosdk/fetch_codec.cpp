#include "sdk2/zuvrosdk/fetch_codec.h"

#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

Json::Value getmsg_params(const std::string& line_id, uint32_t ver_clear, uint32_t max) {
    Json::Value params(Json::objectValue);
    params["line"] = line_id;
    params["ver_clear"] = Json::UInt(ver_clear);
    params["max"] = Json::UInt(max);
    return params;
}

Json::Value getmsg2_params(const std::string& line_id, const std::set<std::string>& received_ids,
                           uint32_t max) {
    Json::Value params(Json::objectValue);
    params["line"] = line_id;
    Json::Value ids;  // null when there is nothing to acknowledge
    for (const std::string& id : received_ids) ids.append(id);
    params["clear_msgs"] = ids;
    params["max"] = Json::UInt(max);
    return params;
}

GetmsgResult read_getmsg_result(const Json::Value& result) {
    GetmsgResult out;
    out.has_ver_clear = uint_member(result, "ver_clear", out.ver_clear);
    const Json::Value* msgs = array_member(result, "msgs");
    if (msgs == nullptr) return out;
    out.elements = msgs->size();
    for (const Json::Value& element : *msgs) {
        if (!element.isArray() || element.size() < 2) continue;
        const Json::Value& id = element[Json::ArrayIndex(0)];
        const Json::Value& envelope = element[Json::ArrayIndex(1)];
        if (!id.isUInt() || !envelope.isString()) continue;
        out.messages.emplace_back(id.asUInt(), envelope.asString());
    }
    return out;
}

Getmsg2Result read_getmsg2_result(const Json::Value& result) {
    Getmsg2Result out;
    const Json::Value* msgs = array_member(result, "msgs");
    if (msgs == nullptr) return out;
    out.elements = msgs->size();
    for (const Json::Value& element : *msgs) {
        if (element.isString()) out.envelopes.push_back(element.asString());
    }
    return out;
}

uint32_t fetch_max_of(const Json::Value& params) {
    uint32_t max = kFetchMax;
    uint_member(params, "max", max);
    return max;
}

}  // namespace zuvro_sdk
