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

Json::Value getmsg2_params(const std::string& line_id, const std::vector<std::string>& clear, uint32_t max) {
    Json::Value params(Json::objectValue);
    params["line"] = line_id;
    Json::Value ids;  // null when there is nothing to acknowledge
    for (const std::string& id : clear) ids.append(id);
    params["clear_msgs"] = ids;
    params["max"] = Json::UInt(max);
    return params;
}

std::vector<std::string> ack_batch(const std::set<std::string>& ids, size_t max_ids, size_t max_bytes) {
    std::vector<std::string> batch;
    size_t bytes = 0;
    for (const std::string& id : ids) {
        if (batch.size() >= max_ids) break;
        if (id.size() > max_bytes) continue;
        if (bytes + id.size() > max_bytes) break;
        batch.push_back(id);
        bytes += id.size();
    }
    return batch;
}

std::vector<std::string> acknowledged_ids(const Json::Value& params) {
    std::vector<std::string> ids;
    const Json::Value* clear = array_member(params, "clear_msgs");
    if (clear == nullptr) return ids;
    for (const Json::Value& id : *clear) {
        if (id.isString()) ids.push_back(id.asString());
    }
    return ids;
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
