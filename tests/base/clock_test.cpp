#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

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

TEST(Clock, ConcurrentFirstCallsShareOneBase) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    unsigned long long seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = now_ms();
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    const unsigned long long later = now_ms();
    const unsigned long long wall = static_cast<unsigned long long>(std::time(nullptr)) * 1000ull;
    for (unsigned long long v : seen) {
        EXPECT_LE(v, later);
        EXPECT_LT(later - v, 1000ull);
        EXPECT_LE(v > wall ? v - wall : wall - v, 2000ull);
    }
}
