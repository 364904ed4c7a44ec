// The dispatch operations behind ICallBack: each writes one log line and calls
// the same event on the session's current callback object (read afresh every
// time); a few filter or rewrite their arguments first. Network thread only.
#include <json/json.h>

#include "base/clock.h"
#include "base/log.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr const char* kTag = "usr.cb";

// Long texts are cut in the log line only; the event gets them whole.
std::string cut100(const std::string& text) { return text.substr(0, 100); }

}  // namespace

// The calls on the callback object. A session always holds one (the host's or
// the built-in one); the test keeps a session made without one from crashing.
#define ZUVRO_RAISE(call)              \
    do {                               \
        if (callback != nullptr) callback->call; \
    } while (0)

// Slots 0 to 4 (onReconnecting, onReconnected, onLoginSuccess, onLogout,
// onLoginFailed) change the log-in state first: they live in login.cpp.

void InterfaceLinkD::onChannelJoined(const std::string& channelID) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelJoined %s", now_ms(), kTag, channelID.c_str());
    ZUVRO_RAISE(onChannelJoined(channelID));
}

void InterfaceLinkD::onChannelJoinFailed(const std::string& channelID, int ecode) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelJoinFailed %s %d", now_ms(), kTag,
              channelID.c_str(), ecode);
    ZUVRO_RAISE(onChannelJoinFailed(channelID, ecode));
}

void InterfaceLinkD::onChannelLeaved(const std::string& channelID, int ecode) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelLeaved %s %d", now_ms(), kTag, channelID.c_str(),
              ecode);
    ZUVRO_RAISE(onChannelLeaved(channelID, ecode));
}

void InterfaceLinkD::onChannelUserJoined(const std::string& account_arg, uint32_t uid) {
    // The own arrival is no news to the host.
    if (account_arg == account) return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelUserJoined %s %u", now_ms(), kTag,
              account_arg.c_str(), uid);
    ZUVRO_RAISE(onChannelUserJoined(account_arg, uid));
}

void InterfaceLinkD::onChannelUserLeaved(const std::string& account_arg, uint32_t uid) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelUserLeaved %s %u", now_ms(), kTag,
              account_arg.c_str(), uid);
    ZUVRO_RAISE(onChannelUserLeaved(account_arg, uid));
}

void InterfaceLinkD::onChannelUserList(int n, char** accounts, uint32_t* uids) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelUserList %u", now_ms(), kTag,
              static_cast<unsigned>(n));
    ZUVRO_RAISE(onChannelUserList(n, accounts, uids));
}

void InterfaceLinkD::onChannelQueryUserNumResult(const std::string& channelID, int ecode, int num) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelQueryUserNumResult %s %d %d", now_ms(), kTag,
              channelID.c_str(), ecode, num);
    ZUVRO_RAISE(onChannelQueryUserNumResult(channelID, ecode, num));
}

void InterfaceLinkD::onChannelQueryUserIsIn(const std::string& channelID, const std::string& account_arg,
                                            int isIn) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelQueryUserIsIn %s %s %d", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), isIn);
    ZUVRO_RAISE(onChannelQueryUserIsIn(channelID, account_arg, isIn));
}

void InterfaceLinkD::onChannelAttrUpdated(const std::string& channelID, const std::string& name,
                                          const std::string& value, const std::string& type) {
    // "set" echoes the session's own change; every other type is news.
    if (type == "set") return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onChannelAttrUpdated %s %s %s %s", now_ms(), kTag,
              channelID.c_str(), type.c_str(), name.c_str(), value.c_str());
    ZUVRO_RAISE(onChannelAttrUpdated(channelID, name, value, type));
}

void InterfaceLinkD::onInviteReceived(const std::string& channelID, const std::string& account_arg, uint32_t uid,
                                      const std::string& extra) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteReceived %s %s %u %s", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, extra.c_str());
    ZUVRO_RAISE(onInviteReceived(channelID, account_arg, uid, extra));
}

void InterfaceLinkD::onInviteReceivedByPeer(const std::string& channelID, const std::string& account_arg,
                                            uint32_t uid) {
    // A telephone invitation keeps its report record open until it ends.
    invite_records.ack(channelID + account_arg);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteReceivedByPeer %s %s %u", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid);
    ZUVRO_RAISE(onInviteReceivedByPeer(channelID, account_arg, uid));
}

void InterfaceLinkD::onInviteAcceptedByPeer(const std::string& channelID, const std::string& account_arg,
                                            uint32_t uid, const std::string& extra) {
    // Answered: the telephone invitation's record will end as a success.
    invite_records.accepted(channelID + account_arg);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteAcceptedByPeer %s %s %u %s", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, extra.c_str());
    ZUVRO_RAISE(onInviteAcceptedByPeer(channelID, account_arg, uid, extra));
}

void InterfaceLinkD::onInviteRefusedByPeer(const std::string& channelID, const std::string& account_arg,
                                           uint32_t uid, const std::string& extra) {
    // The invitation is over, and with it its report record.
    invite_records.end(channelID + account_arg, "refused", false);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteRefusedByPeer %s %s %u %s", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, extra.c_str());
    ZUVRO_RAISE(onInviteRefusedByPeer(channelID, account_arg, uid, extra));
}

void InterfaceLinkD::onInviteFailed(const std::string& channelID, const std::string& account_arg, uint32_t uid,
                                    int ecode, const std::string& reason, const std::string& extra) {
    // A reason travels to the host inside extra, as {"reason": ...}.
    std::string out_extra = extra;
    if (!reason.empty()) {
        Json::Value obj(Json::objectValue);
        obj["reason"] = reason;
        out_extra = json_write_compact(obj);
        if (reason == "peer is not online") ecode = 703;
    }
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteFailed %s %s %u %d", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, ecode);
    ZUVRO_RAISE(onInviteFailed(channelID, account_arg, uid, ecode, out_extra));
}

void InterfaceLinkD::onInviteEndByPeer(const std::string& channelID, const std::string& account_arg, uint32_t uid,
                                       const std::string& extra) {
    // The invitation is over, and with it its report record.
    invite_records.end(channelID + account_arg, "bye", true);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteEndByPeer %s %s %u %s", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, extra.c_str());
    ZUVRO_RAISE(onInviteEndByPeer(channelID, account_arg, uid, extra));
}

void InterfaceLinkD::onInviteEndByMyself(const std::string& channelID, const std::string& account_arg,
                                         uint32_t uid) {
    // The invitation is over, and with it its report record.
    invite_records.end(channelID + account_arg, "end", true);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteEndByMyself %s %s %u", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid);
    ZUVRO_RAISE(onInviteEndByMyself(channelID, account_arg, uid));
}

void InterfaceLinkD::onInviteMsg(const std::string& channelID, const std::string& account_arg, uint32_t uid,
                                 const std::string& extra) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInviteMsg %s %s %u", now_ms(), kTag, channelID.c_str(),
              account_arg.c_str(), uid);
    // Type and data come from extra when it is a JSON object; a member that is
    // no string is passed as its compact JSON text.
    std::string msg_type;
    std::string msg_data;
    Json::Value parsed;
    if (json_parse(extra, parsed) && parsed.isObject()) {
        if (const Json::Value* v = any_member(parsed, "msgtype")) msg_type = json_as_text(*v);
        if (const Json::Value* v = any_member(parsed, "msgdata")) msg_data = json_as_text(*v);
    }
    ZUVRO_RAISE(onInviteMsg(channelID, account_arg, uid, msg_type, msg_data, extra));
}

void InterfaceLinkD::onMessageSendError(const std::string& messageID, int ecode) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageSendError %s %d", now_ms(), kTag, messageID.c_str(),
              ecode);
    ZUVRO_RAISE(onMessageSendError(messageID, ecode));
}

void InterfaceLinkD::onMessageSendProgress(const std::string& account_arg, const std::string& messageID,
                                           const std::string& type, const std::string& info) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageSendProgress %s %s %s %s", now_ms(), kTag,
              account_arg.c_str(), messageID.c_str(), type.c_str(), info.c_str());
    ZUVRO_RAISE(onMessageSendProgress(account_arg, messageID, type, info));
}

void InterfaceLinkD::onMessageSendSuccess(const std::string& messageID) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageSendSuccess %s", now_ms(), kTag, messageID.c_str());
    ZUVRO_RAISE(onMessageSendSuccess(messageID));
}

void InterfaceLinkD::onMessageAppReceived(const std::string& msg) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageAppReceived %s", now_ms(), kTag, cut100(msg).c_str());
    ZUVRO_RAISE(onMessageAppReceived(msg));
}

void InterfaceLinkD::onMessageInstantReceive(const std::string& account_arg, uint32_t uid,
                                             const std::string& msg) {
    // The session's own messages come back to it; the host sent them itself.
    if (account_arg == account) return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageInstantReceive %s %u %s", now_ms(), kTag,
              account_arg.c_str(), uid, cut100(msg).c_str());
    ZUVRO_RAISE(onMessageInstantReceive(account_arg, uid, msg));
}

void InterfaceLinkD::onMessageChannelReceive(const std::string& channelID, const std::string& account_arg,
                                             uint32_t uid, const std::string& msg) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onMessageChannelReceive %s %s %u %s", now_ms(), kTag,
              channelID.c_str(), account_arg.c_str(), uid, cut100(msg).c_str());
    ZUVRO_RAISE(onMessageChannelReceive(channelID, account_arg, uid, msg));
}

void InterfaceLinkD::onInvokeRet(const std::string& callID, const std::string& err, const std::string& resp) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onInvokeRet %s %s %s", now_ms(), kTag, callID.c_str(),
              err.c_str(), resp.c_str());
    ZUVRO_RAISE(onInvokeRet(callID, err, resp));
}

void InterfaceLinkD::onUserAttrResult(const std::string& account_arg, const std::string& name,
                                      const std::string& value) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onUserAttrResult %s %s %s", now_ms(), kTag,
              account_arg.c_str(), name.c_str(), cut100(value).c_str());
    ZUVRO_RAISE(onUserAttrResult(account_arg, name, value));
}

void InterfaceLinkD::onUserAttrAllResult(const std::string& account_arg, const std::string& value) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onUserAttrAllResult %s %s", now_ms(), kTag,
              account_arg.c_str(), cut100(value).c_str());
    ZUVRO_RAISE(onUserAttrAllResult(account_arg, value));
}

void InterfaceLinkD::onError(const std::string& name, int ecode, const std::string& desc) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onError %s %d %s", now_ms(), kTag, name.c_str(), ecode,
              desc.c_str());
    ZUVRO_RAISE(onError(name, ecode, desc));
}

void InterfaceLinkD::onQueryUserStatusResult(const std::string& account_arg, const std::string& status) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onQueryUserStatusResult %s %s", now_ms(), kTag,
              account_arg.c_str(), cut100(status).c_str());
    ZUVRO_RAISE(onQueryUserStatusResult(account_arg, status));
}

void InterfaceLinkD::onBCCall_result(const std::string& reason, const std::string& json_ret,
                                     const std::string& callID) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onBCCall_result %s %s %s", now_ms(), kTag, callID.c_str(),
              reason.c_str(), json_ret.c_str());
    ZUVRO_RAISE(onBCCall_result(reason, json_ret, callID));
}

#undef ZUVRO_RAISE

}  // namespace zuvro_sdk
