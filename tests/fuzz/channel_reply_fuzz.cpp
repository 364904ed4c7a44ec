// The JSON text of a channel join reply: its member list and its attributes.
#include <cstdint>
#include <string>

#include "base/log.h"
#include "fuzz/fuzz_check.h"
#include "sdk2/zuvrosdk/channel_reply.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

// Runs arbitrary bytes through the parser and both channel readers, aborting when a size or order
// rule breaks; console logging goes off beforehand.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_console_off(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value reply;
    json_parse(text, reply);
    const ChannelUsers users = read_channel_users(reply);
    FUZZ_CHECK(users.accounts.size() == users.uids.size());
    const Json::Value* list = array_member(reply, "list");
    // When array_member gives null the bound is 0, so no account may come out.
    FUZZ_CHECK(users.accounts.size() <= (list ? list->size() : 0u));
    const auto attrs = read_channel_attrs(reply);
    // The order is strict, so two equal keys in a row abort as well.
    for (size_t i = 1; i < attrs.size(); ++i) FUZZ_CHECK(attrs[i - 1].first < attrs[i].first);
    return 0;
}
