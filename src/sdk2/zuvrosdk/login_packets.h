// The first text a new line sends: the log-in packet on a first log-in, a
// relogin packet when the session still holds a line id.
#pragma once

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// The library's version number, carried as "ver".
constexpr int32_t kLoginVersion = 1010200908;

struct LoginPacketFields {
    std::string account;
    std::string device;
    std::string token;
    uint32_t uid = 0;
    std::string app_id;
};

// "login " and the compact JSON object {account, device, ip (always empty),
// token, uid, ver, vid}, members in the writer's ascending order.
std::string login_packet_text(const LoginPacketFields& fields);

struct ReloginPacketFields {
    std::string line_id;
    uint64_t last_channel_msg_number = 0;
    // Non-zero selects the line_login3 form.
    int32_t config_line_login3 = 0;
    // Only line_login3 carries these.
    int32_t attempt_seq = 0;
    std::string app_id;
    std::string account;
};

// "line_login2 <line id> 2 <number>" or
// "line_login3 <line id> 2 <number> <attempt> <app id> <account>". No token.
std::string relogin_packet_text(const ReloginPacketFields& fields);

// The first 100 characters of a line text for the send log line. A log-in packet
// is shown with its token emptied, so the token never reaches a log line.
std::string line_text_log_excerpt(const std::string& text);

}  // namespace zuvro_sdk
