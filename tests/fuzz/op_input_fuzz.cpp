// What hosts hand to the operations as text: an invitation's extra and an
// invoke's method name and arguments. Whatever they hold, the checks answer
// without throwing, and what they let through keeps its promises: an extra is
// an object that stamps into an object, a call name holds no blank or control
// character, invoke arguments are an object carrying the line id.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "sdk2/zuvrosdk/invite_extra.h"
#include "sdk2/zuvrosdk/invoke_request.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Json::Value extra;
    if (parse_invite_extra(text, extra)) {
        FUZZ_CHECK(extra.isObject());
        const std::string sent = stamp_invite_extra(extra, 1234, make_invite_callid(7, 1235));
        Json::Value back;
        FUZZ_CHECK(json_parse(sent, back) && back.isObject());
        FUZZ_CHECK(back["callid"] == Json::Value("7_1235"));
        FUZZ_CHECK(back["start_time"].isUInt64());
    } else {
        FUZZ_CHECK(extra.isNull());
        FUZZ_CHECK(!text.empty());
    }

    std::string call;
    if (invoke_call_name(text, call)) {
        FUZZ_CHECK(text.size() == call.size() + 16);
        for (const char c : call) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    }
    Json::Value args;
    if (invoke_arguments(text, "L-1", args)) {
        FUZZ_CHECK(args.isObject());
        FUZZ_CHECK(args["line"] == Json::Value("L-1"));
    } else {
        FUZZ_CHECK(args.isNull());
    }
    return 0;
}
