// The public interface of libzuvrosdk: a host compiles against this header only
// and links libzuvrosdk.so (soname libzuvrosdk.so.1).
//
// Threading. The library runs one network thread per process. Every operation
// of IZuvroAPI may be called from any host thread, and from several at once.
// Each operation is marked below:
//   [queued]  copies its arguments into a task for the instance's queue and
//             returns at once; the task runs on the network thread, after every
//             task queued before it on that instance, and its results (failures
//             included) come later as events.
//   [caller]  answered on the calling thread, without waiting.
//   [waits]   queued, then waits until its task has run on the network thread.
// Every event of ICallBack is raised on the network thread, one at a time, in
// order, with no lock of the library held; only onLog comes on whichever thread
// wrote the log line (a host thread or the network thread). While an event runs
// the network thread does nothing else, so return quickly.
//
// Re-entrancy: from inside an event the host may call every [queued] and
// [caller] operation of any instance (a [queued] one only adds a task; it runs
// after the event has returned), set_callback (which then installs the
// callback at once instead of waiting for the network thread) and the four
// exports (which never wait for the network thread while holding a lock). It
// must not call run_loop there.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#define ZUVRO_SDK_EXPORT __declspec(dllexport)
#else
#define ZUVRO_SDK_EXPORT __attribute__((visibility("default")))
#endif

namespace zuvro_sdk {

// The codes that events carry, named by event. One number may mean different
// things in different events (1002, 1003), so each constant says where it
// comes. The texts in quotes are the desc of onError or the service's reason.
namespace codes {

// onLoginFailed(ecode): the log-in has ended and the state is 0 again.
// 201 and 1002 come only once the retries (count and window of login2;
// login: 3 and 30 s) are used up.
constexpr int kLoginFailed = 201;        // no usable server, no line or no answer on it, the line lost while
                                         // logging in, a refusal without a known reason, or the window run out
constexpr int kLoginTokenExpired = 204;  // refused: "TokenErrorExpired"; onError("login", 204, reason) follows.
                                         // A later log-in with the same token fails at once with 204
constexpr int kLoginTokenError = 206;    // refused: another "TokenError..." reason; onError("login", 206, reason)
                                         // follows. The same token again within 60 s fails at once with 206
constexpr int kLoginKicked = 207;        // refused: "kick"; onError("login", 207, "kick") follows
constexpr int kLoginBadReply = 1002;     // the success answer could not be read (each such answer also raises
                                         // onError("login", 1002, "wrong login resp"))
constexpr int kLoginNoAppId = 1004;      // empty vid and no app id kept from before; after onError("login",
                                         // 1004, "login with empty vendorKey")

// onLogout(ecode): the session has ended and the state is 0 again.
constexpr int kLogoutWrongLine = 100;     // a call was refused with the reason "wrong line"
constexpr int kLogoutAsked = 101;         // the end of logout(), also when its call failed or timed out
constexpr int kLogoutLost = 102;          // out of sync; idle (no pong or fetch result for 185 s, 905 s in the
                                          // background); a relogin refused; the reconnection out of attempts
constexpr int kLogoutKicked = 103;        // kicked or "wrong_line" by the service, a relogin answered "kick", or
                                          // a call refused with the reason "kick"
constexpr int kLogoutTokenExpired = 105;  // the token expired (a notice, or a call refused with that reason)

// onError(name, ecode, desc): name is the operation ("login", "channel_join",
// "send_instant_msg", ...). It comes after the operation's own failure events.
constexpr int kCallFailed = 1001;          // the service refused the call; desc is its reason (bc_call: also
                                           // after a time-out)
constexpr int kCallTimedOut = 1002;        // "time out" (10 s after the call was made), an "unknown" answer
                                           // (desc its reason) or a malformed reply ("wrong response json : N")
constexpr int kNotLogin = 1003;            // called while logged out: nothing was sent ("not login", "channel
                                           // join when logouted", ...). Also onChannelJoinFailed,
                                           // onChannelLeaved, onChannelQueryUserNumResult and onInviteFailed
constexpr int kBadParam = 1004;            // an invitation's or refusal's extra that is neither empty nor a JSON
                                           // object ("wrong extra param"); a log-in without an app id
constexpr int kMsgTooLarge = 1005;         // an instant or channel message above 16384 bytes ("msg too large")
constexpr int kLogoutWithoutLine = 108;    // logout() while logged out
constexpr int kLoginWrongState = 208;      // login() while logging in, online or reconnecting; nothing changes
// onError("login", ...) also carries 204, 206 and 207 after onLoginFailed.

// onMessageSendError(messageID, ecode), messageID as the host gave it.
constexpr int kSendRefused = 400;   // logged out, an instant or channel message above 16384 bytes, or refused
constexpr int kSendTimedOut = 401;  // timed out, an "unknown" answer or a malformed reply

// onInviteFailed(channelID, account, uid, ecode, extra). When the library has
// a reason, extra is {"reason":"..."} ("not login", "wrong param extra", the
// service's reason, "time out"). kNotLogin: made while logged out.
constexpr int kInviteRefused = 700;      // refused by the service, an extra that is no JSON object, or failed
                                         // by the peer's side ("voip_invite_failed", extra as it came)
constexpr int kInvitePeerOffline = 703;  // refused with "peer is not online"
constexpr int kInviteTimedOut = 704;     // timed out, an "unknown" answer or a malformed reply

// The channel events. kNotLogin: called while logged out.
constexpr int kOk = 0;                         // onChannelQueryUserNumResult: num is the count
constexpr int kChannelJoinFailed = 300;        // onChannelJoinFailed: the call failed or timed out
constexpr int kChannelQueryNumFailed = 500;    // onChannelQueryUserNumResult: failed or timed out, num 0
constexpr int kChannelLeft = 602;              // onChannelLeaved: every outcome of a sent leave, success too

}  // namespace codes

// The events. Every event has an empty body: override the ones you want. The
// library never destroys a callback object; the host owns the one it installs.
// Each event receives its own copies of the texts. All events but onLog run on
// the network thread (see Threading above).
class ICallBack {
public:
    // Log-in and line (network thread): a reconnection attempt begins, the line
    // is back, the log-in succeeded, the session ended, the log-in failed.
    // The codes of onLogout and onLoginFailed: namespace codes above.
    virtual void onReconnecting(uint32_t nretry) { (void)nretry; }
    virtual void onReconnected(int reserved) { (void)reserved; }
    virtual void onLoginSuccess(uint32_t uid, int reserved) { (void)uid; (void)reserved; }
    virtual void onLogout(int ecode) { (void)ecode; }
    virtual void onLoginFailed(int ecode) { (void)ecode; }
    // Channels (network thread): results of the channel operations and notices
    // of other users.
    virtual void onChannelJoined(std::string channelID) { (void)channelID; }
    virtual void onChannelJoinFailed(std::string channelID, int ecode) { (void)channelID; (void)ecode; }
    virtual void onChannelLeaved(std::string channelID, int ecode) { (void)channelID; (void)ecode; }
    virtual void onChannelUserJoined(std::string account, uint32_t uid) { (void)account; (void)uid; }
    virtual void onChannelUserLeaved(std::string account, uint32_t uid) { (void)account; (void)uid; }
    // accounts and uids hold n elements each and belong to the library: they are
    // freed as soon as the event returns, so keep copies, never the pointers.
    virtual void onChannelUserList(int n, char** accounts, uint32_t* uids) {
        (void)n; (void)accounts; (void)uids;
    }
    virtual void onChannelQueryUserNumResult(std::string channelID, int ecode, int num) {
        (void)channelID; (void)ecode; (void)num;
    }
    virtual void onChannelQueryUserIsIn(std::string channelID, std::string account, int isIn) {
        (void)channelID; (void)account; (void)isIn;
    }
    virtual void onChannelAttrUpdated(std::string channelID, std::string name, std::string value,
                                      std::string type) {
        (void)channelID; (void)name; (void)value; (void)type;
    }
    // Invitations (network thread): received from peers, answered by them, or
    // results of the invitation operations.
    virtual void onInviteReceived(std::string channelID, std::string account, uint32_t uid,
                                  std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)extra;
    }
    virtual void onInviteReceivedByPeer(std::string channelID, std::string account, uint32_t uid) {
        (void)channelID; (void)account; (void)uid;
    }
    virtual void onInviteAcceptedByPeer(std::string channelID, std::string account, uint32_t uid,
                                        std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)extra;
    }
    virtual void onInviteRefusedByPeer(std::string channelID, std::string account, uint32_t uid,
                                       std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)extra;
    }
    virtual void onInviteFailed(std::string channelID, std::string account, uint32_t uid, int ecode,
                                std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)ecode; (void)extra;
    }
    virtual void onInviteEndByPeer(std::string channelID, std::string account, uint32_t uid,
                                   std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)extra;
    }
    virtual void onInviteEndByMyself(std::string channelID, std::string account, uint32_t uid) {
        (void)channelID; (void)account; (void)uid;
    }
    virtual void onInviteMsg(std::string channelID, std::string account, uint32_t uid,
                             std::string msgType, std::string msgData, std::string extra) {
        (void)channelID; (void)account; (void)uid; (void)msgType; (void)msgData; (void)extra;
    }
    // Messages (network thread): outcomes of the send operations and received
    // messages.
    virtual void onMessageSendError(std::string messageID, int ecode) { (void)messageID; (void)ecode; }
    virtual void onMessageSendProgress(std::string account, std::string messageID, std::string type,
                                       std::string info) {
        (void)account; (void)messageID; (void)type; (void)info;
    }
    virtual void onMessageSendSuccess(std::string messageID) { (void)messageID; }
    virtual void onMessageAppReceived(std::string msg) { (void)msg; }
    virtual void onMessageInstantReceive(std::string account, uint32_t uid, std::string msg) {
        (void)account; (void)uid; (void)msg;
    }
    virtual void onMessageChannelReceive(std::string channelID, std::string account, uint32_t uid,
                                         std::string msg) {
        (void)channelID; (void)account; (void)uid; (void)msg;
    }
    // One log line, on the thread that wrote it (any thread, possibly a host
    // thread inside one of its own calls); only the callback of the process-wide
    // instance (getZuvroSDKInstance) receives log lines, those of every
    // instance. Until that instance has a callback object the lines go to
    // standard output, unless dbg("nolog", "true") has switched it off.
    virtual void onLog(std::string txt) { (void)txt; }
    // Results of queries, invoke and bc_call, errors of operations, server-mode
    // messages and the log hand-over (network thread).
    virtual void onInvokeRet(std::string callID, std::string err, std::string resp) {
        (void)callID; (void)err; (void)resp;
    }
    virtual void onMsg(std::string from, std::string type, std::string msg) {
        (void)from; (void)type; (void)msg;
    }
    virtual void onUserAttrResult(std::string account, std::string name, std::string value) {
        (void)account; (void)name; (void)value;
    }
    virtual void onUserAttrAllResult(std::string account, std::string value) {
        (void)account; (void)value;
    }
    virtual void onError(std::string name, int ecode, std::string desc) {
        (void)name; (void)ecode; (void)desc;
    }
    virtual void onQueryUserStatusResult(std::string account, std::string status) {
        (void)account; (void)status;
    }
    virtual void onDbg(std::string a, std::string b) { (void)a; (void)b; }
    virtual void onBCCall_result(std::string reason, std::string json_ret, std::string callID) {
        (void)reason; (void)json_ret; (void)callID;
    }
};

// One instance of the library: one session with the service. Instances are never
// destroyed; release() lets createZuvroSDKInstance hand one out again. The marks
// [queued], [caller] and [waits] are explained under Threading above.
class IZuvroAPI {
public:
    // [waits] Waits until every operation called before it has run, then installs
    // the callback object (null: events are dropped). From inside an event it
    // installs at once, without waiting; so it does once the process has begun
    // to exit and the network thread has stopped (no event can run any more;
    // operations still queued then never run).
    virtual void set_callback(ICallBack* callback) = 0;
    // [caller] The installed callback object: null before the first set_callback,
    // the library's own (silent) object after set_callback(nullptr).
    virtual ICallBack* get_callback() = 0;
    // [queued] Log-in, with retries; pauses the instance's queue until it ends.
    virtual void login(std::string vid, std::string account, std::string token, uint32_t uid,
                       std::string deviceID) = 0;
    virtual void login2(std::string vid, std::string account, std::string token, uint32_t uid,
                        std::string deviceID, int retry_time_s, int retry_count) = 0;
    // [queued] Pauses the instance's queue until the log-out has ended.
    virtual void logout() = 0;
    // [queued] Every operation from here to invoke: results come as events on
    // this instance's callback. While logged out each raises its failure
    // events and onError(name, codes::kNotLogin, ...) and sends nothing
    // (invoke, setNetworkStatus and ping have no such check). No event
    // follows the success of channel_set_attr, channel_del_attr,
    // channel_clear_attr, invite, invite2, the invite_phone calls,
    // invite_dtmf, invite_accept, invite_refuse, set_background, set_attr,
    // setNetworkStatus and ping; the failures of those that make a call raise
    // onError (invitations onInviteFailed first). The README tabulates the
    // events of each operation.
    virtual void channel_join(std::string channelID) = 0;
    virtual void channel_leave(std::string channelID) = 0;
    virtual void channel_query_num(std::string channelID) = 0;
    virtual void channel_query_user_isin(std::string channelID, std::string account) = 0;
    virtual void channel_set_attr(std::string channelID, std::string name, std::string value) = 0;
    virtual void channel_del_attr(std::string channelID, std::string name) = 0;
    virtual void channel_clear_attr(std::string channelID) = 0;
    virtual void invite(std::string channelID, std::string account, uint32_t uid) = 0;
    virtual void invite2(std::string channelID, std::string account, std::string extra) = 0;
    virtual void invite_phone(std::string channelID, std::string phoneNum, uint32_t uid) = 0;
    virtual void invite_phone2(std::string channelID, std::string phoneNum, std::string sourceNum) = 0;
    virtual void invite_phone3(std::string channelID, std::string phoneNum, std::string sourceNum,
                               std::string extra) = 0;
    virtual void invite_dtmf(std::string channelID, std::string peer, std::string dtmf) = 0;
    virtual void invite_accept(std::string channelID, std::string peer, uint32_t peer_uid) = 0;
    virtual void invite_refuse(std::string channelID, std::string peer, uint32_t peer_uid,
                               std::string extra) = 0;
    virtual void invite_end(std::string channelID, std::string peer, uint32_t peer_uid) = 0;
    virtual void send_app_msg(std::string msg, std::string msgID) = 0;
    virtual void send_instant_msg(std::string account, uint32_t uid, std::string msg,
                                  std::string msgID) = 0;
    virtual void send_instant_msg2(std::string account, uint32_t uid, std::string msg,
                                   std::string msgID, std::string options) = 0;
    virtual void send_channel_msg(std::string channelID, std::string msg, std::string msgID) = 0;
    virtual void send_channel_msg2(std::string channelID, std::string msg, std::string msgID) = 0;
    virtual void send_push_msg(std::string account, uint32_t uid, std::string msg,
                               std::string msgID) = 0;
    virtual void send_chat_msg(std::string account, uint32_t uid, std::string msg,
                               std::string msgID) = 0;
    virtual void send_dtmf_msg(uint32_t uid, std::string msg, std::string msgID) = 0;
    virtual void set_background(int is_background) = 0;
    virtual void setNetworkStatus(int isvalid) = 0;
    virtual void ping() = 0;
    virtual void set_attr(std::string name, std::string value) = 0;
    virtual void get_attr(std::string name) = 0;
    virtual void get_attr_all() = 0;
    virtual void get_user_attr(std::string account, std::string name) = 0;
    virtual void get_user_attr_all(std::string account) = 0;
    virtual void query_user_status(std::string account) = 0;
    virtual void invoke(std::string name, std::string req, std::string callID) = 0;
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
    // [queued]
    virtual void bc_call(std::string func, std::string args, std::string callID) = 0;
    // A debug setting: [caller] for "nolog" ("true" silences the console for
    // the whole process, at once), [queued] for every other key. "lbss" sends
    // this instance's discovery to the host b and stops its log hand-over;
    // reports still go to the report host of the build unless "norpt" with a
    // non-empty b switches them off.
    virtual void dbg(std::string a, std::string b) = 0;
    // [queued] Marks the instance for reuse once its earlier tasks have run.
    // Nothing else: it stays logged in and its events keep coming to its
    // callback object (received messages, results of calls in flight up to
    // their time-out). Keep that object alive, or detach it first with
    // set_callback(nullptr), which returns once no later event can reach it.
    virtual void release() = 0;
};

}  // namespace zuvro_sdk

// The exports: any thread, also from inside an event. The first call starts
// the network thread.
extern "C" {

// A new instance while fewer than 500 exist, else a released one, else null.
// Null, without waiting, once the process has begun to exit and the network
// thread has stopped (for example from the destructor of a static object).
ZUVRO_SDK_EXPORT zuvro_sdk::IZuvroAPI* createZuvroSDKInstance();
// The process-wide instance, made on the first call; its callback receives onLog.
// Once made it is returned at once, also during exit; a first call made after
// the network thread has stopped at exit returns null, without waiting.
ZUVRO_SDK_EXPORT zuvro_sdk::IZuvroAPI* getZuvroSDKInstance();
// The host's own pointer kept with an instance; the library never uses it.
ZUVRO_SDK_EXPORT void* getInstanceCookie(zuvro_sdk::IZuvroAPI* instance);
ZUVRO_SDK_EXPORT void setInstanceCookie(zuvro_sdk::IZuvroAPI* instance, void* cookie);

}
