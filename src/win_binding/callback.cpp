#include "win_binding/callback.h"

namespace zuvro_sdk_win {

// Each event: the host object read once, then called with every text as
// (characters, size) of the core's copy; nothing when there is no host.
// std::string::data() is never null, so an empty text is (valid pointer, 0).

void CallBack::onReconnecting(uint32_t nretry) {
    if (HostCallBack* h = host()) h->onReconnecting(nretry);
}
void CallBack::onReconnected(int reserved) {
    if (HostCallBack* h = host()) h->onReconnected(reserved);
}
void CallBack::onLoginSuccess(uint32_t uid, int reserved) {
    if (HostCallBack* h = host()) h->onLoginSuccess(uid, reserved);
}
void CallBack::onLogout(int ecode) {
    if (HostCallBack* h = host()) h->onLogout(ecode);
}
void CallBack::onLoginFailed(int ecode) {
    if (HostCallBack* h = host()) h->onLoginFailed(ecode);
}
void CallBack::onChannelJoined(std::string c) {
    if (HostCallBack* h = host()) h->onChannelJoined(c.data(), c.size());
}
void CallBack::onChannelJoinFailed(std::string c, int ecode) {
    if (HostCallBack* h = host()) h->onChannelJoinFailed(c.data(), c.size(), ecode);
}
void CallBack::onChannelLeaved(std::string c, int ecode) {
    if (HostCallBack* h = host()) h->onChannelLeaved(c.data(), c.size(), ecode);
}
void CallBack::onChannelUserJoined(std::string a, uint32_t uid) {
    if (HostCallBack* h = host()) h->onChannelUserJoined(a.data(), a.size(), uid);
}
void CallBack::onChannelUserLeaved(std::string a, uint32_t uid) {
    if (HostCallBack* h = host()) h->onChannelUserLeaved(a.data(), a.size(), uid);
}
void CallBack::onChannelUserList(int n, char** accounts, uint32_t* uids) {
    if (HostCallBack* h = host()) h->onChannelUserList(n, accounts, uids);
}
void CallBack::onChannelQueryUserNumResult(std::string c, int ecode, int num) {
    if (HostCallBack* h = host()) h->onChannelQueryUserNumResult(c.data(), c.size(), ecode, num);
}
void CallBack::onChannelQueryUserIsIn(std::string c, std::string a, int isIn) {
    if (HostCallBack* h = host()) h->onChannelQueryUserIsIn(c.data(), c.size(), a.data(), a.size(), isIn);
}
void CallBack::onChannelAttrUpdated(std::string c, std::string n, std::string v, std::string t) {
    if (HostCallBack* h = host())
        h->onChannelAttrUpdated(c.data(), c.size(), n.data(), n.size(), v.data(), v.size(), t.data(), t.size());
}
void CallBack::onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) {
    if (HostCallBack* h = host()) h->onInviteReceived(c.data(), c.size(), a.data(), a.size(), uid, x.data(), x.size());
}
void CallBack::onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) {
    if (HostCallBack* h = host()) h->onInviteReceivedByPeer(c.data(), c.size(), a.data(), a.size(), uid);
}
void CallBack::onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    if (HostCallBack* h = host())
        h->onInviteAcceptedByPeer(c.data(), c.size(), a.data(), a.size(), uid, x.data(), x.size());
}
void CallBack::onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    if (HostCallBack* h = host())
        h->onInviteRefusedByPeer(c.data(), c.size(), a.data(), a.size(), uid, x.data(), x.size());
}
void CallBack::onInviteFailed(std::string c, std::string a, uint32_t uid, int ecode, std::string x) {
    if (HostCallBack* h = host())
        h->onInviteFailed(c.data(), c.size(), a.data(), a.size(), uid, ecode, x.data(), x.size());
}
void CallBack::onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    if (HostCallBack* h = host()) h->onInviteEndByPeer(c.data(), c.size(), a.data(), a.size(), uid, x.data(), x.size());
}
void CallBack::onInviteEndByMyself(std::string c, std::string a, uint32_t uid) {
    if (HostCallBack* h = host()) h->onInviteEndByMyself(c.data(), c.size(), a.data(), a.size(), uid);
}
void CallBack::onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d,
                           std::string x) {
    if (HostCallBack* h = host())
        h->onInviteMsg(c.data(), c.size(), a.data(), a.size(), uid, t.data(), t.size(), d.data(), d.size(), x.data(),
                       x.size());
}
void CallBack::onMessageSendError(std::string m, int ecode) {
    if (HostCallBack* h = host()) h->onMessageSendError(m.data(), m.size(), ecode);
}
void CallBack::onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) {
    if (HostCallBack* h = host())
        h->onMessageSendProgress(a.data(), a.size(), m.data(), m.size(), t.data(), t.size(), i.data(), i.size());
}
void CallBack::onMessageSendSuccess(std::string m) {
    if (HostCallBack* h = host()) h->onMessageSendSuccess(m.data(), m.size());
}
void CallBack::onMessageAppReceived(std::string m) {
    if (HostCallBack* h = host()) h->onMessageAppReceived(m.data(), m.size());
}
void CallBack::onMessageInstantReceive(std::string a, uint32_t uid, std::string m) {
    if (HostCallBack* h = host()) h->onMessageInstantReceive(a.data(), a.size(), uid, m.data(), m.size());
}
void CallBack::onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) {
    if (HostCallBack* h = host())
        h->onMessageChannelReceive(c.data(), c.size(), a.data(), a.size(), uid, m.data(), m.size());
}
void CallBack::onLog(std::string txt) {
    // Counted, so that a swap of the host can wait until this call has left.
    HostCallBack* h = log_calls_.enter([this] { return host(); });
    if (h == nullptr) return;
    h->onLog(txt.data(), txt.size());
    log_calls_.leave(h);
}
void CallBack::onInvokeRet(std::string c, std::string e, std::string r) {
    if (HostCallBack* h = host()) h->onInvokeRet(c.data(), c.size(), e.data(), e.size(), r.data(), r.size());
}
void CallBack::onMsg(std::string f, std::string t, std::string m) {
    if (HostCallBack* h = host()) h->onMsg(f.data(), f.size(), t.data(), t.size(), m.data(), m.size());
}
void CallBack::onUserAttrResult(std::string a, std::string n, std::string v) {
    if (HostCallBack* h = host()) h->onUserAttrResult(a.data(), a.size(), n.data(), n.size(), v.data(), v.size());
}
void CallBack::onUserAttrAllResult(std::string a, std::string v) {
    if (HostCallBack* h = host()) h->onUserAttrAllResult(a.data(), a.size(), v.data(), v.size());
}
void CallBack::onError(std::string n, int ecode, std::string d) {
    if (HostCallBack* h = host()) h->onError(n.data(), n.size(), ecode, d.data(), d.size());
}
void CallBack::onQueryUserStatusResult(std::string a, std::string s) {
    if (HostCallBack* h = host()) h->onQueryUserStatusResult(a.data(), a.size(), s.data(), s.size());
}
void CallBack::onDbg(std::string a, std::string b) {
    if (HostCallBack* h = host()) h->onDbg(a.data(), a.size(), b.data(), b.size());
}
void CallBack::onBCCall_result(std::string r, std::string j, std::string c) {
    if (HostCallBack* h = host()) h->onBCCall_result(r.data(), r.size(), j.data(), j.size(), c.data(), c.size());
}

}  // namespace zuvro_sdk_win
