// A channel call that the service never answers fails after the default call
// time-out of 10000 ms, counted from its queuing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Credentials;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;

TEST_F(HostTest, AnUnansweredJoinTimesOutAfterTenSecondsWith300Then1002) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(69, 1)));
    Credentials c;
    c.account = "alice";
    login_online(c);
    standin_.set_call_reply("channel_join", standin::CallReply::silent());
    const auto asked = std::chrono::steady_clock::now();
    api_->channel_join("room");
    // The wait of 15000 ms reaches past the upper bound of 12000, so a failure that comes late,
    // say after 13000 ms, fails the bound with its measured time and does not show up as a missing
    // event.
    const Event failed = expect_event("onChannelJoinFailed", Millis(15000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(failed.at - asked).count();
    EXPECT_GE(waited, 9900);
    EXPECT_LE(waited, 12000);
    EXPECT_EQ(failed.args, (std::vector<std::string>{"room", "300"}));
    EXPECT_EQ(expect_event("onError").args, (std::vector<std::string>{"channel_join", "1002", "time out"}));
    const std::vector<std::string> names = event_names();
    // The full list of names fixes the order, the join's own failure before onError, and shows
    // that the time-out raised nothing else, such as a logout.
    EXPECT_EQ(names, (std::vector<std::string>{"onLoginSuccess", "onChannelJoinFailed", "onError"}));
}

}  // namespace
