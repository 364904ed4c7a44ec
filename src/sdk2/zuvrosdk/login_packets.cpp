/*
 * Builds the first text of a line and the shortened form in which line texts are logged. Builder
 * and excerpt share one prefix constant, so the excerpt recognises a log-in text by the very bytes
 * the builder put there.
 */
#include "sdk2/zuvrosdk/login_packets.h"

#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

constexpr size_t kExcerptLength = 100;
const char kLoginPrefix[] = "login ";

}  // namespace

std::string login_packet_text(const LoginPacketFields& fields) {
    Json::Value obj(Json::objectValue);
    obj["account"] = fields.account;
    obj["device"] = fields.device;
    obj["ip"] = "";
    obj["token"] = fields.token;
    obj["uid"] = Json::UInt(fields.uid);
    obj["ver"] = Json::Int(kLoginVersion);
    obj["vid"] = fields.app_id;
    return kLoginPrefix + json_write_compact(obj);
}

std::string relogin_packet_text(const ReloginPacketFields& fields) {
    std::string text = fields.config_line_login3 != 0 ? "line_login3 " : "line_login2 ";
    text += fields.line_id;
    text += " 2 ";
    text += std::to_string(fields.last_channel_msg_number);
    if (fields.config_line_login3 != 0) {
        text += ' ';
        text += std::to_string(fields.attempt_seq);
        // The account comes last, so a blank inside it shifts no field before it.
        text += ' ';
        text += fields.app_id;
        text += ' ';
        text += fields.account;
    }
    return text;
}

std::string line_text_log_excerpt(const std::string& text) {
    // Less the terminating zero: 6 bytes, the blank included.
    const size_t prefix = sizeof(kLoginPrefix) - 1;
    if (text.compare(0, prefix, kLoginPrefix) != 0) return text.substr(0, kExcerptLength);
    Json::Value obj;
    if (!json_parse(text.substr(prefix), obj) || !obj.isObject()) {
        // Not our own log-in object: show nothing of it rather than risk a token.
        return kLoginPrefix;
    }
    // Emptied before the cut below: with a short account and device, the token would start within
    // the first 100 characters.
    if (obj.isMember("token")) obj["token"] = "";
    return (kLoginPrefix + json_write_compact(obj)).substr(0, kExcerptLength);
}

}  // namespace zuvro_sdk
