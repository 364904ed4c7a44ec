// The exports called from inside events while another host thread creates
// instances: making an instance waits for the network thread, so nothing that
// an event on that thread needs may be held meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/own_process.h"
#include "common/test_net.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::HostTest;
using e2e::Millis;
using e2e::Recorder;

// Calls both creating exports from inside the log-in and log-out events.
class ExportsInEvents : public Recorder {
public:
    std::atomic<int> calls{0};

    void onLoginSuccess(uint32_t uid, int reserved) override {
        call_exports();
        Recorder::onLoginSuccess(uid, reserved);
    }
    void onLogout(int ecode) override {
        call_exports();
        Recorder::onLogout(ecode);
    }

private:
    void call_exports() {
        (void)getZuvroSDKInstance();
        (void)createZuvroSDKInstance();
        ++calls;
    }
};

// A frozen network thread never comes back: report it and end the process
// rather than hang in the tear-down.
void fail_frozen(const char* what, int cycle) {
    ADD_FAILURE() << what << " did not arrive in cycle " << cycle << ": the network thread is frozen";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

TEST_F(HostTest, ExportsInsideEventsWhileAnotherThreadCreatesInstances) {
    if (testing_support::ran_in_own_process()) return;  // fills the table

    ASSERT_NO_FATAL_FAILURE(start(test_ip(63, 1)));
    static ExportsInEvents& callback = *new ExportsInEvents();  // the library may hold it to the end
    callback.watch(api_);
    api_->set_callback(&callback);

    // Creates instances one after another, paced so that creations overlap
    // many log-ins and log-outs, until the table is full.
    std::atomic<bool> stop{false};
    std::atomic<int> created{0};
    std::atomic<bool> full{false};
    std::thread creator([&] {
        while (!stop.load()) {
            if (createZuvroSDKInstance() == nullptr) {
                full = true;
                return;
            }
            ++created;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    int cycles = 0;
    while (cycles < 5 || (!full.load() && cycles < 200)) {
        ++cycles;
        login();
        if (!callback.wait_for_event("onLoginSuccess", Millis(5000), cycles)) fail_frozen("onLoginSuccess", cycles);
        api_->logout();
        if (!callback.wait_for_event("onLogout", Millis(5000), cycles)) fail_frozen("onLogout", cycles);
    }
    stop = true;
    creator.join();
    EXPECT_EQ(callback.calls.load(), 2 * cycles);
    EXPECT_GT(created.load(), 0);
}

}  // namespace
