// The library seen through plain (pointer, length) texts: no standard string
// object crosses this interface, so a host built with another C++ runtime or
// string layout can use it. Every operation and event means what its namesake
// in zuvro_sdk.h means, and runs on the same thread.
//
// Texts: each text is a pair (const char* data, size_t length) of exactly
// length bytes; embedded NUL bytes are kept and no terminator is read. A null
// data pointer reads as the empty text whatever the length. The library copies
// every text before the call returns, so the host may reuse its buffers at once.
//
// Event texts point into the library's own copies and stay valid only during
// the event: copy what you keep. An empty text still comes with a valid pointer.
//
// Threading and re-entrancy are those of zuvro_sdk.h, whose marks [queued],
// [caller] and [waits] each operation here shares with its namesake: the text
// conversion runs on the calling thread, then the core operation. Events come
// on the library's network thread (onLog on the thread that wrote the line).
// From inside an event every operation and both exports may be called, except
// run_loop.
//
// Events, their codes and the events of each operation are those of
// zuvro_sdk.h: the codes are named there in zuvro_sdk::codes, constants only,
// which a host of this header may include zuvro_sdk.h to use. release() here
// too leaves the events under way coming to the callback object.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(ZUVRO_SDK_EXPORT)
#if defined(_WIN32)
#define ZUVRO_SDK_EXPORT __declspec(dllexport)
#else
#define ZUVRO_SDK_EXPORT __attribute__((visibility("default")))
#endif
#endif

namespace zuvro_sdk_win {

// The host's events. Every event has an empty body: override the ones you
// want. The library never destroys the object; the host owns it.
class ICallBack {
public:
    // Log-in and line (network thread, as every event but onLog).
    virtual void onReconnecting(uint32_t nretry) { (void)nretry; }
    virtual void onReconnected(int reserved) { (void)reserved; }
    virtual void onLoginSuccess(uint32_t uid, int reserved) { (void)uid; (void)reserved; }
    virtual void onLogout(int ecode) { (void)ecode; }
    virtual void onLoginFailed(int ecode) { (void)ecode; }
    // Channels.
    virtual void onChannelJoined(const char* channelID, size_t channelID_len) {
        (void)channelID; (void)channelID_len;
    }
    virtual void onChannelJoinFailed(const char* channelID, size_t channelID_len, int ecode) {
        (void)channelID; (void)channelID_len; (void)ecode;
    }
    virtual void onChannelLeaved(const char* channelID, size_t channelID_len, int ecode) {
        (void)channelID; (void)channelID_len; (void)ecode;
    }
    virtual void onChannelUserJoined(const char* account, size_t account_len, uint32_t uid) {
        (void)account; (void)account_len; (void)uid;
    }
    virtual void onChannelUserLeaved(const char* account, size_t account_len, uint32_t uid) {
        (void)account; (void)account_len; (void)uid;
    }
    // accounts (NUL-terminated texts) and uids hold n elements each and belong
    // to the library: they are freed as soon as the event returns.
    virtual void onChannelUserList(int n, char** accounts, uint32_t* uids) {
        (void)n; (void)accounts; (void)uids;
    }
    virtual void onChannelQueryUserNumResult(const char* channelID, size_t channelID_len, int ecode, int num) {
        (void)channelID; (void)channelID_len; (void)ecode; (void)num;
    }
    virtual void onChannelQueryUserIsIn(const char* channelID, size_t channelID_len, const char* account,
                                        size_t account_len, int isIn) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len; (void)isIn;
    }
    virtual void onChannelAttrUpdated(const char* channelID, size_t channelID_len, const char* name,
                                      size_t name_len, const char* value, size_t value_len, const char* type,
                                      size_t type_len) {
        (void)channelID; (void)channelID_len; (void)name; (void)name_len;
        (void)value; (void)value_len; (void)type; (void)type_len;
    }
    // Invitations.
    virtual void onInviteReceived(const char* channelID, size_t channelID_len, const char* account,
                                  size_t account_len, uint32_t uid, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)extra; (void)extra_len;
    }
    virtual void onInviteReceivedByPeer(const char* channelID, size_t channelID_len, const char* account,
                                        size_t account_len, uint32_t uid) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len; (void)uid;
    }
    virtual void onInviteAcceptedByPeer(const char* channelID, size_t channelID_len, const char* account,
                                        size_t account_len, uint32_t uid, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)extra; (void)extra_len;
    }
    virtual void onInviteRefusedByPeer(const char* channelID, size_t channelID_len, const char* account,
                                       size_t account_len, uint32_t uid, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)extra; (void)extra_len;
    }
    virtual void onInviteFailed(const char* channelID, size_t channelID_len, const char* account,
                                size_t account_len, uint32_t uid, int ecode, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)ecode; (void)extra; (void)extra_len;
    }
    virtual void onInviteEndByPeer(const char* channelID, size_t channelID_len, const char* account,
                                   size_t account_len, uint32_t uid, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)extra; (void)extra_len;
    }
    virtual void onInviteEndByMyself(const char* channelID, size_t channelID_len, const char* account,
                                     size_t account_len, uint32_t uid) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len; (void)uid;
    }
    virtual void onInviteMsg(const char* channelID, size_t channelID_len, const char* account, size_t account_len,
                             uint32_t uid, const char* msgType, size_t msgType_len, const char* msgData,
                             size_t msgData_len, const char* extra, size_t extra_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len; (void)uid;
        (void)msgType; (void)msgType_len; (void)msgData; (void)msgData_len; (void)extra; (void)extra_len;
    }
    // Messages.
    virtual void onMessageSendError(const char* messageID, size_t messageID_len, int ecode) {
        (void)messageID; (void)messageID_len; (void)ecode;
    }
    virtual void onMessageSendProgress(const char* account, size_t account_len, const char* messageID,
                                       size_t messageID_len, const char* type, size_t type_len, const char* info,
                                       size_t info_len) {
        (void)account; (void)account_len; (void)messageID; (void)messageID_len;
        (void)type; (void)type_len; (void)info; (void)info_len;
    }
    virtual void onMessageSendSuccess(const char* messageID, size_t messageID_len) {
        (void)messageID; (void)messageID_len;
    }
    virtual void onMessageAppReceived(const char* msg, size_t msg_len) { (void)msg; (void)msg_len; }
    virtual void onMessageInstantReceive(const char* account, size_t account_len, uint32_t uid, const char* msg,
                                         size_t msg_len) {
        (void)account; (void)account_len; (void)uid; (void)msg; (void)msg_len;
    }
    virtual void onMessageChannelReceive(const char* channelID, size_t channelID_len, const char* account,
                                         size_t account_len, uint32_t uid, const char* msg, size_t msg_len) {
        (void)channelID; (void)channelID_len; (void)account; (void)account_len;
        (void)uid; (void)msg; (void)msg_len;
    }
    // One log line, on the thread that wrote it; only the callback of the
    // process-wide instance (getZuvroSDKInstanceWin) receives log lines.
    virtual void onLog(const char* txt, size_t txt_len) { (void)txt; (void)txt_len; }
    // Results of queries and calls.
    virtual void onInvokeRet(const char* callID, size_t callID_len, const char* err, size_t err_len,
                             const char* resp, size_t resp_len) {
        (void)callID; (void)callID_len; (void)err; (void)err_len; (void)resp; (void)resp_len;
    }
    virtual void onMsg(const char* from, size_t from_len, const char* type, size_t type_len, const char* msg,
                       size_t msg_len) {
        (void)from; (void)from_len; (void)type; (void)type_len; (void)msg; (void)msg_len;
    }
    virtual void onUserAttrResult(const char* account, size_t account_len, const char* name, size_t name_len,
                                  const char* value, size_t value_len) {
        (void)account; (void)account_len; (void)name; (void)name_len; (void)value; (void)value_len;
    }
    virtual void onUserAttrAllResult(const char* account, size_t account_len, const char* json, size_t json_len) {
        (void)account; (void)account_len; (void)json; (void)json_len;
    }
    virtual void onError(const char* name, size_t name_len, int ecode, const char* desc, size_t desc_len) {
        (void)name; (void)name_len; (void)ecode; (void)desc; (void)desc_len;
    }
    virtual void onQueryUserStatusResult(const char* account, size_t account_len, const char* status,
                                         size_t status_len) {
        (void)account; (void)account_len; (void)status; (void)status_len;
    }
    virtual void onDbg(const char* a, size_t a_len, const char* b, size_t b_len) {
        (void)a; (void)a_len; (void)b; (void)b_len;
    }
    virtual void onBCCall_result(const char* reason, size_t reason_len, const char* json_ret, size_t json_ret_len,
                                 const char* callID, size_t callID_len) {
        (void)reason; (void)reason_len; (void)json_ret; (void)json_ret_len; (void)callID; (void)callID_len;
    }
};

// One instance of the library. Never destroyed; release() lets
// createZuvroSDKInstanceWin hand it out again. Every operation not marked
// otherwise is [queued]: it returns at once and runs later on the network
// thread, its results coming as events.
class IZuvroAPI {
public:
    // [waits] Waits until every operation called before it has run, then
    // installs the host's callback object; null silences every event. It also
    // waits until no other thread is inside the old object's onLog, so the
    // host may delete the old object once it returns. From inside an event,
    // and once the network thread has stopped at exit, it installs at once.
    virtual void set_callback(ICallBack* callback) = 0;
    // [caller] The object last given to set_callback (null before, and after null).
    virtual ICallBack* get_callback() = 0;
    virtual void login(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
                       size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len) = 0;
    virtual void login2(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
                        size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len, int retry_time_s,
                        int retry_count) = 0;
    virtual void logout() = 0;
    virtual void channel_join(const char* channelID, size_t channelID_len) = 0;
    virtual void channel_leave(const char* channelID, size_t channelID_len) = 0;
    virtual void channel_query_num(const char* channelID, size_t channelID_len) = 0;
    virtual void channel_query_user_isin(const char* channelID, size_t channelID_len, const char* account,
                                         size_t account_len) = 0;
    virtual void channel_set_attr(const char* channelID, size_t channelID_len, const char* name, size_t name_len,
                                  const char* value, size_t value_len) = 0;
    virtual void channel_del_attr(const char* channelID, size_t channelID_len, const char* name,
                                  size_t name_len) = 0;
    virtual void channel_clear_attr(const char* channelID, size_t channelID_len) = 0;
    virtual void invite(const char* channelID, size_t channelID_len, const char* account, size_t account_len,
                        uint32_t uid) = 0;
    virtual void invite2(const char* channelID, size_t channelID_len, const char* account, size_t account_len,
                         const char* extra, size_t extra_len) = 0;
    virtual void invite_phone(const char* channelID, size_t channelID_len, const char* phoneNum,
                              size_t phoneNum_len, uint32_t uid) = 0;
    virtual void invite_phone2(const char* channelID, size_t channelID_len, const char* phoneNum,
                               size_t phoneNum_len, const char* sourceNum, size_t sourceNum_len) = 0;
    virtual void invite_phone3(const char* channelID, size_t channelID_len, const char* phoneNum,
                               size_t phoneNum_len, const char* sourceNum, size_t sourceNum_len, const char* extra,
                               size_t extra_len) = 0;
    virtual void invite_dtmf(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                             const char* dtmf, size_t dtmf_len) = 0;
    virtual void invite_accept(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                               uint32_t peer_uid) = 0;
    virtual void invite_refuse(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                               uint32_t peer_uid, const char* extra, size_t extra_len) = 0;
    virtual void invite_end(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                            uint32_t peer_uid) = 0;
    virtual void send_app_msg(const char* msg, size_t msg_len, const char* msgID, size_t msgID_len) = 0;
    virtual void send_instant_msg(const char* account, size_t account_len, uint32_t uid, const char* msg,
                                  size_t msg_len, const char* msgID, size_t msgID_len) = 0;
    virtual void send_instant_msg2(const char* account, size_t account_len, uint32_t uid, const char* msg,
                                   size_t msg_len, const char* msgID, size_t msgID_len, const char* options,
                                   size_t options_len) = 0;
    virtual void send_channel_msg(const char* channelID, size_t channelID_len, const char* msg, size_t msg_len,
                                  const char* msgID, size_t msgID_len) = 0;
    virtual void send_channel_msg2(const char* channelID, size_t channelID_len, const char* msg, size_t msg_len,
                                   const char* msgID, size_t msgID_len) = 0;
    virtual void send_push_msg(const char* account, size_t account_len, uint32_t uid, const char* msg,
                               size_t msg_len, const char* msgID, size_t msgID_len) = 0;
    virtual void send_chat_msg(const char* account, size_t account_len, uint32_t uid, const char* msg,
                               size_t msg_len, const char* msgID, size_t msgID_len) = 0;
    virtual void send_dtmf_msg(uint32_t uid, const char* msg, size_t msg_len, const char* msgID,
                               size_t msgID_len) = 0;
    virtual void set_background(int is_background) = 0;
    virtual void setNetworkStatus(int isvalid) = 0;
    virtual void ping() = 0;
    virtual void set_attr(const char* name, size_t name_len, const char* value, size_t value_len) = 0;
    virtual void get_attr(const char* name, size_t name_len) = 0;
    virtual void get_attr_all() = 0;
    virtual void get_user_attr(const char* account, size_t account_len, const char* name, size_t name_len) = 0;
    virtual void get_user_attr_all(const char* account, size_t account_len) = 0;
    virtual void query_user_status(const char* account, size_t account_len) = 0;
    virtual void invoke(const char* name, size_t name_len, const char* req, size_t req_len, const char* callID,
                        size_t callID_len) = 0;
    // [caller] Parks the calling thread for good; never from an event.
    [[noreturn]] virtual void run_loop() = 0;
    // [caller] Writes one log line.
    virtual void unimplemented() = 0;
    // [caller] A snapshot: true while the session holds a line.
    virtual bool is_online() = 0;
    // [caller] A snapshot: 0 logged out, 1 logging in, 2 online, 3 reconnecting.
    virtual int get_status() = 0;
    // [caller]
    virtual int get_sdk_version() = 0;
    virtual void bc_call(const char* func, size_t func_len, const char* args, size_t args_len, const char* callID,
                         size_t callID_len) = 0;
    // A debug setting: [caller] for "nolog" ("true" silences the console, at
    // once), [queued] for every other key.
    virtual void dbg(const char* a, size_t a_len, const char* b, size_t b_len) = 0;
    virtual void release() = 0;
};

}  // namespace zuvro_sdk_win

// The exports: any thread, also from inside an event. The first call starts
// the network thread.
extern "C" {

// A new instance (or one released earlier, returned as it was: same object,
// same callback, the given vid not applied); null when none is available, and
// null without waiting once the process has begun to exit and the network
// thread has stopped. A new one gets the app id vid and this platform's
// device settings.
ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* createZuvroSDKInstanceWin(const char* vid, size_t vid_len);
// The process-wide instance, made once and set up with the vid of one first
// caller (the vid of every later call is ignored); no caller gets it before it
// is set up. A call from inside an event never waits for another thread's
// call. Its callback receives onLog. Null when first asked for after the
// network thread has stopped at exit.
ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* getZuvroSDKInstanceWin(const char* vid, size_t vid_len);

}
