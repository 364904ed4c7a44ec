// CallBack: the core's callback object of a wrapped instance. It hands every
// event on to the host's zuvro_sdk_win::ICallBack, each text as (pointer,
// length) into the core's copy, valid for the duration of the event.
#pragma once

#include <atomic>
#include <string>

#include "base/inside_calls.h"
#include "zuvro_sdk/zuvro_sdk.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

namespace zuvro_sdk_win {

// Inside CallBack the plain name ICallBack is the core's base class.
using HostCallBack = ICallBack;

class CallBack final : public zuvro_sdk::ICallBack {
public:
    CallBack() = default;
    CallBack(const CallBack&) = delete;
    CallBack& operator=(const CallBack&) = delete;

    // A host thread replaces it while the network thread (and, for onLog, any
    // thread) reads it. Null: every event is dropped. Returns the host before.
    HostCallBack* set_host(HostCallBack* host) { return host_.exchange(host, std::memory_order_acq_rel); }
    HostCallBack* host() const { return host_.load(std::memory_order_acquire); }
    // Returns once no thread but the caller is inside old's onLog, which comes
    // on any thread, outside the network thread's order.
    void wait_until_log_left(HostCallBack* old) { log_calls_.wait_until_left(old); }

    void onReconnecting(uint32_t nretry) override;
    void onReconnected(int reserved) override;
    void onLoginSuccess(uint32_t uid, int reserved) override;
    void onLogout(int ecode) override;
    void onLoginFailed(int ecode) override;
    void onChannelJoined(std::string channelID) override;
    void onChannelJoinFailed(std::string channelID, int ecode) override;
    void onChannelLeaved(std::string channelID, int ecode) override;
    void onChannelUserJoined(std::string account, uint32_t uid) override;
    void onChannelUserLeaved(std::string account, uint32_t uid) override;
    void onChannelUserList(int n, char** accounts, uint32_t* uids) override;
    void onChannelQueryUserNumResult(std::string channelID, int ecode, int num) override;
    void onChannelQueryUserIsIn(std::string channelID, std::string account, int isIn) override;
    void onChannelAttrUpdated(std::string channelID, std::string name, std::string value,
                              std::string type) override;
    void onInviteReceived(std::string channelID, std::string account, uint32_t uid, std::string extra) override;
    void onInviteReceivedByPeer(std::string channelID, std::string account, uint32_t uid) override;
    void onInviteAcceptedByPeer(std::string channelID, std::string account, uint32_t uid,
                                std::string extra) override;
    void onInviteRefusedByPeer(std::string channelID, std::string account, uint32_t uid,
                               std::string extra) override;
    void onInviteFailed(std::string channelID, std::string account, uint32_t uid, int ecode,
                        std::string extra) override;
    void onInviteEndByPeer(std::string channelID, std::string account, uint32_t uid, std::string extra) override;
    void onInviteEndByMyself(std::string channelID, std::string account, uint32_t uid) override;
    void onInviteMsg(std::string channelID, std::string account, uint32_t uid, std::string msgType,
                     std::string msgData, std::string extra) override;
    void onMessageSendError(std::string messageID, int ecode) override;
    void onMessageSendProgress(std::string account, std::string messageID, std::string type,
                               std::string info) override;
    void onMessageSendSuccess(std::string messageID) override;
    void onMessageAppReceived(std::string msg) override;
    void onMessageInstantReceive(std::string account, uint32_t uid, std::string msg) override;
    void onMessageChannelReceive(std::string channelID, std::string account, uint32_t uid,
                                 std::string msg) override;
    void onLog(std::string txt) override;
    void onInvokeRet(std::string callID, std::string err, std::string resp) override;
    void onMsg(std::string from, std::string type, std::string msg) override;
    void onUserAttrResult(std::string account, std::string name, std::string value) override;
    void onUserAttrAllResult(std::string account, std::string value) override;
    void onError(std::string name, int ecode, std::string desc) override;
    void onQueryUserStatusResult(std::string account, std::string status) override;
    void onDbg(std::string a, std::string b) override;
    void onBCCall_result(std::string reason, std::string json_ret, std::string callID) override;

private:
    std::atomic<HostCallBack*> host_{nullptr};
    base::InsideCalls log_calls_;  // the threads inside a host's onLog
};

}  // namespace zuvro_sdk_win
