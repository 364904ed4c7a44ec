// The members of a channel join reply that become events: the member list and
// the channel's attributes. Pure readers over the reply object; members of
// another type than expected are skipped, never thrown over.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuvro_sdk {

// "list": [[account, uid], ...] in the service's order. An entry that is no
// array of a string and an unsigned 32-bit integer is skipped; a missing or
// non-array "list" gives no users.
struct ChannelUsers {
    std::vector<std::string> accounts;
    std::vector<uint32_t> uids;
};
ChannelUsers read_channel_users(const Json::Value& reply);

// "attrs": {name: value, ...} as (name, value) pairs in ascending byte order
// of the names. A member whose value is no string is skipped; a missing or
// non-object "attrs" gives none.
std::vector<std::pair<std::string, std::string>> read_channel_attrs(const Json::Value& reply);

}  // namespace zuvro_sdk
