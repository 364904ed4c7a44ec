// A log-out call that can no longer be answered ends when the session logs out
// another way: the host hears onLogout once, and its next operation runs at
// once instead of after the call's 10 s time-out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/test_net.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Clock;
using e2e::Event;
using e2e::HostTest;
using e2e::Millis;

class LogoutQueue : public HostTest {
protected:
    // Logs in again right after onLogout and checks that the log-in starts
    // within 100 ms (status 1 or later), then that it succeeds.
    void expect_next_login_at_once(const Event& logout) {
        standin_.set_login_reply(standin::LoginReply());
        standin_.set_relogin_reply(standin::ReloginReply());
        login();
        while (api_->get_status() == 0 && Clock::now() - logout.at < Millis(2000))
            std::this_thread::sleep_for(Millis(1));
        const auto waited = std::chrono::duration_cast<Millis>(Clock::now() - logout.at).count();
        EXPECT_LT(waited, 100) << "the log-in started " << waited << " ms after onLogout";
        expect_event("onLoginSuccess", Millis(5000), 2);
        settle();
        EXPECT_EQ(events_.count("onLogout"), 1u);
        expect_status_agrees();
    }
};

TEST_F(LogoutQueue, ARefusedReloginEndsTheQueuedLogoutCall) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(66, 1)));
    const int id = login_online();
    ASSERT_NE(id, 0);
    standin::ReloginReply kick = standin::ReloginReply::of_text("line_login_res kick");
    kick.delay_ms = 200;
    standin_.set_relogin_reply(kick);
    ASSERT_TRUE(standin_.drop(id));
    expect_event("onReconnecting");
    // Queued: the new line is not logged in yet.
    api_->logout();
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 103);
    EXPECT_EQ(logout.status, 0);
    EXPECT_FALSE(logout.online);
    ASSERT_NO_FATAL_FAILURE(expect_next_login_at_once(logout));
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"onLoginSuccess", "onReconnecting", "onLogout", "onLoginSuccess"}));
    // The call was never sent.
    EXPECT_TRUE(connections_with("call user_logout").empty());
}

TEST_F(LogoutQueue, AKickInsteadOfTheLogoutAnswerEndsTheCallInFlight) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(66, 2)));
    standin_.set_call_reply("user_logout", standin::CallReply::silent());
    const int id = login_online();
    ASSERT_NE(id, 0);
    api_->logout();
    ASSERT_TRUE(standin_.wait_for_text("call user_logout "));
    ASSERT_TRUE(standin_.send_text(id, "notify kick"));
    const Event logout = expect_event("onLogout");
    EXPECT_EQ(logout.int_arg(0), 103);
    EXPECT_EQ(logout.status, 0);
    ASSERT_NO_FATAL_FAILURE(expect_next_login_at_once(logout));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"onLoginSuccess", "onLogout", "onLoginSuccess"}));
}

}  // namespace
