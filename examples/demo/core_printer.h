// A host's callback object on the library's own interface (zuvro_sdk.h):
// every event goes to the transcript under the host's name, with its texts
// and numbers as arguments. Events come on the library's network thread,
// log lines on whichever thread wrote them.
#pragma once

#include <zuvro_sdk/zuvro_sdk.h>

#include <atomic>
#include <string>

#include "transcript.h"

namespace demo {

class CorePrinter : public zuvro_sdk::ICallBack {
public:
    CorePrinter(Transcript& transcript, std::string host) : transcript_(transcript), host_(std::move(host)) {}

    // Log lines (only the process-wide instance's callback gets them) are
    // printed while this is set.
    std::atomic<bool> print_log{true};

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
    void onChannelUserList(int count, char** accounts, uint32_t* uids) override;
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
    void event(const char* name, Args args) { transcript_.event(host_, name, std::move(args)); }

    Transcript& transcript_;
    const std::string host_;
};

}  // namespace demo
