// The stand-in's channels: members (by line id, so that a relogged line stays
// in), attributes, and the envelopes that members receive: a member joining or
// leaving (to the other members), an attribute set ("set" to the line that set
// it, "update" to the others), deleted ("del", to every member) or cleared
// ("clear", one envelope with empty name and value, to every member), and the
// channel messages of "channel_sendmsg" (to the other members). Each envelope
// of the channel (heard by any member or not) takes the channel's next message
// number, which a join reply gives as "msgid". The calls it answers:
//
//   channel_join {name}            -> {"cid","msgid","list":[[account,uid],...],"attrs":{...}}
//   channel_leave {name}           -> {}
//   channel_query_num {name}       -> {"num"}
//   channel_query_user_isin {name, account} -> {"isin": 1 or 0}
//   channel_set_attr {channel, name, value}, channel_del_attr {channel, name},
//   channel_clear_attr {channel}   -> {}
//   channel_sendmsg {name, msg, ...} -> {}
//
// A request without its string members is answered "failed" with "bad request".
// Loop thread, but for state() and the delivery setting, which any thread may
// use (all state is guarded by the core's mutex; texts go out unlocked).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "standin/behaviour.h"
#include "standin/channel_texts.h"

namespace standin {

struct Core;

struct ChannelMember {
    std::string account;
    uint64_t uid = 0;
    std::string line_id;
};

struct ChannelState {
    std::string name;  // empty: no such channel
    std::string cid;
    uint64_t msg_number = 0;              // of the newest envelope sent to the channel
    std::vector<ChannelMember> members;   // in order of joining
    std::map<std::string, std::string> attrs;
};

class Channels {
public:
    // Sends one text on the open line that carries a line id (if any).
    using Sender = std::function<void(const std::string& line_id, const std::string& text)>;

    Channels(Core& core, Sender send) : core_(core), send_(std::move(send)) {}

    // True for the calls answered here.
    static bool serves(const std::string& call);
    // Answers one call of the line and sends the envelopes it causes.
    CallReply call(const std::string& line_id, const std::string& name, const Json::Value& params);
    // "channel_sub {cid, cname, msgid, vid}" after a relogin: the line is a
    // member of cname again (without an announcement when it still was).
    void resubscribe(const std::string& line_id, const Json::Value& params);
    // The line id has ended (log-out): it leaves every channel.
    void line_ended(const std::string& line_id);

    // Any thread.
    void set_delivery(const ChannelDelivery& delivery);
    ChannelState state(const std::string& name) const;
    // The same with core.mutex already held (for waits on core.changed, which
    // is notified after every change of a channel).
    ChannelState state_locked(const std::string& name) const;

private:
    struct Outgoing {
        std::string line_id;
        std::string text;
    };
    // Under the lock: the channel's next envelope to each listed line.
    void announce(ChannelState& channel, const std::vector<std::string>& lines, const std::string& sender,
                  uint64_t sender_uid, const std::string& type, const std::string& content,
                  std::vector<Outgoing>& out);
    std::vector<std::string> lines_except(const ChannelState& channel, const std::string& line_id) const;
    ChannelState& channel(const std::string& name);
    void leave(ChannelState& channel, const std::string& line_id, std::vector<Outgoing>& out);
    void flush(const std::vector<Outgoing>& out);

    Core& core_;
    Sender send_;
    ChannelDelivery delivery_;                   // guarded by core_.mutex
    std::map<std::string, ChannelState> channels_;  // guarded by core_.mutex
    uint64_t next_cid_ = 1;                      // guarded by core_.mutex
    uint64_t next_msgid_ = 1;                    // guarded by core_.mutex
};

}  // namespace standin
