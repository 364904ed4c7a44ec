#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "base/fifo.h"

namespace {

std::vector<std::string> contents(const base::Fifo<std::string>& q) { return {q.begin(), q.end()}; }

// Runs of pushes and pops across the points where the queue empties and where
// it moves its unread half down, checked step by step against std::deque.
TEST(FifoTest, KeepsFirstInFirstOutOrderThroughEmptyingAndCompaction) {
    struct Run {
        size_t pushes;
        size_t pops;
    };
    const std::vector<Run> runs = {{1, 1}, {3, 2}, {1, 2}, {200, 150}, {10, 60}, {500, 499}, {5, 6}, {70, 0}, {0, 70}};
    base::Fifo<std::string> q;
    std::deque<std::string> model;
    int next = 0;
    for (const Run& run : runs) {
        for (size_t i = 0; i < run.pushes; ++i) {
            q.push_back(std::to_string(next));
            model.push_back(std::to_string(next));
            ++next;
            ASSERT_EQ(q.back(), model.back());
        }
        for (size_t i = 0; i < run.pops; ++i) {
            ASSERT_EQ(q.front(), model.front());
            q.pop_front();
            model.pop_front();
            ASSERT_EQ(q.size(), model.size());
            ASSERT_EQ(q.empty(), model.empty());
            if (!model.empty()) {
                ASSERT_EQ(q.front(), model.front());
                ASSERT_EQ(q[model.size() - 1], model.back());
            }
        }
        ASSERT_EQ(contents(q), std::vector<std::string>(model.begin(), model.end()));
    }
    EXPECT_TRUE(q.empty());
}

TEST(FifoTest, AnEmptiedQueueTakesNewItemsFromTheStart) {
    base::Fifo<std::string> q;
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.begin(), q.end());
    q.push_back("a");
    q.push_back("b");
    q.pop_front();
    q.pop_front();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.size(), 0u);
    q.push_back("c");
    EXPECT_EQ(q.front(), "c");
    EXPECT_EQ(q.back(), "c");
    EXPECT_EQ(contents(q), std::vector<std::string>{"c"});
}

}  // namespace
