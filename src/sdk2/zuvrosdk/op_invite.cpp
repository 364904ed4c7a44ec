// The invitation operations, each a row over the shared operation shape: invite
// an account or a telephone number, send DTMF inside an invitation, accept,
// refuse and end. Invitations check the host's extra (empty or a JSON object)
// and send it with the library's "start_time" and "callid"; telephone
// invitations keep a report record per channel and number while they go on.
#include "base/clock.h"
#include "sdk2/zuvrosdk/invite_extra.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/op_common.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr int kInviteRefused = 700;
constexpr int kInviteTimedOut = 704;
constexpr int kBadParam = 1004;

// ---- the extra ----

// The host's extra waits in the request's "extra" until prepare checks it.
bool extra_checked(const OpHeld& held, Json::Value& object) { return parse_invite_extra(held.text("extra"), object); }

void refuse_bad_extra(InterfaceLinkD& s, const OpHeld& held, const char* op_name, const char* peer_member) {
    s.onInviteFailed(held.text("channelName"), held.text(peer_member), 0, kInviteRefused, "wrong param extra", "");
    s.onError(op_name, kBadParam, "wrong extra param");
}

// Stamps the checked extra; gives the invitation's call id and start time.
std::string stamp_extra(InterfaceLinkD& s, OpHeld& held, Json::Value object, uint64_t& start_time) {
    start_time = now_ms();
    // The clock is read a second time: the call id may pass start_time by 1 ms.
    const std::string callid = make_invite_callid(s.server_uid, now_ms());
    held.request["extra"] = stamp_invite_extra(std::move(object), start_time, callid);
    return callid;
}

// ---- account invitations ----

void invite_user_not_login(InterfaceLinkD& s, const OpHeld& held) {
    s.onInviteFailed(held.text("channelName"), held.text("peer"), held.uid, kNotLoginError, "not login", "");
}

bool invite_user_prepare(InterfaceLinkD& s, OpHeld& held) {
    Json::Value object;
    if (!extra_checked(held, object)) {
        refuse_bad_extra(s, held, "invite", "peer");
        return false;
    }
    uint64_t start_time = 0;
    stamp_extra(s, held, std::move(object), start_time);
    return true;
}

void invite_user_failure(InterfaceLinkD& s, const OpHeld& held, int code, const std::string& reason,
                         const Json::Value&) {
    s.onInviteFailed(held.text("channelName"), held.text("peer"), 0, code == -1 ? kInviteRefused : kInviteTimedOut,
                     reason, "");
}

// ---- telephone invitations ----

void invite_phone_not_login(InterfaceLinkD& s, const OpHeld& held) {
    s.onInviteFailed(held.text("channelName"), held.text("destNum"), 0, kNotLoginError, "not login", "");
}

bool invite_phone_prepare(InterfaceLinkD& s, OpHeld& held) {
    Json::Value object;
    if (!extra_checked(held, object)) {
        refuse_bad_extra(s, held, "invite_phone", "destNum");
        return false;
    }
    uint64_t start_time = 0;
    const std::string callid = stamp_extra(s, held, std::move(object), start_time);

    const std::string channel = held.text("channelName");
    const std::string callee = held.text("destNum");
    const std::string key = channel + callee;
    // A new invitation of the same number in the same channel recalls the old one.
    s.invite_records.recall(key);
    Json::Value params(Json::objectValue);
    params["channel"] = channel;
    params["callee"] = callee;
    params["caller"] = held.text("srcNum");
    params["start_time"] = Json::UInt64(start_time);
    params["callid"] = callid;
    params["ct"] = "p";
    held.record = s.invite_records.add(key, s.reporter.begin("invite", callid, params));
    return true;
}

void invite_phone_failure(InterfaceLinkD& s, const OpHeld& held, int code, const std::string& reason,
                          const Json::Value&) {
    // The invitation has failed: its own record ends (a newer invitation
    // under the same key keeps its record).
    s.invite_records.end_own(held.text("channelName") + held.text("destNum"), held.record,
                             code == -1 ? "failed" : "timeout");
    s.onInviteFailed(held.text("channelName"), held.text("destNum"), 0,
                     code == -1 ? kInviteRefused : kInviteTimedOut, reason, "");
}

// ---- refusal: the host's extra goes out unchanged once it passes ----

bool invite_refuse_prepare(InterfaceLinkD& s, OpHeld& held) {
    Json::Value object;
    if (extra_checked(held, object)) return true;
    s.onError("invite_refuse", kBadParam, "wrong extra param");
    return false;
}

// ---- end: the event carries the operation's own arguments ----

void invite_end_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value&) {
    s.onInviteEndByMyself(held.text("channelName"), held.id, held.uid);
}

// ---- the rows ----

constexpr UserOp kInviteUser = {
    "invite", "voip_invite", "%llu : %-15s user_invite_user channelID=\"%s\" account=\"%s\" uid=%u", "not login",
    invite_user_not_login, invite_user_prepare, nullptr, nullptr, invite_user_failure, kCallFailedError,
    kCallTimeoutError};

constexpr UserOp kInvitePhone = {
    "invite_phone", "pstn_invite",
    "%llu : %-15s user_invite_phone2 channelID=\"%s\" phoneNum=\"%s\" sourceNum=\"%s\"", "not login",
    invite_phone_not_login, invite_phone_prepare, nullptr, nullptr, invite_phone_failure, kCallFailedError,
    kCallTimeoutError};

constexpr UserOp kInviteDtmf = {
    "invite_dtmf", "voip_invite_msg", "%llu : %-15s user_invite_dtmf channelID=\"%s\" peer=\"%s\" dtmf=\"%s\"",
    "not login", nullptr, nullptr, nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError};

constexpr UserOp kInviteAccept = {
    "invite_accept", "voip_invite_accept",
    "%llu : %-15s user_invite_accept channelID=\"%s\" peer=\"%s\" peer_uid=%u", "not login", nullptr, nullptr,
    nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError};

constexpr UserOp kInviteRefuse = {
    "invite_refuse", "voip_invite_refuse",
    "%llu : %-15s user_invite_refuse channelID=\"%s\" peer=\"%s\" peer_uid=%u", "not login", nullptr,
    invite_refuse_prepare, nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError};

constexpr UserOp kInviteEnd = {
    "invite_end", "call_bye", "%llu : %-15s user_invite_end channelID=\"%s\" peer=\"%s\" peer_uid=%u",
    "not login", nullptr, nullptr, nullptr, invite_end_success, nullptr, kCallFailedError, kCallTimeoutError};

}  // namespace

void InterfaceLinkD::user_invite_user(std::string channelID, std::string account_arg, uint32_t uid,
                                      std::string extra) {
    OpHeld held;
    held.uid = uid;  // for the state check's event only
    held.request["channelName"] = channelID;
    held.request["peer"] = account_arg;
    held.request["extra"] = extra;
    run_user_op(*this, kInviteUser, std::move(held), channelID, account_arg, uid);
}

void InterfaceLinkD::user_invite_phone(std::string channelID, std::string phoneNum, uint32_t) {
    // The own account serves as the source number; the uid is not used.
    user_invite_phone2(std::move(channelID), std::move(phoneNum), account, "");
}

void InterfaceLinkD::user_invite_phone2(std::string channelID, std::string phoneNum, std::string sourceNum,
                                        std::string extra) {
    OpHeld held;
    held.request["channelName"] = channelID;
    held.request["srcNum"] = sourceNum;
    held.request["destNum"] = phoneNum;
    held.request["extra"] = extra;
    run_user_op(*this, kInvitePhone, std::move(held), channelID, phoneNum, sourceNum);
}

void InterfaceLinkD::user_invite_dtmf(std::string channelID, std::string peer, std::string dtmf) {
    Json::Value tone(Json::objectValue);
    tone["msgtype"] = "dtmf";
    tone["msgdata"] = dtmf;
    OpHeld held;
    held.request["channelName"] = channelID;
    held.request["peer"] = peer;
    held.request["extra"] = json_write_compact(tone);
    run_user_op(*this, kInviteDtmf, std::move(held), channelID, peer, dtmf);
}

void InterfaceLinkD::user_invite_accept(std::string channelID, std::string peer, uint32_t peer_uid) {
    OpHeld held;
    held.request["channelName"] = channelID;
    held.request["peer"] = peer;
    held.request["extra"] = "";
    run_user_op(*this, kInviteAccept, std::move(held), channelID, peer, peer_uid);
}

void InterfaceLinkD::user_invite_refuse(std::string channelID, std::string peer, uint32_t peer_uid,
                                        std::string extra) {
    OpHeld held;
    held.request["channelName"] = channelID;
    held.request["peer"] = peer;
    held.request["extra"] = extra;
    run_user_op(*this, kInviteRefuse, std::move(held), channelID, peer, peer_uid);
}

void InterfaceLinkD::user_invite_end(std::string channelID, std::string peer, uint32_t peer_uid) {
    // The handler keeps the operation's own peer and uid beside the request.
    OpHeld held;
    held.id = peer;
    held.uid = peer_uid;
    held.request["channelName"] = channelID;
    held.request["srcNum"] = account;
    held.request["destNum"] = peer;
    run_user_op(*this, kInviteEnd, std::move(held), channelID, peer, peer_uid);
}

}  // namespace zuvro_sdk
