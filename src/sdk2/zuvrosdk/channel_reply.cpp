#include "sdk2/zuvrosdk/channel_reply.h"

#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

ChannelUsers read_channel_users(const Json::Value& reply) {
    ChannelUsers users;
    const Json::Value* list = array_member(reply, "list");
    if (list == nullptr) return users;
    users.accounts.reserve(list->size());
    users.uids.reserve(list->size());
    for (const Json::Value& entry : *list) {
        if (!entry.isArray() || entry.size() < 2) continue;
        const Json::Value& account = entry[0u];
        const Json::Value& uid = entry[1u];
        if (!account.isString() || !uid.isUInt()) continue;
        users.accounts.push_back(account.asString());
        users.uids.push_back(uid.asUInt());
    }
    return users;
}

std::vector<std::pair<std::string, std::string>> read_channel_attrs(const Json::Value& reply) {
    std::vector<std::pair<std::string, std::string>> attrs;
    const Json::Value* object = object_member(reply, "attrs");
    if (object == nullptr) return attrs;
    // jsoncpp keeps an object's members in ascending byte order of their
    // names, so the names come sorted.
    for (const std::string& name : object->getMemberNames()) {
        const Json::Value* value = object->find(name.data(), name.data() + name.size());
        if (value == nullptr || !value->isString()) continue;
        attrs.emplace_back(name, value->asString());
    }
    return attrs;
}

}  // namespace zuvro_sdk
