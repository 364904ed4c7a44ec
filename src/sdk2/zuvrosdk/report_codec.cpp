#include "sdk2/zuvrosdk/report_codec.h"

#include <utility>

#include "base/compress.h"
#include "mynetlib/address.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

Json::Value object_or_empty(const Json::Value& value) {
    return value.isNull() ? Json::Value(Json::objectValue) : value;
}

Json::Value object_or_empty(Json::Value&& value) {
    return value.isNull() ? Json::Value(Json::objectValue) : std::move(value);
}

Json::Value record_head(ReportHead& head, const char* cmd) {
    Json::Value record(Json::objectValue);
    record["seq"] = head.seq;
    record["time"] = Json::Value::UInt64(head.time);
    record["key"] = std::move(head.key);
    record["type"] = std::move(head.type);
    record["cmd"] = cmd;
    record["duration"] = Json::Value::UInt64(head.duration);
    record["param_start"] = object_or_empty(std::move(head.param_start));
    record["common"] = std::move(head.common);
    return record;
}

}  // namespace

void cut_report_texts(Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!value.getString(&begin, &end) || static_cast<std::size_t>(end - begin) <= kReportTextLimit) return;
        std::size_t cut = kReportTextLimit;
        // Not inside a character: back to the first byte of the one cut.
        while (cut > 0 && (static_cast<unsigned char>(begin[cut]) & 0xC0) == 0x80) --cut;
        value = Json::Value(std::string(begin, cut));
        return;
    }
    if (value.isObject() || value.isArray()) {
        for (Json::Value& member : value) cut_report_texts(member);
    }
}

Json::Value report_common_block(int32_t sdk, const std::string& device_id, const std::string& device_info,
                                const std::string& app_id, const std::string& account, uint32_t uid) {
    Json::Value common(Json::objectValue);
    common["sdk"] = sdk;
    common["deviceid"] = device_id;
    common["deviceinfo"] = device_info;
    common["vid"] = app_id;
    common["account"] = account;
    common["uid"] = uid;
    return common;
}

Json::Value report_end_record(ReportHead head, bool isok, const std::string& result,
                              const Json::Value& param_end) {
    Json::Value record = record_head(head, "end");
    record["isok"] = isok;
    record["result"] = result;
    record["param_end"] = object_or_empty(param_end);
    cut_report_texts(record);
    return record;
}

Json::Value report_phase_record(ReportHead head, const std::string& phase, const Json::Value& param_phase) {
    Json::Value record = record_head(head, "phase");
    record["phase"] = phase;
    record["param_phase"] = object_or_empty(param_phase);
    cut_report_texts(record);
    return record;
}

ReportAddresses select_report_addresses(const std::vector<std::string>& found) {
    ReportAddresses out;
    for (const std::string& address : found) out.ipv6 = out.ipv6 || mynet::is_ipv6(address);
    for (const std::string& address : found) {
        if (out.ipv6 && !mynet::is_ipv6(address)) {
            out.ignored.push_back(address);
        } else {
            out.kept.push_back(address);
        }
    }
    return out;
}

std::string report_datagram(const Json::Value& record) { return compress_string(json_write_compact(record)); }

bool read_report_ack(const std::string& text, uint32_t& seq) {
    Json::Value ack;
    if (!json_parse(text, ack) || !ack.isObject()) return false;
    return uint_member(ack, "seq", seq);
}

Json::Value chrp_params(int32_t sends, int32_t successes, int32_t failures, uint64_t success_ms,
                        uint64_t failure_ms) {
    Json::Value params(Json::objectValue);
    params["c"] = sends;
    params["cs"] = successes;
    params["cf"] = failures;
    params["cts"] = Json::Value::UInt64(successes > 0 ? success_ms / static_cast<uint64_t>(successes) : 0);
    params["ctf"] = Json::Value::UInt64(failures > 0 ? failure_ms / static_cast<uint64_t>(failures) : 0);
    return params;
}

}  // namespace zuvro_sdk
