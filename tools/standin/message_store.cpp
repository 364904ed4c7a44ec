#include "standin/message_store.h"

#include <algorithm>
#include <set>

namespace standin {

namespace {

// A member of the call's arguments, only when it has the wanted type.
const Json::Value* member(const Json::Value& params, const char* name) {
    if (!params.isObject()) return nullptr;
    return params.find(name, name + std::char_traits<char>::length(name));
}

uint32_t uint_of(const Json::Value& params, const char* name, uint32_t fallback) {
    const Json::Value* v = member(params, name);
    return v != nullptr && v->isUInt() ? v->asUInt() : fallback;
}

std::string text_of(const Json::Value& params, const char* name) {
    const Json::Value* v = member(params, name);
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

constexpr uint32_t kDefaultMax = 30;

// What every call that acknowledges messages records first: when, which, whose.
MessageAck ack_of(const CallRequest& request, const std::string& account, uint64_t now) {
    MessageAck ack;
    ack.time_ms = now;
    ack.call = request.name;
    ack.account = account;
    return ack;
}

}  // namespace

StoredMessage MessageStores::add(const std::string& account, const std::string& envelope, const std::string& msgid) {
    Account& a = accounts_[account];
    StoredMessage m;
    m.id = a.next_id++;
    m.msgid = msgid;
    m.envelope = envelope;
    a.messages.push_back(m);
    return m;
}

bool MessageStores::find(const std::string& account, uint32_t id, StoredMessage& out) const {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return false;
    for (const StoredMessage& m : it->second.messages) {
        if (m.id == id) {
            out = m;
            return true;
        }
    }
    return false;
}

std::vector<StoredMessage> MessageStores::messages(const std::string& account) const {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return {};
    return std::vector<StoredMessage>(it->second.messages.begin(), it->second.messages.end());
}

Json::Value MessageStores::getmsg(const std::string& account, uint32_t ver_clear, uint32_t max, size_t& returned) {
    Account& a = accounts_[account];
    a.messages.erase(std::remove_if(a.messages.begin(), a.messages.end(),
                                    [ver_clear](const StoredMessage& m) { return m.id <= ver_clear; }),
                     a.messages.end());
    Json::Value result(Json::objectValue);
    result["ver_clear"] = Json::UInt(ver_clear);
    Json::Value msgs(Json::arrayValue);
    returned = 0;
    for (const StoredMessage& m : a.messages) {
        if (returned >= max) break;
        Json::Value pair(Json::arrayValue);
        pair.append(Json::UInt(m.id));
        pair.append(m.envelope);
        msgs.append(pair);
        ++returned;
    }
    result["msgs"] = msgs;
    return result;
}

void MessageStores::clear_to(const std::string& account, uint32_t ver_clear) {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return;
    std::deque<StoredMessage>& messages = it->second.messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [ver_clear](const StoredMessage& m) { return m.id <= ver_clear; }),
                   messages.end());
}

Json::Value MessageStores::getmsg2(const std::string& account, const std::vector<std::string>& clear, uint32_t max,
                                   size_t& returned) {
    Account& a = accounts_[account];
    const std::set<std::string> cleared(clear.begin(), clear.end());
    a.messages.erase(std::remove_if(a.messages.begin(), a.messages.end(),
                                    [&cleared](const StoredMessage& m) {
                                        return !m.msgid.empty() && cleared.count(m.msgid) != 0;
                                    }),
                     a.messages.end());
    Json::Value result(Json::objectValue);
    Json::Value msgs(Json::arrayValue);
    returned = 0;
    for (const StoredMessage& m : a.messages) {
        if (returned >= max) break;
        if (m.msgid.empty()) continue;
        msgs.append(m.envelope);
        ++returned;
    }
    result["msgs"] = msgs;
    return result;
}

bool serve_message_call(MessageStores& stores, Record& record, const std::string& account,
                        const CallRequest& request, uint64_t now, Json::Value& result) {
    const Json::Value& params = request.params;
    if (request.name == "user_getmsg") {
        MessageAck ack = ack_of(request, account, now);
        ack.ver_clear = uint_of(params, "ver_clear", 0);
        ack.max = uint_of(params, "max", kDefaultMax);
        result = stores.getmsg(account, ack.ver_clear, ack.max, ack.returned);
        record.message_acks.push_back(ack);
        return true;
    }
    if (request.name == "user_getmsg2") {
        MessageAck ack = ack_of(request, account, now);
        ack.max = uint_of(params, "max", kDefaultMax);
        const Json::Value* clear = member(params, "clear_msgs");
        ack.clear_null = clear == nullptr || clear->isNull();
        if (clear != nullptr && clear->isArray()) {
            for (const Json::Value& id : *clear) {
                if (id.isString()) ack.clear_msgs.push_back(id.asString());
            }
        }
        result = stores.getmsg2(account, ack.clear_msgs, ack.max, ack.returned);
        record.message_acks.push_back(ack);
        return true;
    }
    if (request.name == "user_logout") {
        MessageAck ack = ack_of(request, account, now);
        ack.ver_clear = uint_of(params, "ver_clear", 0);
        stores.clear_to(account, ack.ver_clear);
        record.message_acks.push_back(ack);
        return false;
    }
    if (request.name == "log_put") {
        LogPutRecord put;
        put.time_ms = now;
        put.account = account;
        put.line = text_of(params, "line");
        put.hex = text_of(params, "log");
        put.hex_ok = hex_decode(put.hex, put.log);
        record.log_puts.push_back(put);
        result = Json::Value(Json::objectValue);
        return true;
    }
    return false;
}

}  // namespace standin
