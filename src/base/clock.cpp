/*
 * Pairs one reading of the calendar clock with one of the tick count, then derives each time from
 * the ticks passed since plus a test shift.
 */
#include "base/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "base/tick_count.h"

namespace {

struct ClockBase {
    unsigned long long seconds = 0;
    uint32_t tick = 0;
};

std::once_flag g_base_once;
ClockBase g_base;
std::atomic<long long> g_test_shift{0};

}  // namespace

unsigned long long now_ms() {
    std::call_once(g_base_once, [] {
        g_base.seconds = static_cast<unsigned long long>(std::time(nullptr));
        g_base.tick = base::tick_count_ms();
    });
    // The unsigned 32-bit difference absorbs the tick count's wrap-around.
    const uint32_t elapsed = base::tick_count_ms() - g_base.tick;
    // A shift of -5 converts to 2^64 - 5, and the unsigned sum wraps round to 5 ms less.
    return g_base.seconds * 1000ull + elapsed +
           static_cast<unsigned long long>(g_test_shift.load(std::memory_order_relaxed));
}

namespace base {

void clock_shift_for_tests(long long ms) { g_test_shift.fetch_add(ms, std::memory_order_relaxed); }

}  // namespace base
