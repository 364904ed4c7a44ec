// The library's one millisecond clock.
#pragma once

#include <cstdint>

// Wall-clock milliseconds since 1970 at the first call, advanced from then on by
// the monotonic tick count, so later changes of the system clock do not move it.
unsigned long long now_ms();

namespace base {

// Test-only: moves now_ms forward (or back) by ms, so tests of long durations
// need not wait for them. The library itself never calls it.
void clock_shift_for_tests(long long ms);

}  // namespace base
