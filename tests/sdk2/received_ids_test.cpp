// The list of ids waiting for their acknowledgement: ordered, and bounded in
// number and bytes whatever a server sends.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk2/zuvrosdk/fetch_codec.h"
#include "sdk2/zuvrosdk/received_ids.h"

using zuvro_sdk::ReceivedIds;

namespace {

TEST(ReceivedIds, KeepsIdsInOrderAndCountsTheirBytes) {
    ReceivedIds ids;
    EXPECT_TRUE(ids.add("b"));
    EXPECT_TRUE(ids.add("a10"));
    EXPECT_TRUE(ids.add("b"));  // once
    EXPECT_TRUE(ids.add(""));   // a plain envelope's id is acknowledged too
    EXPECT_EQ(ids.ids(), (std::set<std::string>{"", "a10", "b"}));
    EXPECT_EQ(ids.bytes(), 4u);
    ids.erase({"b", "never"});
    EXPECT_EQ(ids.ids(), (std::set<std::string>{"", "a10"}));
    EXPECT_EQ(ids.bytes(), 3u);
    ids.clear();
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(ids.bytes(), 0u);
}

TEST(ReceivedIds, ANewIdIsNotKeptOnceTheListIsFullInNumberOrBytes) {
    ReceivedIds by_count;
    for (size_t i = 0; i < ReceivedIds::kMaxIds; ++i) ASSERT_TRUE(by_count.add(std::to_string(i)));
    EXPECT_FALSE(by_count.add("one more"));
    EXPECT_TRUE(by_count.add("17"));  // kept already
    EXPECT_EQ(by_count.size(), ReceivedIds::kMaxIds);
    // Acknowledged ones make room again.
    by_count.erase({"17"});
    EXPECT_TRUE(by_count.add("one more"));

    ReceivedIds by_bytes;
    const std::string big(60000, 'x');
    size_t kept = 0;
    while (kept < 1000 && by_bytes.add(std::to_string(kept) + big)) ++kept;
    EXPECT_EQ(kept, ReceivedIds::kMaxBytes / (big.size() + 2));
    EXPECT_LE(by_bytes.bytes(), ReceivedIds::kMaxBytes);
    EXPECT_GT(by_bytes.bytes() + big.size() + 2, ReceivedIds::kMaxBytes);
    EXPECT_TRUE(by_bytes.add("short"));  // what still fits is kept

    // An id that one acknowledgement cannot carry is never kept.
    ReceivedIds ids;
    EXPECT_FALSE(ids.add(std::string(zuvro_sdk::kAckBatchBytes + 1, 'z')));
    EXPECT_TRUE(ids.add(std::string(zuvro_sdk::kAckBatchBytes, 'z')));
}

}  // namespace
