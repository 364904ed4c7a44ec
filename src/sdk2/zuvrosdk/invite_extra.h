// The extra data of an invitation: the host's text is either empty or the JSON
// text of an object, and an invitation goes out with that object plus the
// library's "start_time" and "callid". Pure.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// True when extra is empty (out: an empty object) or the JSON text of an
// object (out: that object); false for anything else, out then null.
bool parse_invite_extra(const std::string& extra, Json::Value& out);

// The invitation's call id: the server's uid, "_", the clock value.
std::string make_invite_callid(uint32_t server_uid, uint64_t now);

// The extra sent with an invitation: object with "start_time" and "callid" set
// (replacing the host's members of those names), as compact JSON text.
std::string stamp_invite_extra(Json::Value object, uint64_t start_time, const std::string& callid);

}  // namespace zuvro_sdk
