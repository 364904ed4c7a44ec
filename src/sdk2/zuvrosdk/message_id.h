// The message id that the library puts on the wire when the host gave none:
// the decimal digits of (now mod 1000000) followed directly by those of
// (counter mod 1000000), no padding, no separator. Pure.
#pragma once

#include <cstdint>
#include <string>

namespace zuvro_sdk {

// The id made from a clock value and a counter value.
std::string make_message_id(uint64_t now, uint32_t counter);

// The id to send: the host's when it gave one (the counter stays), otherwise a
// generated one from now and the counter, which then moves on by one
// (wrapping at 2^32).
std::string wire_message_id(const std::string& host_id, uint64_t now, uint32_t& counter);

}  // namespace zuvro_sdk
