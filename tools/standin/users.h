// What the stand-in serves between accounts: messages routed to the addressed
// account, invitations relayed to the invited account (refused when it has no
// line), telephone invitations answered as a test tells, user attributes per
// account, online status, and the generic calls. The calls it answers:
//
//   user_sendmsg {peer, t, content, messageID?}   -> {"msgid"}; a message of
//       type t to peer; with a messageID also a "msg_progress" to the sender
//   push_sendmsg {peer, msg}                      -> {}; an "instant" to peer
//   appmsg_send {msg}, appmsg_send2 {msg}         -> {}; an "appmsg" back to
//       the sender's own account (the application's answer)
//   pstn_dtmf {cid, dtmf}                         -> {}
//   voip_invite, voip_invite_ack, voip_invite_accept, voip_invite_refuse,
//   voip_invite_msg {channelName, peer, extra}    -> {}; the same type to peer
//       with {"channel", "peer": the sender, "extra", "peeruid"}; "failed"
//       with "peer is not online" when peer has no logged-in line
//   pstn_invite {channelName, srcNum, destNum}    -> {}; then the telephone
//       steps ("pstn_ring", "pstn_answer", "pstn_bye") to the sender
//   call_bye {channelName, srcNum, destNum}       -> {}; "voip_invite_bye" to
//       destNum when it is an account with a line, else "pstn_bye" to the sender
//   user_set_attr {name, value}                   -> {}
//   user_get_attr {account, name}                 -> {"value"} (none when unset)
//   user_get_attr_all {account}                   -> {"json": the attributes as JSON text}
//   user_query_user_status {account}              -> {"status": 1 or 0}
//   user_query_user_status2 {accounts: "a,b"}     -> {"status": JSON text {"a":1,"b":0}}
//   user_setfg {isfg}                             -> {}
//   user_ext_call {package, func, args, callid}   -> {"ret": JSON text {"args","func"}}
//   echo {...}                                    -> {"echo": the arguments without "line"}
//
// A request without its members is answered "failed" with "bad request".
// Loop thread, but for the setters and readers marked "any thread" (all state
// is guarded by the core's mutex).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "standin/behaviour.h"

namespace standin {

struct Core;

// One message the service passes to an account (the line server stores and
// announces it).
struct UserMessage {
    std::string account;  // to whom
    std::string msgid;    // the service's id of it
    std::string sender;
    uint64_t sender_uid = 0;
    std::string type;
    std::string content;
};

// What one served call gives: the reply, then the messages it causes (sent
// after the reply).
struct UserCall {
    CallReply reply;
    std::vector<UserMessage> messages;
};

class Users {
public:
    // Whether an account has a logged-in line now (loop thread).
    using Online = std::function<bool(const std::string& account)>;

    Users(Core& core, Online online) : core_(core), online_(std::move(online)) {}

    // True for the calls answered here.
    static bool serves(const std::string& call);
    // Answers one call of the line.
    UserCall call(const std::string& line_id, const std::string& name, const Json::Value& params);

    // Any thread: the steps a telephone invitation gets, in order (default
    // "pstn_ring", "pstn_answer"); each must be one of the three step types.
    void set_phone_steps(const std::vector<std::string>& steps);
    // Any thread: an account's attributes as they stand.
    std::map<std::string, std::string> attributes(const std::string& account) const;

private:
    UserMessage message_to(const std::string& account, const std::string& sender, uint64_t sender_uid,
                           const std::string& type, const std::string& content);

    Core& core_;
    Online online_;
    // Guarded by core_.mutex.
    std::vector<std::string> phone_steps_ = {"pstn_ring", "pstn_answer"};
    std::map<std::string, std::map<std::string, std::string>> attributes_;
    uint64_t next_msgid_ = 1;
};

}  // namespace standin
