// The JSON text of a call reply, as the server sends it after "call_ret".
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "sdk2/zuvrosdk/call_codec.h"

using namespace zuvro_sdk;

// Reads arbitrary bytes as a reply and aborts if its code, reason and response contradict each
// other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CallReply reply = read_call_reply(text);
    FUZZ_CHECK(reply.code == kCallOk || reply.code == kCallFailed || reply.code == kCallError);
    if (reply.code == kCallOk) FUZZ_CHECK(reply.reason.empty());
    // A response that is no object must carry this exact text; being non-empty, it also rules out
    // kCallOk through the check above.
    if (!reply.response.isObject()) FUZZ_CHECK(reply.reason == "wrong response json : 1");
    const int logout = call_failure_logout_code(reply.code, reply.reason);
    FUZZ_CHECK(logout == 0 || logout == 100 || logout == 103 || logout == 105);
    return 0;
}
