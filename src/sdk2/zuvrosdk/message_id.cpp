/*
 * Chooses the id a message goes out under; the counter belongs to the caller, so no state is kept
 * here.
 */
#include "sdk2/zuvrosdk/message_id.h"

namespace zuvro_sdk {

namespace {
constexpr uint64_t kPartModulus = 1000000;
}  // namespace

std::string make_message_id(uint64_t now, uint32_t counter) {
    // A clock of 1700000123456 and a counter of 7 give "1234567".
    return std::to_string(now % kPartModulus) + std::to_string(counter % kPartModulus);
}

std::string wire_message_id(const std::string& host_id, uint64_t now, uint32_t& counter) {
    if (!host_id.empty()) return host_id;
    const uint32_t n = counter;
    counter = n + 1;  // unsigned: wraps at 2^32
    return make_message_id(now, n);
}

}  // namespace zuvro_sdk
