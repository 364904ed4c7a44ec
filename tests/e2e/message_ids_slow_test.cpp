// The message ids a session keeps are bounded whatever a server sends: a
// million distinct ids by id hold no more than the bounds of the id cache and
// of the list awaiting acknowledgement, and that memory goes once the cache
// time has passed and the list is acknowledged. Slow: a million notices, and a
// fetch left to time out.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/resident.h"
#include "common/sanitized.h"
#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

namespace {

using e2e::HostTest;
using e2e::Millis;
using standin::make_envelope;
using testing_support::test_ip;

constexpr size_t kMiB = 1024 * 1024;
constexpr int kNotices = 1000000;
constexpr int kPerWrite = 50000;
// What one session's ids may hold at most: the cache's 100,000 arrivals and
// the list's 100,000 ids, each within 4 MiB of id text, with the containers'
// own overhead.
constexpr size_t kBoundBytes = 40 * kMiB;

zuvro_sdk::ICallBack& quiet_log() {
    static auto* quiet = new zuvro_sdk::ICallBack();
    return *quiet;
}

// Bytes the process has from malloc now, and its resident size once what is
// free has gone back to the system.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
size_t resident() {
    malloc_trim(0);
    return testing_support::resident_bytes();
}

template <typename Pred>
bool within(Millis deadline, Pred pred) {
    const e2e::Clock::time_point end = e2e::Clock::now() + deadline;
    while (!pred()) {
        if (e2e::Clock::now() >= end) return false;
        std::this_thread::sleep_for(Millis(20));
    }
    return true;
}

class MessageIdsSlow : public HostTest, public ::testing::WithParamInterface<int> {};

// Ids of 40 bytes: the count bound and the byte bound are both nearly reached,
// and every id lives on the heap. The type raises no event, so the host keeps
// nothing of its own.
TEST_P(MessageIdsSlow, AMillionDistinctIdsHoldNoMoreThanTheBound) {
    if (testing_support::kSanitized) GTEST_SKIP() << "heap figures mean nothing under a sanitizer";
    const int msg_set = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(test_ip(205, 1 + msg_set)));
    Json::Value config(Json::objectValue);
    config["config_msg_set"] = msg_set;
    config["config_msgid_cache_time"] = 3000;
    standin_.set_login_config(config);
    const int id = login_online();
    ASSERT_NE(id, 0);
    ASSERT_TRUE(standin_.wait_for([](const standin::Record& r) { return !r.message_acks.empty(); }, Millis(3000)));
    // The fetch by id gets no answer until it times out: the list fills to its
    // bound meanwhile, the worst it can be.
    if (msg_set == 1) standin_.push_call_reply("user_getmsg2", standin::CallReply::silent());
    getZuvroSDKInstance()->set_callback(&quiet_log());
    settle();
    const size_t heap_before = heap_in_use();
    const size_t rss_before = resident();

    const e2e::Clock::time_point started = e2e::Clock::now();
    char msgid[64];
    for (int first = 0; first < kNotices; first += kPerWrite) {
        std::string bytes;
        for (int i = first; i < first + kPerWrite; ++i) {
            std::snprintf(msgid, sizeof msgid, "msgid-%034d", i);
            bytes += standin::frame_text(
                standin::make_notify_by_msgid(std::string("msg-v3 ") + msgid + " bob 0 0 none 0 x"), 0x80, false);
        }
        ASSERT_TRUE(standin_.send_raw(id, bytes));
    }
    // The last one raises an event: everything before it has been handled.
    ASSERT_TRUE(standin_.send_text(id, standin::make_notify_by_msgid(make_envelope("bob", "appmsg", "end", "end"))));
    ASSERT_TRUE(events_.wait_for_event("onMessageAppReceived", Millis(60000)));
    const auto took = std::chrono::duration_cast<Millis>(e2e::Clock::now() - started).count();
    settle();
    const size_t heap_full = heap_in_use();
    const size_t rss_full = resident();

    // Once the cache time has passed the cache is empty again; by id, the late
    // fetch times out and the list, 100,000 ids at its bound, is acknowledged
    // batch by batch. (The stand-in keeps every request it received, so by id
    // the heap cannot come all the way back: the acknowledgements are counted
    // instead.)
    size_t acknowledged = 0;
    const bool returned = within(Millis(30000), [&] {
        if (msg_set == 0) return heap_in_use() < heap_before + 4 * kMiB;
        acknowledged = 0;
        for (const standin::MessageAck& a : standin_.message_acks()) acknowledged += a.clear_msgs.size();
        return acknowledged >= 100000;
    });
    if (msg_set == 1) std::this_thread::sleep_for(Millis(3500));  // past the cache time, for the figures
    const size_t heap_after = heap_in_use();
    const size_t rss_after = resident();
    getZuvroSDKInstance()->set_callback(&logs_);

    std::printf("config_msg_set %d: %d notices in %lld ms; heap %.1f -> %.1f -> %.1f MB, RSS %.1f -> %.1f -> %.1f MB\n",
                msg_set, kNotices, static_cast<long long>(took), heap_before / 1048576.0, heap_full / 1048576.0,
                heap_after / 1048576.0, rss_before / 1048576.0, rss_full / 1048576.0, rss_after / 1048576.0);
    EXPECT_LT(heap_full, heap_before + kBoundBytes);
    EXPECT_LT(rss_full, rss_before + kBoundBytes + 16 * kMiB);  // the line's buffers and the allocator's slack
    EXPECT_TRUE(returned) << (heap_after - heap_before) / 1048576.0 << " MB still held, " << acknowledged
                          << " ids acknowledged";
    EXPECT_EQ(events_.count("onMessageAppReceived"), 1u);
}

INSTANTIATE_TEST_SUITE_P(ByFetchKind, MessageIdsSlow, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param == 0 ? std::string("InOrder") : std::string("ById");
                         });

}  // namespace
