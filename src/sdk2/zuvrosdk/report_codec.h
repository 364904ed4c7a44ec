// The reporter's texts as pure functions: the common block, the end and phase
// records, the datagram of a record, the reading of an acknowledgement and the
// parameters of the channel-message statistics record. No socket, timer or
// session in here; Reporter2 and the session call these.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuvro_sdk {

// The port of the report server; acknowledgements count only from it.
constexpr int kReportPort = 8000;

// The longest text a record carries: the host's texts (a channel, a number,
// an account, a device info) may be of any length, a record's are cut to this
// many bytes, at a character boundary of UTF-8.
constexpr std::size_t kReportTextLimit = 256;

// Cuts every string inside value (members and elements, at any depth) to
// kReportTextLimit bytes.
void cut_report_texts(Json::Value& value);

// {"account","deviceid","deviceinfo","sdk","uid","vid"}: what every record
// carries about the session that made it; sdk is the library's version number.
Json::Value report_common_block(int32_t sdk, const std::string& device_id, const std::string& device_info,
                                const std::string& app_id, const std::string& account, uint32_t uid);

// What end and phase records share. Parameters that are null (a caller that
// passes none) are written as empty objects, so every "param_*" member is an
// object.
struct ReportHead {
    uint32_t seq = 0;
    uint64_t time = 0;      // now_ms when the record is made
    uint64_t duration = 0;  // since the record was opened
    std::string type;
    std::string key;
    Json::Value param_start;
    Json::Value common;
};

// The head is taken by value: a caller done with it moves it in, and its
// blocks are not copied again. Every text of the record made is cut
// (cut_report_texts).
// An end record: "cmd" "end" with "isok", "result" and "param_end".
Json::Value report_end_record(ReportHead head, bool isok, const std::string& result,
                              const Json::Value& param_end);
// A phase record: "cmd" "phase" with "phase" and "param_phase".
Json::Value report_phase_record(ReportHead head, const std::string& phase, const Json::Value& param_phase);

// Which resolved addresses of the report host are used, in their order: when
// any is an IPv6 literal only the IPv6 ones (the rest are ignored), else all.
struct ReportAddresses {
    bool ipv6 = false;
    std::vector<std::string> kept;
    std::vector<std::string> ignored;
};
ReportAddresses select_report_addresses(const std::vector<std::string>& found);

// The zlib stream of the record's compact JSON text, or "" when the text is too
// large to compress.
std::string report_datagram(const Json::Value& record);

// The "seq" of an inflated acknowledgement text: true only for a JSON object
// whose "seq" is an unsigned 32-bit number.
bool read_report_ack(const std::string& text, uint32_t& seq);

// The parameters of a "chrp" record: the counts of one window and the average
// milliseconds of its successful and failed sends (0 when there were none).
Json::Value chrp_params(int32_t sends, int32_t successes, int32_t failures, uint64_t success_ms,
                        uint64_t failure_ms);

}  // namespace zuvro_sdk
