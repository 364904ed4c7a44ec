#include <gtest/gtest.h>

#include <set>

#include "base/random.h"

TEST(RandomNumber, StaysWithinFifteenBitsAndVaries) {
    std::set<int> seen;
    int highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const int value = random_number();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
        seen.insert(value);
        if (value > highest) highest = value;
    }
    // Callers take it modulo small numbers (port spread, sampling percent), so
    // it must spread over the whole range, not sit on a few values.
    EXPECT_GT(seen.size(), 1000u);
    EXPECT_GT(highest, 16383);
}
