// A host's callback object on the binding (zuvro_sdk_win.h), where every text
// is a (pointer, length) pair that lives only during the event: each is
// copied into the transcript under the host's name. Events come on the
// library's network thread.
#pragma once

#include <zuvro_sdk/zuvro_sdk_win.h>

#include <string>

#include "transcript.h"

namespace demo {

class WinPrinter : public zuvro_sdk_win::ICallBack {
public:
    WinPrinter(Transcript& transcript, std::string host) : transcript_(transcript), host_(std::move(host)) {}

    void onReconnecting(uint32_t nretry) override;
    void onReconnected(int reserved) override;
    void onLoginSuccess(uint32_t uid, int reserved) override;
    void onLogout(int ecode) override;
    void onLoginFailed(int ecode) override;
    void onChannelJoined(const char* c, size_t c_len) override;
    void onChannelJoinFailed(const char* c, size_t c_len, int ecode) override;
    void onChannelLeaved(const char* c, size_t c_len, int ecode) override;
    void onChannelUserJoined(const char* a, size_t a_len, uint32_t uid) override;
    void onChannelUserLeaved(const char* a, size_t a_len, uint32_t uid) override;
    void onChannelUserList(int count, char** accounts, uint32_t* uids) override;
    void onChannelQueryUserNumResult(const char* c, size_t c_len, int ecode, int num) override;
    void onChannelQueryUserIsIn(const char* c, size_t c_len, const char* a, size_t a_len, int isIn) override;
    void onChannelAttrUpdated(const char* c, size_t c_len, const char* name, size_t name_len, const char* value,
                              size_t value_len, const char* type, size_t type_len) override;
    void onInviteReceived(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid, const char* x,
                          size_t x_len) override;
    void onInviteReceivedByPeer(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid) override;
    void onInviteAcceptedByPeer(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid,
                                const char* x, size_t x_len) override;
    void onInviteRefusedByPeer(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid,
                               const char* x, size_t x_len) override;
    void onInviteFailed(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid, int ecode,
                        const char* x, size_t x_len) override;
    void onInviteEndByPeer(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid, const char* x,
                           size_t x_len) override;
    void onInviteEndByMyself(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid) override;
    void onInviteMsg(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid, const char* t,
                     size_t t_len, const char* d, size_t d_len, const char* x, size_t x_len) override;
    void onMessageSendError(const char* m, size_t m_len, int ecode) override;
    void onMessageSendProgress(const char* a, size_t a_len, const char* m, size_t m_len, const char* t,
                               size_t t_len, const char* i, size_t i_len) override;
    void onMessageSendSuccess(const char* m, size_t m_len) override;
    void onMessageAppReceived(const char* m, size_t m_len) override;
    void onMessageInstantReceive(const char* a, size_t a_len, uint32_t uid, const char* m, size_t m_len) override;
    void onMessageChannelReceive(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid,
                                 const char* m, size_t m_len) override;
    void onInvokeRet(const char* c, size_t c_len, const char* e, size_t e_len, const char* r,
                     size_t r_len) override;
    void onMsg(const char* f, size_t f_len, const char* t, size_t t_len, const char* m, size_t m_len) override;
    void onUserAttrResult(const char* a, size_t a_len, const char* name, size_t name_len, const char* v,
                          size_t v_len) override;
    void onUserAttrAllResult(const char* a, size_t a_len, const char* j, size_t j_len) override;
    void onError(const char* name, size_t name_len, int ecode, const char* d, size_t d_len) override;
    void onQueryUserStatusResult(const char* a, size_t a_len, const char* s, size_t s_len) override;
    void onDbg(const char* a, size_t a_len, const char* b, size_t b_len) override;
    void onBCCall_result(const char* r, size_t r_len, const char* j, size_t j_len, const char* c,
                         size_t c_len) override;

private:
    void event(const char* name, Args args) { transcript_.event(host_, name, std::move(args)); }

    Transcript& transcript_;
    const std::string host_;
};

}  // namespace demo
