#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "base/clock.h"

TEST(Clock, StartsNearWallClockAndAdvancesWithTicks) {
    const unsigned long long first = now_ms();
    const unsigned long long wall = static_cast<unsigned long long>(std::time(nullptr)) * 1000ull;
    EXPECT_LE(first > wall ? first - wall : wall - first, 1000ull);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const unsigned long long second = now_ms();
    EXPECT_GE(second - first, 20ull);
    EXPECT_LT(second - first, 1000ull);
}

TEST(Clock, TestShiftMovesTheClock) {
    const unsigned long long before = now_ms();
    base::clock_shift_for_tests(600000);
    const unsigned long long after = now_ms();
    EXPECT_GE(after - before, 600000ull);
    base::clock_shift_for_tests(-600000);
}
