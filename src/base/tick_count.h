// A 32-bit millisecond tick count that wraps at 2^32, like the tick counter of
// the platform the library was first written for. Only the clock reads it.
#pragma once

#include <cstdint>

namespace base {

// Milliseconds of a monotonic clock, truncated to 32 bits.
uint32_t tick_count_ms();

}  // namespace base
