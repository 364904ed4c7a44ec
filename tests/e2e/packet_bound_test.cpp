// One small received packet may not freeze the network thread: a packet of
// nested compressed runs of empty packets stays inside the decoding limits of
// bytes and depth, but would cut into millions of texts. It ends at the bound
// of texts per packet; the host, and every other instance, stays responsive.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Clock;
using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;
using e2e::Recorder;

constexpr uint8_t kPlain = 0x80;
constexpr uint8_t kNestedZlib = 0x83;  // client bit, compressed, a nested run

// About a hundred bytes: 16 compressed runs, each inflating to just under 1 MiB of
// empty 4-byte packets (nearly 4 million texts in all, 16 MB inflated).
std::string empty_packet_bomb() {
    const std::string empty = standin::frame_packet(kPlain, "");
    std::string run;
    for (int i = 0; i < 255000; ++i) run += empty;
    const std::string inner = standin::frame_packet(kNestedZlib, standin::zlib_deflate(run));
    std::string inners;
    for (int i = 0; i < 16; ++i) inners += inner;
    return standin::frame_packet(kNestedZlib, standin::zlib_deflate(inners));
}

// The peak resident size of this process so far, in KiB.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

TEST_F(HostTest, APacketOfMillionsOfEmptyTextsEndsAtTheBound) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(67, 1)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    const std::string bomb = empty_packet_bomb();
    EXPECT_LT(bomb.size(), 200u);
    std::fprintf(stderr, "packet of %zu bytes\n", bomb.size());

    // A second instance, logging in while the first one's line reads the packet.
    // Kept reachable for the rest of the process: the library may still hold it.
    static Recorder* const kept = new Recorder();
    Recorder& other_events = *kept;
    zuvro_sdk::IZuvroAPI* other = createZuvroSDKInstance();
    ASSERT_NE(other, nullptr);
    other->set_callback(&other_events);
    other->dbg("lbss", addr_);

    const long peak_before = peak_rss_kib();
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(standin_.send_raw(id, bomb));
    other->login2(standin::kDefaultAppId, "bob", "tok-bob", 0, "dev-2", 30, 3);
    ASSERT_TRUE(other_events.wait_for_event("onLoginSuccess", Millis(5000)));
    const auto took = std::chrono::duration_cast<Millis>(other_events.events_named("onLoginSuccess")[0].at - sent);
    std::fprintf(stderr, "the other instance logged in %lld ms after the packet\n", static_cast<long long>(took.count()));
    EXPECT_LT(took.count(), 1000);

    // The line is still read: a notice after the packet logs out.
    ASSERT_TRUE(standin_.send_text(id, "notify outofsync"));
    EXPECT_EQ(expect_event("onLogout").int_arg(0), 102);
    const long peak_after = peak_rss_kib();
    EXPECT_LT(peak_after - peak_before, 48 * 1024) << "peak grew from " << peak_before << " to " << peak_after << " KiB";

    // The bound was noted once, and the texts before it went on as usual.
    size_t noted = 0;
    size_t handed_on = 0;
    for (const std::string& l : logs_.log_lines()) {
        noted += l.find("decode packet error texts=10000") != std::string::npos;
        handed_on += l.find("error : unknown msg : ") != std::string::npos;
    }
    EXPECT_EQ(noted, 1u);
    EXPECT_EQ(handed_on, 10000u);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginSuccess", "onLogout"}));

    other->logout();
    EXPECT_TRUE(other_events.wait_for_event("onLogout", Millis(5000)));
    other->set_callback(nullptr);
}

}  // namespace
