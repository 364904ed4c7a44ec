#include "standin/users.h"

#include <mutex>
#include <unordered_map>

#include "standin/codec.h"
#include "standin/core.h"

namespace standin {

namespace {

const Json::Value* member(const Json::Value& params, const char* name) {
    if (!params.isObject()) return nullptr;
    return params.find(name, name + std::char_traits<char>::length(name));
}

bool text_of(const Json::Value& params, const char* name, std::string& out) {
    const Json::Value* v = member(params, name);
    if (v == nullptr || !v->isString()) return false;
    out = v->asString();
    return true;
}

CallReply bad_request() { return CallReply::failed("bad request"); }
CallReply peer_offline() { return CallReply::failed("peer is not online"); }

enum class Served {
    sendmsg,
    push,
    appmsg,
    dtmf,
    voip,  // relayed as they are
    pstn_invite,
    bye,
    set_attr,
    get_attr,
    get_attr_all,
    status,
    status2,
    setfg,
    ext_call,
    echo,
};

const std::unordered_map<std::string, Served>& served_calls() {
    static const std::unordered_map<std::string, Served> calls = {
        {"user_sendmsg", Served::sendmsg},
        {"push_sendmsg", Served::push},
        {"appmsg_send", Served::appmsg},
        {"appmsg_send2", Served::appmsg},
        {"pstn_dtmf", Served::dtmf},
        {"voip_invite", Served::voip},
        {"voip_invite_ack", Served::voip},
        {"voip_invite_accept", Served::voip},
        {"voip_invite_refuse", Served::voip},
        {"voip_invite_msg", Served::voip},
        {"pstn_invite", Served::pstn_invite},
        {"call_bye", Served::bye},
        {"user_set_attr", Served::set_attr},
        {"user_get_attr", Served::get_attr},
        {"user_get_attr_all", Served::get_attr_all},
        {"user_query_user_status", Served::status},
        {"user_query_user_status2", Served::status2},
        {"user_setfg", Served::setfg},
        {"user_ext_call", Served::ext_call},
        {"echo", Served::echo},
    };
    return calls;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

}  // namespace

bool Users::serves(const std::string& call) { return served_calls().count(call) != 0; }

UserMessage Users::message_to(const std::string& account, const std::string& sender, uint64_t sender_uid,
                              const std::string& type, const std::string& content) {
    UserMessage m;
    m.account = account;
    m.msgid = "um-" + std::to_string(next_msgid_++);
    m.sender = sender;
    m.sender_uid = sender_uid;
    m.type = type;
    m.content = content;
    return m;
}

void Users::set_phone_steps(const std::vector<std::string>& steps) {
    std::lock_guard<std::mutex> lock(core_.mutex);
    phone_steps_.clear();
    for (const std::string& s : steps) {
        if (s == "pstn_ring" || s == "pstn_answer" || s == "pstn_bye") phone_steps_.push_back(s);
    }
}

std::map<std::string, std::string> Users::attributes(const std::string& account) const {
    std::lock_guard<std::mutex> lock(core_.mutex);
    auto it = attributes_.find(account);
    return it == attributes_.end() ? std::map<std::string, std::string>() : it->second;
}

UserCall Users::call(const std::string& line_id, const std::string& name, const Json::Value& params) {
    UserCall out;
    out.reply = CallReply::ok();
    const auto kind = served_calls().find(name);
    if (kind == served_calls().end()) return out;

    std::lock_guard<std::mutex> lock(core_.mutex);
    // Who calls: the account and uid of the line's log-in (the newest record).
    std::string self;
    uint64_t self_uid = 0;
    for (auto it = core_.record.line_ids.rbegin(); it != core_.record.line_ids.rend(); ++it) {
        if (it->line_id == line_id) {
            self = it->account;
            self_uid = it->uid;
            break;
        }
    }
    Json::Value& result = out.reply.result;

    switch (kind->second) {
        case Served::sendmsg: {
            std::string peer, type, content;
            if (!text_of(params, "peer", peer) || !text_of(params, "t", type) || !text_of(params, "content", content))
                return {bad_request(), {}};
            UserMessage m = message_to(peer, self, self_uid, type, content);
            result["msgid"] = m.msgid;
            std::string message_id;
            const bool with_id = text_of(params, "messageID", message_id);
            const bool delivered = online_(peer);
            out.messages.push_back(std::move(m));
            if (with_id) {
                // The sender learns how far its message got.
                Json::Value progress(Json::objectValue);
                progress["messageID"] = message_id;
                progress["type"] = delivered ? "delivered" : "stored";
                progress["info"] = "";
                out.messages.push_back(message_to(self, peer, 0, "msg_progress", json_compact(progress)));
            }
            break;
        }
        case Served::push: {
            std::string peer, msg;
            if (!text_of(params, "peer", peer) || !text_of(params, "msg", msg)) return {bad_request(), {}};
            out.messages.push_back(message_to(peer, self, self_uid, "instant", msg));
            break;
        }
        case Served::appmsg: {
            std::string msg;
            if (!text_of(params, "msg", msg)) return {bad_request(), {}};
            out.messages.push_back(message_to(self, self, self_uid, "appmsg", msg));
            break;
        }
        case Served::dtmf: {
            const Json::Value* cid = member(params, "cid");
            std::string dtmf;
            if (cid == nullptr || !cid->isUInt64() || !text_of(params, "dtmf", dtmf)) return {bad_request(), {}};
            break;
        }
        case Served::voip: {
            std::string channel, peer, extra;
            if (!text_of(params, "channelName", channel) || !text_of(params, "peer", peer) ||
                !text_of(params, "extra", extra))
                return {bad_request(), {}};
            if (!online_(peer)) return {peer_offline(), {}};
            Json::Value content(Json::objectValue);
            content["channel"] = channel;
            content["peer"] = self;
            content["extra"] = extra;
            content["peeruid"] = Json::UInt64(self_uid);
            out.messages.push_back(message_to(peer, self, self_uid, name, json_compact(content)));
            break;
        }
        case Served::pstn_invite: {
            std::string channel, src, dest;
            if (!text_of(params, "channelName", channel) || !text_of(params, "srcNum", src) ||
                !text_of(params, "destNum", dest))
                return {bad_request(), {}};
            Json::Value content(Json::objectValue);
            content["channelName"] = channel;
            content["destNum"] = dest;
            content["uid"] = 0;
            const std::string text = json_compact(content);
            for (const std::string& step : phone_steps_) out.messages.push_back(message_to(self, dest, 0, step, text));
            break;
        }
        case Served::bye: {
            std::string channel, src, dest;
            if (!text_of(params, "channelName", channel) || !text_of(params, "destNum", dest))
                return {bad_request(), {}};
            // Ending a telephone call needs no message: the caller ended it.
            if (online_(dest)) {
                Json::Value content(Json::objectValue);
                content["channel"] = channel;
                content["peer"] = self;
                content["extra"] = "";
                content["peeruid"] = Json::UInt64(self_uid);
                out.messages.push_back(message_to(dest, self, self_uid, "voip_invite_bye", json_compact(content)));
            }
            break;
        }
        case Served::set_attr: {
            std::string attr, value;
            if (!text_of(params, "name", attr) || !text_of(params, "value", value)) return {bad_request(), {}};
            attributes_[self][attr] = value;
            break;
        }
        case Served::get_attr: {
            std::string account, attr;
            if (!text_of(params, "account", account) || !text_of(params, "name", attr)) return {bad_request(), {}};
            const auto a = attributes_.find(account);
            if (a != attributes_.end()) {
                const auto v = a->second.find(attr);
                if (v != a->second.end()) result["value"] = v->second;
            }
            break;
        }
        case Served::get_attr_all: {
            std::string account;
            if (!text_of(params, "account", account)) return {bad_request(), {}};
            Json::Value all(Json::objectValue);
            const auto a = attributes_.find(account);
            if (a != attributes_.end()) {
                for (const auto& v : a->second) all[v.first] = v.second;
            }
            result["json"] = json_compact(all);
            break;
        }
        case Served::status: {
            std::string account;
            if (!text_of(params, "account", account)) return {bad_request(), {}};
            result["status"] = online_(account) ? 1 : 0;
            break;
        }
        case Served::status2: {
            std::string accounts;
            if (!text_of(params, "accounts", accounts)) return {bad_request(), {}};
            Json::Value all(Json::objectValue);
            for (const std::string& a : split_commas(accounts)) all[a] = online_(a) ? 1 : 0;
            result["status"] = json_compact(all);
            break;
        }
        case Served::setfg: {
            const Json::Value* isfg = member(params, "isfg");
            if (isfg == nullptr || !isfg->isBool()) return {bad_request(), {}};
            break;
        }
        case Served::ext_call: {
            std::string package, func, args, callid;
            if (!text_of(params, "package", package) || !text_of(params, "func", func) ||
                !text_of(params, "args", args) || !text_of(params, "callid", callid))
                return {bad_request(), {}};
            if (package != "io.zuvro.media.bc") return {CallReply::failed("unknown package"), {}};
            Json::Value ret(Json::objectValue);
            ret["func"] = func;
            ret["args"] = args;
            result["ret"] = json_compact(ret);
            break;
        }
        case Served::echo: {
            Json::Value echo = params.isObject() ? params : Json::Value(Json::objectValue);
            echo.removeMember("line");
            result["echo"] = echo;
            break;
        }
    }
    return out;
}

}  // namespace standin
