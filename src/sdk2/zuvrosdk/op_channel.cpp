// The channel operations: join and leave a channel, count its users, ask
// whether an account is in it, and set, delete or clear its attributes. Each is
// a row over the shared operation shape (op_common.h); the join reply's steps
// and the session's record of its one channel live here too.
#include <string>
#include <vector>

#include "sdk2/zuvrosdk/channel_reply.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/op_common.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

void join_reply(InterfaceLinkD& s, const OpHeld& h, const Json::Value& reply) {
    const std::string name = h.text("name");
    s.onChannelJoined(name);
    // The channel is the session's only while this join is the last join or
    // leave asked for: a later one has cleared the fields and owns them now,
    // and a relogin would otherwise resubscribe a channel that was left (or
    // the first of two joins answered in reverse order). The events still
    // tell the host what the service answered.
    if (h.channel_request == s.channel_request_seq) {
        s.channel_name = name;
        // "cid" and "msgid" of another type are not taken: the request cleared them.
        std::string cid;
        if (text_member(reply, "cid", cid)) s.channel_id = cid;
        uint32_t msgid = 0;
        if (uint_member(reply, "msgid", msgid)) s.last_channel_msg_num = msgid;
    }

    // The arrays live only for the event; the host copies what it keeps.
    ChannelUsers users = read_channel_users(reply);
    std::vector<char*> pointers;
    pointers.reserve(users.accounts.size());
    for (std::string& account : users.accounts) pointers.push_back(account.data());
    s.onChannelUserList(static_cast<int>(users.accounts.size()), pointers.data(), users.uids.data());

    for (const auto& attr : read_channel_attrs(reply)) s.onChannelAttrUpdated(name, attr.first, attr.second, "update");
}

// A reply member read as a signed 32-bit integer; another type reads 0.
int int_or_zero(const Json::Value& reply, const char* member) {
    int32_t value = 0;
    int_member(reply, member, value);
    return value;
}

// Join and leave: once past the state check the session holds no channel,
// and this request is the newest join or leave.
bool clear_channel_step(InterfaceLinkD& s, OpHeld& h) {
    h.channel_request = ++s.channel_request_seq;
    s.last_channel_msg_num = 0;
    s.channel_name.clear();
    s.channel_id.clear();
    return true;
}

void leave_result(InterfaceLinkD& s, const OpHeld& h) { s.onChannelLeaved(h.text("name"), 602); }

enum Row { kJoin, kLeave, kQueryNum, kIsIn, kSetAttr, kDelAttr, kClearAttr };

const UserOp kChannelOps[] = {
    // kJoin
    {"channel_join", "channel_join", "%llu : %-15s user_channel_join %s", "channel join when logouted",
     [](InterfaceLinkD& s, const OpHeld& h) { s.onChannelJoinFailed(h.text("name"), 1003); },
     clear_channel_step, nullptr, join_reply,
     [](InterfaceLinkD& s, const OpHeld& h, int, const std::string&, const Json::Value&) {
         s.onChannelJoinFailed(h.text("name"), 300);
     },
     kCallFailedError, kCallTimeoutError},
    // kLeave: 602 for every outcome of a sent leave
    {"channel_leave", "channel_leave", "%llu : %-15s user_channel_leave channelID=\"%s\"",
     "channel leave when logouted",
     [](InterfaceLinkD& s, const OpHeld& h) { s.onChannelLeaved(h.text("name"), 1003); }, clear_channel_step,
     nullptr, [](InterfaceLinkD& s, const OpHeld& h, const Json::Value&) { leave_result(s, h); },
     [](InterfaceLinkD& s, const OpHeld& h, int, const std::string&, const Json::Value&) { leave_result(s, h); },
     kCallFailedError, kCallTimeoutError},
    // kQueryNum
    {"channel_query_num", "channel_query_num",
     "%llu : %-15s user_channel_query_num channelID=\"%s\" msgID=\"%s\"", "channel query_num when logouted",
     [](InterfaceLinkD& s, const OpHeld& h) { s.onChannelQueryUserNumResult(h.text("name"), 1003, 0); },
     nullptr, nullptr,
     [](InterfaceLinkD& s, const OpHeld& h, const Json::Value& reply) {
         s.onChannelQueryUserNumResult(h.text("name"), 0, int_or_zero(reply, "num"));
     },
     [](InterfaceLinkD& s, const OpHeld& h, int, const std::string&, const Json::Value&) {
         s.onChannelQueryUserNumResult(h.text("name"), 500, 0);
     },
     kCallFailedError, kCallTimeoutError},
    // kIsIn: its state-check text is the leave's, as the service's clients know it
    {"channel_query_user_isin", "channel_query_user_isin",
     "%llu : %-15s user_query_channel_user_isin channelID=\"%s\" account=\"%s\"", "channel leave when logouted",
     nullptr, nullptr, nullptr,
     [](InterfaceLinkD& s, const OpHeld& h, const Json::Value& reply) {
         s.onChannelQueryUserIsIn(h.text("name"), h.text("account"), int_or_zero(reply, "isin"));
     },
     [](InterfaceLinkD& s, const OpHeld& h, int, const std::string&, const Json::Value&) {
         s.onChannelQueryUserIsIn(h.text("name"), h.text("account"), 0);
     },
     kCallFailedError, kCallTimeoutError},
    // kSetAttr, kDelAttr, kClearAttr: no event of their own
    {"channel_set_attr", "channel_set_attr",
     "%llu : %-15s user_channel_set_attr channelID=\"%s\" name=\"%s\" value=\"%s\"", "not login", nullptr, nullptr,
     nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError},
    {"channel_del_attr", "channel_del_attr", "%llu : %-15s user_channel_del_attr channelID=\"%s\" name=\"%s\"",
     "not login", nullptr, nullptr, nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError},
    {"channel_clear_attr", "channel_clear_attr", "%llu : %-15s user_channel_clear_attr channelID=\"%s\" ",
     "not login", nullptr, nullptr, nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError},
};

// A request of string members, in the order given.
OpHeld request_of(std::initializer_list<std::pair<const char*, const std::string*>> members) {
    OpHeld h;
    for (const auto& m : members) h.request[m.first] = *m.second;
    return h;
}

}  // namespace

void InterfaceLinkD::user_channel_join(std::string channelID) {
    run_user_op(*this, kChannelOps[kJoin], request_of({{"name", &channelID}}), channelID);
}

void InterfaceLinkD::user_channel_leave(std::string channelID) {
    run_user_op(*this, kChannelOps[kLeave], request_of({{"name", &channelID}}), channelID);
}

void InterfaceLinkD::user_channel_query_num(std::string channelID, std::string msgID) {
    // msgID goes to the log line only.
    run_user_op(*this, kChannelOps[kQueryNum], request_of({{"name", &channelID}}), channelID, msgID);
}

void InterfaceLinkD::user_query_channel_user_isin(std::string channelID, std::string account_arg) {
    run_user_op(*this, kChannelOps[kIsIn], request_of({{"name", &channelID}, {"account", &account_arg}}),
                channelID, account_arg);
}

void InterfaceLinkD::user_channel_set_attr(std::string channelID, std::string name, std::string value) {
    // The log line shows the value's first 100 bytes; the request carries it whole.
    run_user_op(*this, kChannelOps[kSetAttr],
                request_of({{"channel", &channelID}, {"name", &name}, {"value", &value}}), channelID, name,
                value.substr(0, 100));
}

void InterfaceLinkD::user_channel_del_attr(std::string channelID, std::string name) {
    run_user_op(*this, kChannelOps[kDelAttr], request_of({{"channel", &channelID}, {"name", &name}}), channelID,
                name);
}

void InterfaceLinkD::user_channel_clear_attr(std::string channelID) {
    run_user_op(*this, kChannelOps[kClearAttr], request_of({{"channel", &channelID}}), channelID);
}

}  // namespace zuvro_sdk
