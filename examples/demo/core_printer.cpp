#include "core_printer.h"

namespace demo {

void CorePrinter::onReconnecting(uint32_t nretry) { event("onReconnecting", {n(nretry)}); }
void CorePrinter::onReconnected(int reserved) { event("onReconnected", {n(reserved)}); }
void CorePrinter::onLoginSuccess(uint32_t uid, int reserved) { event("onLoginSuccess", {n(uid), n(reserved)}); }
void CorePrinter::onLogout(int ecode) { event("onLogout", {n(ecode)}); }
void CorePrinter::onLoginFailed(int ecode) { event("onLoginFailed", {n(ecode)}); }
void CorePrinter::onChannelJoined(std::string c) { event("onChannelJoined", {c}); }
void CorePrinter::onChannelJoinFailed(std::string c, int e) { event("onChannelJoinFailed", {c, n(e)}); }
void CorePrinter::onChannelLeaved(std::string c, int e) { event("onChannelLeaved", {c, n(e)}); }
void CorePrinter::onChannelUserJoined(std::string a, uint32_t uid) { event("onChannelUserJoined", {a, n(uid)}); }
void CorePrinter::onChannelUserLeaved(std::string a, uint32_t uid) { event("onChannelUserLeaved", {a, n(uid)}); }

void CorePrinter::onChannelUserList(int count, char** accounts, uint32_t* uids) {
    // The arrays live only for this event: copied here.
    Args args{n(count)};
    for (int i = 0; i < count; ++i) args.push_back(std::string(accounts[i]) + ":" + n(uids[i]));
    event("onChannelUserList", std::move(args));
}

void CorePrinter::onChannelQueryUserNumResult(std::string c, int e, int num) {
    event("onChannelQueryUserNumResult", {c, n(e), n(num)});
}
void CorePrinter::onChannelQueryUserIsIn(std::string c, std::string a, int in) {
    event("onChannelQueryUserIsIn", {c, a, n(in)});
}
void CorePrinter::onChannelAttrUpdated(std::string c, std::string name, std::string v, std::string type) {
    event("onChannelAttrUpdated", {c, name, v, type});
}
void CorePrinter::onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) {
    event("onInviteReceived", {c, a, n(uid), x});
}
void CorePrinter::onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) {
    event("onInviteReceivedByPeer", {c, a, n(uid)});
}
void CorePrinter::onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    event("onInviteAcceptedByPeer", {c, a, n(uid), x});
}
void CorePrinter::onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    event("onInviteRefusedByPeer", {c, a, n(uid), x});
}
void CorePrinter::onInviteFailed(std::string c, std::string a, uint32_t uid, int e, std::string x) {
    event("onInviteFailed", {c, a, n(uid), n(e), x});
}
void CorePrinter::onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    event("onInviteEndByPeer", {c, a, n(uid), x});
}
void CorePrinter::onInviteEndByMyself(std::string c, std::string a, uint32_t uid) {
    event("onInviteEndByMyself", {c, a, n(uid)});
}
void CorePrinter::onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d,
                              std::string x) {
    event("onInviteMsg", {c, a, n(uid), t, d, x});
}
void CorePrinter::onMessageSendError(std::string m, int e) { event("onMessageSendError", {m, n(e)}); }
void CorePrinter::onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) {
    event("onMessageSendProgress", {a, m, t, i});
}
void CorePrinter::onMessageSendSuccess(std::string m) { event("onMessageSendSuccess", {m}); }
void CorePrinter::onMessageAppReceived(std::string m) { event("onMessageAppReceived", {m}); }
void CorePrinter::onMessageInstantReceive(std::string a, uint32_t uid, std::string m) {
    event("onMessageInstantReceive", {a, n(uid), m});
}
void CorePrinter::onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) {
    event("onMessageChannelReceive", {c, a, n(uid), m});
}

void CorePrinter::onLog(std::string txt) {
    if (print_log) transcript_.say("        [log] " + txt);
}

void CorePrinter::onInvokeRet(std::string c, std::string e, std::string r) { event("onInvokeRet", {c, e, r}); }
void CorePrinter::onMsg(std::string from, std::string type, std::string msg) { event("onMsg", {from, type, msg}); }
void CorePrinter::onUserAttrResult(std::string a, std::string name, std::string v) {
    event("onUserAttrResult", {a, name, v});
}
void CorePrinter::onUserAttrAllResult(std::string a, std::string v) { event("onUserAttrAllResult", {a, v}); }
void CorePrinter::onError(std::string name, int e, std::string d) { event("onError", {name, n(e), d}); }
void CorePrinter::onQueryUserStatusResult(std::string a, std::string s) { event("onQueryUserStatusResult", {a, s}); }
void CorePrinter::onDbg(std::string a, std::string b) { event("onDbg", {a, b}); }
void CorePrinter::onBCCall_result(std::string r, std::string j, std::string c) {
    event("onBCCall_result", {r, j, c});
}

}  // namespace demo
