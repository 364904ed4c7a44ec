#include "win_printer.h"

namespace demo {
namespace {

// One event text, copied while the event runs.
std::string t(const char* data, size_t size) { return data == nullptr ? std::string() : std::string(data, size); }

}  // namespace

void WinPrinter::onReconnecting(uint32_t nretry) { event("onReconnecting", {n(nretry)}); }
void WinPrinter::onReconnected(int reserved) { event("onReconnected", {n(reserved)}); }
void WinPrinter::onLoginSuccess(uint32_t uid, int reserved) { event("onLoginSuccess", {n(uid), n(reserved)}); }
void WinPrinter::onLogout(int ecode) { event("onLogout", {n(ecode)}); }
void WinPrinter::onLoginFailed(int ecode) { event("onLoginFailed", {n(ecode)}); }
void WinPrinter::onChannelJoined(const char* c, size_t cl) { event("onChannelJoined", {t(c, cl)}); }
void WinPrinter::onChannelJoinFailed(const char* c, size_t cl, int e) {
    event("onChannelJoinFailed", {t(c, cl), n(e)});
}
void WinPrinter::onChannelLeaved(const char* c, size_t cl, int e) { event("onChannelLeaved", {t(c, cl), n(e)}); }
void WinPrinter::onChannelUserJoined(const char* a, size_t al, uint32_t uid) {
    event("onChannelUserJoined", {t(a, al), n(uid)});
}
void WinPrinter::onChannelUserLeaved(const char* a, size_t al, uint32_t uid) {
    event("onChannelUserLeaved", {t(a, al), n(uid)});
}

void WinPrinter::onChannelUserList(int count, char** accounts, uint32_t* uids) {
    // NUL-terminated accounts here, owned by the library until the event returns.
    Args args{n(count)};
    for (int i = 0; i < count; ++i) args.push_back(std::string(accounts[i]) + ":" + n(uids[i]));
    event("onChannelUserList", std::move(args));
}

void WinPrinter::onChannelQueryUserNumResult(const char* c, size_t cl, int e, int num) {
    event("onChannelQueryUserNumResult", {t(c, cl), n(e), n(num)});
}
void WinPrinter::onChannelQueryUserIsIn(const char* c, size_t cl, const char* a, size_t al, int in) {
    event("onChannelQueryUserIsIn", {t(c, cl), t(a, al), n(in)});
}
void WinPrinter::onChannelAttrUpdated(const char* c, size_t cl, const char* name, size_t nl, const char* v,
                                      size_t vl, const char* type, size_t tl) {
    event("onChannelAttrUpdated", {t(c, cl), t(name, nl), t(v, vl), t(type, tl)});
}
void WinPrinter::onInviteReceived(const char* c, size_t cl, const char* a, size_t al, uint32_t uid, const char* x,
                                  size_t xl) {
    event("onInviteReceived", {t(c, cl), t(a, al), n(uid), t(x, xl)});
}
void WinPrinter::onInviteReceivedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t uid) {
    event("onInviteReceivedByPeer", {t(c, cl), t(a, al), n(uid)});
}
void WinPrinter::onInviteAcceptedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t uid,
                                        const char* x, size_t xl) {
    event("onInviteAcceptedByPeer", {t(c, cl), t(a, al), n(uid), t(x, xl)});
}
void WinPrinter::onInviteRefusedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t uid,
                                       const char* x, size_t xl) {
    event("onInviteRefusedByPeer", {t(c, cl), t(a, al), n(uid), t(x, xl)});
}
void WinPrinter::onInviteFailed(const char* c, size_t cl, const char* a, size_t al, uint32_t uid, int e,
                                const char* x, size_t xl) {
    event("onInviteFailed", {t(c, cl), t(a, al), n(uid), n(e), t(x, xl)});
}
void WinPrinter::onInviteEndByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t uid,
                                   const char* x, size_t xl) {
    event("onInviteEndByPeer", {t(c, cl), t(a, al), n(uid), t(x, xl)});
}
void WinPrinter::onInviteEndByMyself(const char* c, size_t cl, const char* a, size_t al, uint32_t uid) {
    event("onInviteEndByMyself", {t(c, cl), t(a, al), n(uid)});
}
void WinPrinter::onInviteMsg(const char* c, size_t cl, const char* a, size_t al, uint32_t uid, const char* ty,
                             size_t tyl, const char* d, size_t dl, const char* x, size_t xl) {
    event("onInviteMsg", {t(c, cl), t(a, al), n(uid), t(ty, tyl), t(d, dl), t(x, xl)});
}
void WinPrinter::onMessageSendError(const char* m, size_t ml, int e) {
    event("onMessageSendError", {t(m, ml), n(e)});
}
void WinPrinter::onMessageSendProgress(const char* a, size_t al, const char* m, size_t ml, const char* ty,
                                       size_t tyl, const char* i, size_t il) {
    event("onMessageSendProgress", {t(a, al), t(m, ml), t(ty, tyl), t(i, il)});
}
void WinPrinter::onMessageSendSuccess(const char* m, size_t ml) { event("onMessageSendSuccess", {t(m, ml)}); }
void WinPrinter::onMessageAppReceived(const char* m, size_t ml) { event("onMessageAppReceived", {t(m, ml)}); }
void WinPrinter::onMessageInstantReceive(const char* a, size_t al, uint32_t uid, const char* m, size_t ml) {
    event("onMessageInstantReceive", {t(a, al), n(uid), t(m, ml)});
}
void WinPrinter::onMessageChannelReceive(const char* c, size_t cl, const char* a, size_t al, uint32_t uid,
                                         const char* m, size_t ml) {
    event("onMessageChannelReceive", {t(c, cl), t(a, al), n(uid), t(m, ml)});
}
void WinPrinter::onInvokeRet(const char* c, size_t cl, const char* e, size_t el, const char* r, size_t rl) {
    event("onInvokeRet", {t(c, cl), t(e, el), t(r, rl)});
}
void WinPrinter::onMsg(const char* f, size_t fl, const char* ty, size_t tyl, const char* m, size_t ml) {
    event("onMsg", {t(f, fl), t(ty, tyl), t(m, ml)});
}
void WinPrinter::onUserAttrResult(const char* a, size_t al, const char* name, size_t nl, const char* v,
                                  size_t vl) {
    event("onUserAttrResult", {t(a, al), t(name, nl), t(v, vl)});
}
void WinPrinter::onUserAttrAllResult(const char* a, size_t al, const char* j, size_t jl) {
    event("onUserAttrAllResult", {t(a, al), t(j, jl)});
}
void WinPrinter::onError(const char* name, size_t nl, int e, const char* d, size_t dl) {
    event("onError", {t(name, nl), n(e), t(d, dl)});
}
void WinPrinter::onQueryUserStatusResult(const char* a, size_t al, const char* s, size_t sl) {
    event("onQueryUserStatusResult", {t(a, al), t(s, sl)});
}
void WinPrinter::onDbg(const char* a, size_t al, const char* b, size_t bl) { event("onDbg", {t(a, al), t(b, bl)}); }
void WinPrinter::onBCCall_result(const char* r, size_t rl, const char* j, size_t jl, const char* c, size_t cl) {
    event("onBCCall_result", {t(r, rl), t(j, jl), t(c, cl)});
}

}  // namespace demo
