// The grammar of the texts a signaling server sends on the line: which kind a
// text is, by its first words and the state of its line, and its parts. Pure:
// the session acts on the result.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvro_sdk {

// Line states of the line object.
constexpr int32_t kLineAwaitingAnswer = 0;
constexpr int32_t kLineLoggedIn = 1;
constexpr int32_t kLineClosed = 2;

enum class ServerTextKind {
    // Line awaiting the answer to its log-in or relogin packet.
    LoginOk,             // "login_res ok " with a well-formed reply: login
    LoginReplyMalformed, // "login_res ok " whose object is no object or lacks uid/line
    LoginRefused,        // "login_res" otherwise: code, reason
    ReloginOk,           // "line_login_res ok"
    ReloginRefused,      // anything else: code 103 ("line_login_res kick") or 102
    // Logged-in line.
    Pong,                  // "line_pong:"
    NotifyMsg,             // "notify msg ": message_id
    NotifyRecvMsg,         // "notify recvmsg " [id, envelope]: message_id, envelope
    NotifyRecvMsgIgnored,  // "notify recvmsg " whose part is no [integer, string] array
    NotifyRecvMsgByMsgid,  // "notify recvmsg_by_msgid ": envelope
    NotifyChannel,         // "notify channel ": envelope
    NotifyChannel2,        // "notify channel2 ": channel_number, envelope
    NotifyOutOfSync,       // logout_code 102
    NotifyKick,            // logout_code 103
    NotifyTokenErrorExpired,  // logout_code 105
    NotifyWrongLine,       // logout_code 103
    NotifyOther,           // any other notice: nothing to do
    CallRet,               // "call_ret ": call_name, call_id, call_number, call_body
    CallRetShort,          // "call_ret " of fewer than five parts: dropped
    Unknown,               // logged as an unknown text
    // Closed line (or a state that is none of the above): nothing to do.
    Ignored,
};

// The configuration members a log-in reply may set; each is present only when
// the reply carried it as an integer that fits 32 bits signed.
struct LoginConfig {
    std::optional<int32_t> config_call_mode;
    std::optional<int32_t> config_call_timeout;
    std::optional<int32_t> config_call_concurrent;
    std::optional<int32_t> config_msg_set;
    std::optional<int32_t> config_channel_msgid;
    std::optional<int32_t> config_ping_time;
    std::optional<int32_t> config_line_login3;
    std::optional<int32_t> config_msgid_cache_time;
    std::optional<int32_t> config_inst_msg_with_msgid;
};

struct LoginReply {
    uint32_t uid = 0;
    std::string line_id;
    LoginConfig config;
};

struct ServerText {
    ServerTextKind kind = ServerTextKind::Ignored;
    // LoginRefused: 207, 204, 206 or 201; ReloginRefused: 103 or 102;
    // the four logging-out notices: their onLogout code.
    int code = 0;
    std::string reason;          // LoginRefused
    LoginReply login;            // LoginOk
    uint32_t message_id = 0;     // NotifyMsg (n), NotifyRecvMsg (id)
    uint64_t channel_number = 0; // NotifyChannel2
    std::string envelope;        // NotifyRecvMsg, NotifyRecvMsgByMsgid, NotifyChannel, NotifyChannel2
    std::string call_name;       // CallRet
    int32_t call_id = 0;         // CallRet
    std::string call_number;     // CallRet (not read by the calls)
    std::string call_body;       // CallRet: the reply's JSON text, blanks included
};

// Tells a text apart as it arrives on a line in line_state.
ServerText classify_server_text(int32_t line_state, const std::string& text);

// What a line awaiting its answer has sent, and so the only answer it can take.
enum class AwaitedAnswer {
    login,    // the log-in packet: a log-in reply or refusal
    relogin,  // a relogin packet: "line_login_res ok", or a refused relogin
};

// Tells apart the answer to what the line sent. On a log-in line anything but a
// log-in reply or refusal ("line_login_res ok" included) is a malformed log-in
// reply; on a relogin line anything but "line_login_res ok" (a log-in reply
// included) refuses the relogin, with 103 for exactly "line_login_res kick" and
// 102 otherwise.
ServerText classify_answer(AwaitedAnswer awaited, const std::string& text);

// Reads a log-in reply object: false unless it is an object with "uid" (an
// integer that fits 32 bits unsigned) and "line" (a non-empty string: an empty
// line id would leave the session logged in without a line). Configuration
// members of any other type are left out.
bool read_login_reply(const Json::Value& reply, LoginReply& out);

// Reads the configuration members alone (only integer members count).
LoginConfig read_login_config(const Json::Value& reply);

// Overwrites the settings of target (any object with the nine integer members
// of these names, the session among them) that the reply carried.
template <class Target>
void apply_login_config(const LoginConfig& config, Target& target) {
    if (config.config_call_mode) target.config_call_mode = *config.config_call_mode;
    if (config.config_call_timeout) target.config_call_timeout = *config.config_call_timeout;
    if (config.config_call_concurrent) target.config_call_concurrent = *config.config_call_concurrent;
    if (config.config_msg_set) target.config_msg_set = *config.config_msg_set;
    if (config.config_channel_msgid) target.config_channel_msgid = *config.config_channel_msgid;
    if (config.config_ping_time) target.config_ping_time = *config.config_ping_time;
    if (config.config_line_login3) target.config_line_login3 = *config.config_line_login3;
    if (config.config_msgid_cache_time) target.config_msgid_cache_time = *config.config_msgid_cache_time;
    if (config.config_inst_msg_with_msgid) target.config_inst_msg_with_msgid = *config.config_inst_msg_with_msgid;
}

// Decimal number of a text part: an optional sign and the leading digits, 0
// when there are none; saturates at the 64-bit range.
int64_t read_decimal(const std::string& part);

// The channel resubscribe after a relogin: "channel_sub " and the compact JSON
// {cid, cname, msgid, vid}.
std::string channel_resubscribe_text(const std::string& channel_id, const std::string& channel_name,
                                     uint64_t last_channel_msg_number, const std::string& app_id);

}  // namespace zuvro_sdk
