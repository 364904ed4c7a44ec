#include "standin/channels.h"

#include <algorithm>
#include <mutex>

#include "standin/core.h"

namespace standin {

namespace {

bool text_of(const Json::Value& params, const char* name, std::string& out) {
    if (!params.isObject()) return false;
    const Json::Value* v = params.find(name, name + std::char_traits<char>::length(name));
    if (v == nullptr || !v->isString()) return false;
    out = v->asString();
    return true;
}

CallReply bad_request() { return CallReply::failed("bad request"); }

}  // namespace

bool Channels::serves(const std::string& call) {
    static const char* const kCalls[] = {"channel_join",       "channel_leave",      "channel_query_num",
                                         "channel_query_user_isin", "channel_set_attr", "channel_del_attr",
                                         "channel_clear_attr", "channel_sendmsg"};
    return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; });
}

ChannelState& Channels::channel(const std::string& name) {
    ChannelState& ch = channels_[name];
    if (ch.name.empty()) {
        ch.name = name;
        ch.cid = "cid-" + std::to_string(next_cid_++);
    }
    return ch;
}

std::vector<std::string> Channels::lines_except(const ChannelState& ch, const std::string& line_id) const {
    std::vector<std::string> lines;
    for (const ChannelMember& m : ch.members) {
        if (m.line_id != line_id) lines.push_back(m.line_id);
    }
    return lines;
}

void Channels::announce(ChannelState& ch, const std::vector<std::string>& lines, const std::string& sender,
                        uint64_t sender_uid, const std::string& type, const std::string& content,
                        std::vector<Outgoing>& out) {
    Envelope e;
    e.msgid = "cm-" + std::to_string(next_msgid_++);
    e.sender = sender;
    e.sender_uid = sender_uid;
    e.time_ms = steady_ms();
    e.type = type;
    e.content = content;
    const uint64_t number = ++ch.msg_number;
    const std::string text = make_channel_notice(delivery_.notice, number, make_envelope(delivery_.envelope, e));
    for (const std::string& line : lines) out.push_back({line, text});
}

void Channels::leave(ChannelState& ch, const std::string& line_id, std::vector<Outgoing>& out) {
    auto it = std::find_if(ch.members.begin(), ch.members.end(),
                           [&](const ChannelMember& m) { return m.line_id == line_id; });
    if (it == ch.members.end()) return;
    const ChannelMember gone = *it;
    ch.members.erase(it);
    announce(ch, lines_except(ch, line_id), gone.account, gone.uid, "channel_user_leave",
             channel_user_content(gone.account, gone.uid), out);
}

CallReply Channels::call(const std::string& line_id, const std::string& name, const Json::Value& params) {
    std::vector<Outgoing> out;
    CallReply reply = CallReply::ok();
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        // Who calls: the account and uid of the line's log-in.
        std::string account;
        uint64_t uid = 0;
        for (const LineIdRecord& r : core_.record.line_ids) {
            if (r.line_id == line_id) {
                account = r.account;
                uid = r.uid;
            }
        }
        // The attribute calls name the channel "channel"; the others "name".
        const bool attr_call = name.compare(0, 8, "channel_") == 0 && name.size() > 5 &&
                               name.compare(name.size() - 5, 5, "_attr") == 0;
        std::string cname;
        if (!text_of(params, attr_call ? "channel" : "name", cname)) return bad_request();

        if (name == "channel_join") {
            ChannelState& ch = channel(cname);
            const bool member = std::any_of(ch.members.begin(), ch.members.end(),
                                            [&](const ChannelMember& m) { return m.line_id == line_id; });
            if (!member) {
                announce(ch, lines_except(ch, line_id), account, uid, "channel_user_join",
                         channel_user_content(account, uid), out);
                ch.members.push_back({account, uid, line_id});
            }
            Json::Value list(Json::arrayValue);
            for (const ChannelMember& m : ch.members) {
                Json::Value entry(Json::arrayValue);
                entry.append(m.account);
                entry.append(Json::UInt64(m.uid));
                list.append(entry);
            }
            Json::Value attrs(Json::objectValue);
            for (const auto& a : ch.attrs) attrs[a.first] = a.second;
            reply.result["cid"] = ch.cid;
            reply.result["msgid"] = Json::UInt64(ch.msg_number);
            reply.result["list"] = list;
            reply.result["attrs"] = attrs;
        } else if (name == "channel_leave") {
            auto it = channels_.find(cname);
            if (it != channels_.end()) leave(it->second, line_id, out);
        } else if (name == "channel_query_num") {
            auto it = channels_.find(cname);
            reply.result["num"] = it == channels_.end() ? 0 : static_cast<int>(it->second.members.size());
        } else if (name == "channel_query_user_isin") {
            std::string who;
            if (!text_of(params, "account", who)) return bad_request();
            auto it = channels_.find(cname);
            const bool in = it != channels_.end() &&
                            std::any_of(it->second.members.begin(), it->second.members.end(),
                                        [&](const ChannelMember& m) { return m.account == who; });
            reply.result["isin"] = in ? 1 : 0;
        } else if (name == "channel_set_attr") {
            std::string attr;
            std::string value;
            if (!text_of(params, "name", attr) || !text_of(params, "value", value)) return bad_request();
            ChannelState& ch = channel(cname);
            ch.attrs[attr] = value;
            // The line that set it hears "set"; the others "update".
            const bool member = std::any_of(ch.members.begin(), ch.members.end(),
                                            [&](const ChannelMember& m) { return m.line_id == line_id; });
            if (member) {
                announce(ch, {line_id}, account, uid, "channel_attr_update",
                         channel_attr_content(cname, attr, value, "set"), out);
            }
            announce(ch, lines_except(ch, line_id), account, uid, "channel_attr_update",
                     channel_attr_content(cname, attr, value, "update"), out);
        } else if (name == "channel_del_attr") {
            std::string attr;
            if (!text_of(params, "name", attr)) return bad_request();
            auto it = channels_.find(cname);
            if (it != channels_.end() && it->second.attrs.erase(attr) != 0) {
                announce(it->second, lines_except(it->second, ""), account, uid, "channel_attr_update",
                         channel_attr_content(cname, attr, "", "del"), out);
            }
        } else if (name == "channel_clear_attr") {
            auto it = channels_.find(cname);
            if (it != channels_.end() && !it->second.attrs.empty()) {
                it->second.attrs.clear();
                announce(it->second, lines_except(it->second, ""), account, uid, "channel_attr_update",
                         channel_attr_content(cname, "", "", "clear"), out);
            }
        } else if (name == "channel_sendmsg") {
            std::string msg;
            if (!text_of(params, "msg", msg)) return bad_request();
            auto it = channels_.find(cname);
            if (it != channels_.end()) {
                announce(it->second, lines_except(it->second, line_id), account, uid, "channel_msg",
                         channel_msg_content(cname, account, uid, msg), out);
            }
        } else {
            return bad_request();
        }
    }
    core_.changed.notify_all();
    core_.log("channels: %s from line %s: %zu notices", name.c_str(), line_id.c_str(), out.size());
    flush(out);
    return reply;
}

void Channels::resubscribe(const std::string& line_id, const Json::Value& params) {
    std::string cname;
    if (!text_of(params, "cname", cname) || cname.empty()) return;
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        const LineIdRecord* who = nullptr;
        for (const LineIdRecord& r : core_.record.line_ids) {
            if (r.line_id == line_id && r.live) who = &r;
        }
        if (who == nullptr) return;
        ChannelState& ch = channel(cname);
        const bool member = std::any_of(ch.members.begin(), ch.members.end(),
                                        [&](const ChannelMember& m) { return m.line_id == line_id; });
        if (!member) {
            announce(ch, lines_except(ch, line_id), who->account, who->uid, "channel_user_join",
                     channel_user_content(who->account, who->uid), out);
            ch.members.push_back({who->account, who->uid, line_id});
        }
    }
    core_.changed.notify_all();
    flush(out);
}

void Channels::line_ended(const std::string& line_id) {
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        for (auto& entry : channels_) leave(entry.second, line_id, out);
    }
    core_.changed.notify_all();
    flush(out);
}

void Channels::flush(const std::vector<Outgoing>& out) {
    for (const Outgoing& o : out) send_(o.line_id, o.text);
}

void Channels::set_delivery(const ChannelDelivery& delivery) {
    std::lock_guard<std::mutex> lock(core_.mutex);
    delivery_ = delivery;
}

ChannelState Channels::state(const std::string& name) const {
    std::lock_guard<std::mutex> lock(core_.mutex);
    return state_locked(name);
}

ChannelState Channels::state_locked(const std::string& name) const {
    auto it = channels_.find(name);
    return it == channels_.end() ? ChannelState() : it->second;
}

}  // namespace standin
