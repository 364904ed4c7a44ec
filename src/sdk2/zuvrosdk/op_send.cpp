// The six message sends, each a row over the shared operation shape. What they
// add to it: the host's message id travels beside the request and is the one
// the result events carry; instant and channel messages have a size limit; the
// wire id is the host's or a generated one, only where a member is sent; and
// channel sends keep the statistics that the session tick reports.
#include "base/clock.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/message_id.h"
#include "sdk2/zuvrosdk/op_common.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr size_t kMaxMessageBytes = 16384;
constexpr int kSendRefused = 400;
constexpr int kSendTimedOut = 401;
constexpr int kMessageTooLarge = 1005;
// Members the send rows add to the request once past their checks.
constexpr const char* kInstantIdMember = "messageID";
constexpr const char* kChannelIdMember = "msgID";

std::string cut100(const std::string& text) { return text.substr(0, 100); }

// ---- steps shared by every send ----

void send_not_login(InterfaceLinkD& s, const OpHeld& held) { s.onMessageSendError(held.id, kSendRefused); }

void send_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value&) { s.onMessageSendSuccess(held.id); }

void send_failure(InterfaceLinkD& s, const OpHeld& held, int code, const std::string&, const Json::Value&) {
    s.onMessageSendError(held.id, code == -1 ? kSendRefused : kSendTimedOut);
}

// The size check of instant and channel messages: 16384 bytes pass.
bool size_ok(InterfaceLinkD& s, const OpHeld& held, const char* op_name, const char* msg_member) {
    // The request holds the message whole; only the log line cut it.
    const Json::Value* v = any_member(held.request, msg_member);
    const size_t size = (v != nullptr && v->isString()) ? v->asString().size() : 0;
    if (size <= kMaxMessageBytes) return true;
    s.onMessageSendError(held.id, kSendRefused);
    s.onError(op_name, kMessageTooLarge, "msg too large");
    return false;
}

// Sets the wire id member when the send carries one: the host's id unchanged,
// otherwise one generated from the clock and the session's message counter.
void add_wire_id(InterfaceLinkD& s, OpHeld& held, const char* member) {
    held.request[member] = wire_message_id(held.id, now_ms(), s.msg_counter);
}

// ---- instant ----

bool instant_prepare(InterfaceLinkD& s, OpHeld& held) {
    if (!size_ok(s, held, "send_instant_msg", "content")) return false;
    // "options" is in the request exactly when the host gave options.
    if (held.request.isMember("options") || s.config_inst_msg_with_msgid != 0) add_wire_id(s, held, kInstantIdMember);
    return true;
}

// ---- channel ----

bool channel_prepare(InterfaceLinkD& s, OpHeld& held) {
    if (!size_ok(s, held, "send_channel_msg", "msg")) return false;
    if (s.config_channel_msgid != 0) add_wire_id(s, held, kChannelIdMember);
    return true;
}

// A window opens at the first send or result after the tick's reset.
void open_chrp_window(InterfaceLinkD& s, uint64_t now) {
    if (s.chrp_sends == 0 && s.chrp_successes == 0 && s.chrp_failures == 0) s.chrp_window_start = now;
}

void channel_settle(InterfaceLinkD& s, const OpHeld& held, int code) {
    const uint64_t t1 = now_ms();
    open_chrp_window(s, t1);
    const uint64_t spent = t1 > held.started_ms ? t1 - held.started_ms : 0;
    if (code == 0) {
        ++s.chrp_successes;
        s.chrp_success_ms += spent;
    } else {
        ++s.chrp_failures;
        s.chrp_failure_ms += spent;
    }
}

// ---- the rows ----

constexpr UserOp kAppMsg = {
    "send_app_msg", "appmsg_send", "%llu : %-15s user_send_app_msg msg=\"%s\" msgID=\"%s\"", "not login",
    send_not_login, nullptr, nullptr, send_success, send_failure, kCallFailedError, kCallTimeoutError};

constexpr UserOp kInstantMsg = {
    "send_instant_msg", "user_sendmsg",
    "%llu : %-15s user_send_instant_msg account=\"%s\" uid=%u msg=\"%s\" msgID=\"%s\"", "not login",
    send_not_login, instant_prepare, nullptr, send_success, send_failure, kCallFailedError, kCallTimeoutError};

constexpr UserOp kChannelMsg = {
    "send_channel_msg", "channel_sendmsg",
    "%llu : %-15s user_send_channel_msg channelID=\"%s\" msg=\"%s\" msgID=\"%s\" type=%u", "not login",
    send_not_login, channel_prepare, channel_settle, send_success, send_failure, kCallFailedError,
    kCallTimeoutError};

constexpr UserOp kPushMsg = {
    "send_push_msg", "push_sendmsg",
    "%llu : %-15s user_send_push_msg account=\"%s\" uid=%u msg=\"%s\" msgID=\"%s\"", "not login",
    send_not_login, nullptr, nullptr, send_success, send_failure, kCallFailedError, kCallTimeoutError};

constexpr UserOp kChatMsg = {
    "send_chat_msg", "appmsg_send2",
    "%llu : %-15s user_send_chat_msg account=\"%s\" uid=%u msg=\"%s\" msgID=\"%s\"", "not login",
    send_not_login, nullptr, nullptr, send_success, send_failure, kCallFailedError, kCallTimeoutError};

constexpr UserOp kDtmfMsg = {
    "send_dtmf_msg", "pstn_dtmf", "%llu : %-15s user_send_dtmf_msg uid=%u msg=\"%s\" msgID=\"%s\"", "not login",
    send_not_login, nullptr, nullptr, send_success, send_failure, kCallFailedError, kCallTimeoutError};

OpHeld held_with_id(const std::string& msgID) {
    OpHeld held;
    held.id = msgID;
    return held;
}

}  // namespace

void InterfaceLinkD::user_send_app_msg(std::string msg, std::string msgID) {
    OpHeld held = held_with_id(msgID);
    held.request["msg"] = msg;
    run_user_op(*this, kAppMsg, std::move(held), cut100(msg), msgID);
}

void InterfaceLinkD::user_send_instant_msg(std::string account_arg, uint32_t uid, std::string msg,
                                           std::string msgID, std::string options) {
    OpHeld held = held_with_id(msgID);
    held.request["peer"] = account_arg;
    held.request["flag"] = "v1:E:2592000";
    held.request["t"] = "instant";
    held.request["content"] = msg;
    // Options travel as the host's text, unparsed.
    if (!options.empty()) held.request["options"] = options;
    run_user_op(*this, kInstantMsg, std::move(held), account_arg, uid, cut100(msg), msgID);
}

void InterfaceLinkD::user_send_channel_msg(std::string channelID, std::string msg, std::string msgID, int type,
                                           bool force) {
    // Counted before anything else: a send refused by a check stays a send.
    const uint64_t t0 = now_ms();
    open_chrp_window(*this, t0);
    ++chrp_sends;
    OpHeld held = held_with_id(msgID);
    held.started_ms = t0;
    held.request["name"] = channelID;
    held.request["msg"] = msg;
    if (force) held.request["force"] = true;
    run_user_op(*this, kChannelMsg, std::move(held), channelID, cut100(msg), msgID, static_cast<unsigned>(type));
}

void InterfaceLinkD::user_send_push_msg(std::string account_arg, uint32_t uid, std::string msg,
                                        std::string msgID) {
    OpHeld held = held_with_id(msgID);
    held.request["peer"] = account_arg;
    held.request["peer_uid"] = Json::UInt(uid);
    held.request["msg"] = msg;
    run_user_op(*this, kPushMsg, std::move(held), account_arg, uid, cut100(msg), msgID);
}

void InterfaceLinkD::user_send_chat_msg(std::string account_arg, uint32_t uid, std::string msg,
                                        std::string msgID) {
    // Account and uid reach the log line only.
    OpHeld held = held_with_id(msgID);
    held.request["msg"] = msg;
    run_user_op(*this, kChatMsg, std::move(held), account_arg, uid, cut100(msg), msgID);
}

void InterfaceLinkD::user_send_dtmf_msg(uint32_t uid, std::string msg, std::string msgID) {
    OpHeld held = held_with_id(msgID);
    held.request["cid"] = Json::UInt(uid);
    held.request["dtmf"] = msg;
    run_user_op(*this, kDtmfMsg, std::move(held), uid, cut100(msg), msgID);
}

}  // namespace zuvro_sdk
