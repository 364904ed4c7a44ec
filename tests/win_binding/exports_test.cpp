// The binding's exports over the real core, without a network: the table's
// reuse of released instances, and the log lines that reach the process-wide
// wrapper's host on the threads that write them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/wait.h"
#include "zuvro_sdk/zuvro_sdk.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

namespace {

using Millis = std::chrono::milliseconds;
using testing_support::wait_until;

// Returns once the instance's earlier operations (a release) have run.
void settle(zuvro_sdk::IZuvroAPI* core) { core->set_callback(core->get_callback()); }

// At the table's limit, released instances come back through
// createZuvroSDKInstanceWin: one the binding wrapped returns its wrapper
// whatever its cookie says, and one that a host used directly and marked with
// a cookie of its own gets a new wrapper, never the host's pointer.
TEST(WinExportsReuse, OnlyTheBindingsOwnWrappersComeBackAsWrappers) {
    std::vector<zuvro_sdk::IZuvroAPI*> cores;
    for (;;) {
        zuvro_sdk::IZuvroAPI* core = createZuvroSDKInstance();
        if (core == nullptr) break;
        cores.push_back(core);
    }
    ASSERT_FALSE(cores.empty()) << "the table was full before the test";
    ASSERT_EQ(createZuvroSDKInstanceWin("app", 3), nullptr);

    // A host's own instance, marked with its own cookie, then released.
    int host_object = 0;
    zuvro_sdk::IZuvroAPI* marked = cores.back();
    setInstanceCookie(marked, &host_object);
    marked->release();
    settle(marked);
    zuvro_sdk_win::IZuvroAPI* wrapper = createZuvroSDKInstanceWin("app", 3);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(static_cast<void*>(wrapper), static_cast<void*>(&host_object));
    EXPECT_EQ(wrapper->get_callback(), nullptr);
    EXPECT_EQ(wrapper->get_sdk_version(), 1010200908);
    EXPECT_EQ(wrapper->get_status(), 0);
    // The instance now belongs to the wrapper, which the cookie names again.
    EXPECT_EQ(getInstanceCookie(marked), static_cast<void*>(wrapper));
    EXPECT_EQ(createZuvroSDKInstanceWin("app", 3), nullptr);

    // The binding's own wrapper, released, its cookie overwritten meanwhile:
    // the same wrapper comes back, with its host callback.
    zuvro_sdk_win::ICallBack host;
    wrapper->set_callback(&host);
    wrapper->release();
    setInstanceCookie(marked, &host_object);
    settle(marked);
    EXPECT_EQ(createZuvroSDKInstanceWin("other", 5), wrapper);
    EXPECT_EQ(wrapper->get_callback(), &host);
    wrapper->set_callback(nullptr);
}

// An onLog that takes its time on the thread that wrote the line, then touches
// its own object: a use after free under ASan if the host frees it too early.
class SlowLog final : public zuvro_sdk_win::ICallBack {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool>* left = nullptr;  // outlives the object
    int lines = 0;

    void onLog(const char* txt, size_t len) override {
        if (std::string(txt, len).find(" : todo ") == std::string::npos) return;
        entered = true;
        std::this_thread::sleep_for(Millis(300));
        ++lines;
        *left = true;
    }
};

class CountLog final : public zuvro_sdk_win::ICallBack {
public:
    std::atomic<int> todo{0};
    void onLog(const char* txt, size_t len) override {
        if (std::string(txt, len).find(" : todo ") != std::string::npos) ++todo;
    }
};

// The host frees the old object as soon as set_callback returns: the adapter
// stays installed in the core, so the binding itself must wait until no other
// thread is inside the old host's onLog.
TEST(WinExportsLog, SetCallbackReturnsOnlyOnceNoOtherThreadIsInsideTheOldOnLog) {
    zuvro_sdk_win::IZuvroAPI* process = getZuvroSDKInstanceWin("app", 3);
    ASSERT_NE(process, nullptr);
    process->dbg("nolog", 5, "true", 4);
    std::atomic<bool> left{false};
    auto old = std::make_unique<SlowLog>();
    old->left = &left;
    process->set_callback(old.get());
    std::thread writer([process] { process->unimplemented(); });  // a log line of a host thread
    ASSERT_TRUE(wait_until([&] { return old->entered.load(); }));
    CountLog next;
    process->set_callback(&next);
    EXPECT_TRUE(left.load());
    EXPECT_EQ(old->lines, 1);
    old.reset();
    writer.join();
    // Lines written from now on go to the new object.
    process->unimplemented();
    EXPECT_EQ(next.todo.load(), 1);
    process->set_callback(nullptr);
}

// Swaps the host from inside its own onLog, on a host thread: the call must
// not wait for itself.
class SwapSelf final : public zuvro_sdk_win::ICallBack {
public:
    zuvro_sdk_win::IZuvroAPI* process = nullptr;
    zuvro_sdk_win::ICallBack* replacement = nullptr;
    std::atomic<int> swaps{0};
    void onLog(const char* txt, size_t len) override {
        if (std::string(txt, len).find(" : todo ") == std::string::npos) return;
        process->set_callback(replacement);
        ++swaps;
    }
};

TEST(WinExportsLog, SetCallbackFromInsideOnLogDoesNotWaitForItself) {
    zuvro_sdk_win::IZuvroAPI* process = getZuvroSDKInstanceWin("app", 3);
    ASSERT_NE(process, nullptr);
    process->dbg("nolog", 5, "true", 4);
    CountLog sink;
    SwapSelf swapper;
    swapper.process = process;
    swapper.replacement = &sink;
    process->set_callback(&swapper);
    std::atomic<bool> returned{false};
    std::thread host([&] {
        process->unimplemented();
        returned = true;
    });
    const bool done = wait_until([&] { return returned.load(); }, Millis(5000));
    EXPECT_TRUE(done) << "set_callback inside onLog waited for itself";
    if (!done) std::_Exit(1);  // the thread never comes back
    host.join();
    EXPECT_EQ(swapper.swaps.load(), 1);
    EXPECT_EQ(process->get_callback(), &sink);
    process->unimplemented();
    EXPECT_EQ(sink.todo.load(), 1);
    process->set_callback(nullptr);
}

}  // namespace
