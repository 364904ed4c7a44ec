#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "base/task_queue.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/api.h"
#include "sdk2/zuvrosdk/session.h"

using testing_support::clear_ring;
using testing_support::on_loop;
using testing_support::ring_text;
using testing_support::wait_until;
using zuvro_sdk::ICallBack;
using zuvro_sdk::InterfaceLinkD;
using zuvro_sdk::ZuvroAPI;

namespace {

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        clear_ring();
        api_ = zuvro_sdk::create_instance();
        ASSERT_NE(api_, nullptr);
        on_loop([this] { api_->session()->reporter.set_host_for_tests(testing_support::unanswered_report_host()); });
    }
    // The instance stays in the table for the rest of the process; its
    // session is retired, so that nothing it began reaches a later test.
    void TearDown() override {
        if (api_ == nullptr) return;
        flush();
        testing_support::retire_session_on_loop(api_->session());
    }
    // Waits until every task posted so far has run.
    void flush() { api_->set_callback(api_->get_callback()); }

    ZuvroAPI* api_ = nullptr;
};

TEST_F(ApiTest, NewInstanceIsReadyWithItsSession) {
    ASSERT_NE(api_->session(), nullptr);
    EXPECT_EQ(api_->get_callback(), nullptr);
    EXPECT_EQ(on_loop([&] { return api_->session()->callback; }), api_->builtin_callback());
    EXPECT_EQ(on_loop([&] { return api_->session()->queue; }), api_->queue());
    EXPECT_FALSE(api_->is_free());
    EXPECT_EQ(api_->cookie(), nullptr);
    EXPECT_FALSE(api_->is_online());
    EXPECT_EQ(api_->get_status(), 0);
    EXPECT_EQ(api_->get_sdk_version(), 1010200908);
}

TEST_F(ApiTest, SetCallbackInstallsAndNullMeansTheBuiltInObject) {
    ICallBack host;
    api_->set_callback(&host);
    EXPECT_EQ(api_->get_callback(), &host);
    EXPECT_EQ(on_loop([&] { return api_->session()->callback; }), &host);
    api_->set_callback(nullptr);
    EXPECT_EQ(api_->get_callback(), api_->builtin_callback());
    EXPECT_EQ(on_loop([&] { return api_->session()->callback; }), api_->builtin_callback());
}

TEST_F(ApiTest, SetCallbackWaitsBehindAPausedQueue) {
    mynet::TaskQueue* queue = api_->queue();
    std::atomic<bool> paused{false};
    queue->post([&] {
        queue->pause();
        paused = true;
    });
    ASSERT_TRUE(wait_until([&] { return paused.load(); }));
    api_->dbg("_vid", "before");  // queued behind the pause too
    ICallBack host;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        api_->set_callback(&host);
        returned = true;
    });
    // Nothing of the instance runs while it is paused.
    EXPECT_FALSE(wait_until([&] { return returned.load(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(api_->get_callback(), nullptr);
    on_loop([&] { queue->resume(); });
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(api_->get_callback(), &host);
    EXPECT_EQ(on_loop([&] { return api_->session()->app_id; }), "before");
}

TEST_F(ApiTest, SetCallbackOnTheNetworkThreadInstallsAtOnce) {
    ICallBack host;
    ICallBack* seen = on_loop([&] {
        api_->set_callback(&host);
        return api_->session()->callback;
    });
    EXPECT_EQ(seen, &host);
    EXPECT_EQ(api_->get_callback(), &host);
}

TEST_F(ApiTest, InstanceMadeOnTheNetworkThreadDoesNotWait) {
    ZuvroAPI* made = on_loop([] { return zuvro_sdk::create_instance(); });
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, api_);
    EXPECT_NE(made->session(), nullptr);
    made->dbg("_vid", "x");
    made->set_callback(nullptr);
    EXPECT_EQ(on_loop([&] { return made->session()->app_id; }), "x");
}

// An event asks for the process-wide instance while a host thread is making it
// and waits for the network thread: the event gets it, with its session made
// at once, and the host thread's call returns too.
TEST_F(ApiTest, ProcessInstanceAskedInsideAnEventWhileAHostThreadMakesIt) {
    using testing_support::ring_count;
    std::atomic<ZuvroAPI*> from_host{nullptr};
    std::atomic<ZuvroAPI*> from_event{nullptr};
    std::atomic<bool> saw_claim{false};
    // Holds the network thread until the host thread has begun making it.
    api_->queue()->post([&] {
        saw_claim = wait_until([] { return ring_count(" : new ZuvroAPI") == 1; });
        from_event = zuvro_sdk::process_instance();
    });
    std::thread host([&] { from_host = zuvro_sdk::process_instance(); });
    const bool both = wait_until([&] { return from_host.load() != nullptr && from_event.load() != nullptr; });
    if (!both) {
        ADD_FAILURE() << "the event and the host thread wait for each other";
        std::_Exit(1);
    }
    host.join();
    EXPECT_TRUE(saw_claim.load());
    EXPECT_EQ(from_event.load(), from_host.load());
    EXPECT_NE(from_host.load()->session(), nullptr);
    EXPECT_EQ(ring_count(" : new ZuvroAPI"), 1);
    // The session-creating task that was still queued changes nothing.
    ZuvroAPI* process = from_host.load();
    InterfaceLinkD* session = process->session();
    process->set_callback(nullptr);
    EXPECT_EQ(process->session(), session);
    EXPECT_EQ(process->get_callback(), process->builtin_callback());
}

TEST_F(ApiTest, TasksReachTheSessionInOrderWithCopiedArguments) {
    {
        std::string value = "first";
        api_->dbg("_vid", value);
        value.assign(1000, 'z');  // the task holds its own copy
        api_->dbg("fake_lbs_ip", value.substr(0, 3));
    }
    api_->dbg("_vid", "second");
    flush();
    EXPECT_EQ(on_loop([&] { return api_->session()->app_id; }), "second");
    EXPECT_EQ(on_loop([&] { return api_->session()->fake_lbs_ip; }), "zzz");
}

TEST_F(ApiTest, TasksFromSeveralThreadsKeepEachThreadsOrder) {
    // Each thread sets its own key repeatedly; its last value must win.
    const std::vector<std::string> keys = {"_vid", "fake_lbs_ip", "_device_id", "_device_info"};
    std::vector<std::thread> threads;
    for (const std::string& key : keys) {
        threads.emplace_back([&, key] {
            for (int i = 0; i <= 200; ++i) api_->dbg(key, std::to_string(i));
        });
    }
    for (std::thread& t : threads) t.join();
    flush();
    on_loop([&] {
        const InterfaceLinkD& s = *api_->session();
        EXPECT_EQ(s.app_id, "200");
        EXPECT_EQ(s.fake_lbs_ip, "200");
        EXPECT_EQ(s.report_device_id, "200");
        EXPECT_EQ(s.report_device_info, "200");
    });
}

TEST_F(ApiTest, CallerThreadAnswersReadTheSessionAtomics) {
    on_loop([&] {
        api_->session()->set_login_state(2);
        api_->session()->set_line_id("L1");
        api_->session()->last_activity_time = now_ms();  // a live line, not an idle one
    });
    EXPECT_TRUE(api_->is_online());
    EXPECT_EQ(api_->get_status(), 2);
    on_loop([&] {
        api_->session()->set_login_state(0);
        api_->session()->set_line_id("");
    });
    EXPECT_FALSE(api_->is_online());
    EXPECT_EQ(api_->get_status(), 0);
}

TEST_F(ApiTest, NologIsTheConsoleSwitchAndNeverReachesTheSession) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"false", false}, {"true", true}, {"TRUE", false}, {"true", true}, {"", false}};
    for (const auto& [value, off] : cases) {
        api_->dbg("nolog", value);
        EXPECT_EQ(base::log_console_off(), off) << value;
    }
    flush();
    EXPECT_EQ(ring_text().find("user_dbg a=\"nolog\""), std::string::npos);
}

TEST_F(ApiTest, UnimplementedWritesItsLine) {
    api_->unimplemented();
    EXPECT_NE(ring_text().find(" : todo src/sdk2/zuvrosdk/zuvro_api : 341 \n"), std::string::npos) << ring_text();
}

TEST_F(ApiTest, ReleaseSetsTheFreeMarkInOrder) {
    api_->release();
    flush();
    EXPECT_TRUE(api_->is_free());
}

TEST_F(ApiTest, AReleasedInstancesQueuedReportsDoNotPassToItsNextUser) {
    api_->dbg("norpt", "1");
    flush();
    on_loop([&] {
        zuvro_sdk::Reporter2& r = api_->session()->reporter;
        r.begin("login", "first-user", Json::Value())->end(true, "success", Json::Value());
        EXPECT_EQ(r.queued_count(), 1u);
    });
    api_->release();
    flush();
    EXPECT_TRUE(api_->is_free());
    EXPECT_EQ(on_loop([&] { return api_->session()->reporter.queued_count(); }), 0u);
}

TEST_F(ApiTest, EveryPostingOperationTakesOddTextsWithoutHarm) {
    const std::string nul("a\0b", 3);
    const std::string empty;
    for (const std::string& t : {nul, empty}) {
        // No app id: each log-in ends at once (1004) instead of pausing the
        // queue for a discovery that nobody answers.
        api_->login(empty, t, t, 0, t);
        api_->login2(empty, t, t, 1, t, -1, -1);
        api_->logout();
        api_->channel_join(t);
        api_->channel_leave(t);
        api_->channel_query_num(t);
        api_->channel_query_user_isin(t, t);
        api_->channel_set_attr(t, t, t);
        api_->channel_del_attr(t, t);
        api_->channel_clear_attr(t);
        api_->invite(t, t, 1);
        api_->invite2(t, t, t);
        api_->invite_phone(t, t, 1);
        api_->invite_phone2(t, t, t);
        api_->invite_phone3(t, t, t, t);
        api_->invite_dtmf(t, t, t);
        api_->invite_accept(t, t, 1);
        api_->invite_refuse(t, t, 1, t);
        api_->invite_end(t, t, 1);
        api_->send_app_msg(t, t);
        api_->send_instant_msg(t, 1, t, t);
        api_->send_instant_msg2(t, 1, t, t, t);
        api_->send_channel_msg(t, t, t);
        api_->send_channel_msg2(t, t, t);
        api_->send_push_msg(t, 1, t, t);
        api_->send_chat_msg(t, 1, t, t);
        api_->send_dtmf_msg(1, t, t);
        api_->set_background(1);
        api_->setNetworkStatus(0);
        api_->ping();
        api_->set_attr(t, t);
        api_->get_attr(t);
        api_->get_attr_all();
        api_->get_user_attr(t, t);
        api_->get_user_attr_all(t);
        api_->query_user_status(t);
        api_->invoke(t, t, t);
        api_->bc_call(t, t, t);
        api_->dbg(t, t);
    }
    flush();
    EXPECT_EQ(api_->get_status(), 0);
}

}  // namespace
