// The exports and the API object as a host sees them: through the public
// header and the shared library only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/own_process.h"
#include "zuvro_sdk/zuvro_sdk.h"

using zuvro_sdk::ICallBack;
using zuvro_sdk::IZuvroAPI;

namespace {

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Keeps every log line it receives, from any thread.
class LogSink : public ICallBack {
public:
    void onLog(std::string txt) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::move(txt));
    }
    int count(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(Exports, ProcessWideInstanceIsMadeOnceAndIsNotInTheTable) {
    if (testing_support::ran_in_own_process()) return;  // watches the first creation

    testing::internal::CaptureStdout();
    // First calls from several threads at once still make one instance.
    std::vector<IZuvroAPI*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = getZuvroSDKInstance(); });
    for (std::thread& t : threads) t.join();
    IZuvroAPI* first = getZuvroSDKInstance();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(first, nullptr);
    for (IZuvroAPI* api : seen) EXPECT_EQ(api, first);
    EXPECT_EQ(count_of(out, " : new ZuvroAPI\n"), 1) << out;

    IZuvroAPI* created = createZuvroSDKInstance();
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created, first);
}

TEST(Exports, TableOf500WithReleaseAndReuse) {
    if (testing_support::ran_in_own_process()) return;  // fills the table

    IZuvroAPI* process = getZuvroSDKInstance();
    process->dbg("nolog", "true");
    std::vector<IZuvroAPI*> all;
    for (int i = 0; i < 500; ++i) {
        IZuvroAPI* api = createZuvroSDKInstance();
        ASSERT_NE(api, nullptr) << i;
        all.push_back(api);
    }
    EXPECT_EQ(std::set<IZuvroAPI*>(all.begin(), all.end()).size(), 500u);
    EXPECT_EQ(std::set<IZuvroAPI*>(all.begin(), all.end()).count(process), 0u);
    EXPECT_EQ(createZuvroSDKInstance(), nullptr);

    // Marking the process-wide instance frees no slot.
    process->release();
    process->set_callback(nullptr);
    EXPECT_EQ(createZuvroSDKInstance(), nullptr);

    ICallBack kept;
    int cookie = 0;
    all[7]->set_callback(&kept);
    setInstanceCookie(all[7], &cookie);
    all[7]->release();
    all[3]->release();
    // set_callback returns once the release tasks before it have run.
    all[7]->set_callback(&kept);
    all[3]->set_callback(nullptr);

    IZuvroAPI* again = createZuvroSDKInstance();
    EXPECT_EQ(again, all[3]);  // the lowest released slot first
    IZuvroAPI* next = createZuvroSDKInstance();
    ASSERT_EQ(next, all[7]);
    // Handed out unchanged.
    EXPECT_EQ(next->get_callback(), &kept);
    EXPECT_EQ(getInstanceCookie(next), &cookie);
    EXPECT_EQ(createZuvroSDKInstance(), nullptr);
}

// Two threads creating at once share the 500 slots: each instance is handed
// out once, the 501st call gets null, and released instances go out again
// lowest slot first, each to one caller only.
TEST(Exports, TwoCreatingThreadsShareTheLimitAndTheReleasedSlots) {
    if (testing_support::ran_in_own_process()) return;  // fills the table

    IZuvroAPI* process = getZuvroSDKInstance();
    process->dbg("nolog", "true");
    std::vector<IZuvroAPI*> mine[2];
    auto create_until_full = [&mine](int t) {
        for (IZuvroAPI* api = createZuvroSDKInstance(); api != nullptr; api = createZuvroSDKInstance())
            mine[t].push_back(api);
    };
    std::thread a(create_until_full, 0);
    std::thread b(create_until_full, 1);
    a.join();
    b.join();
    std::vector<IZuvroAPI*> all(mine[0]);
    all.insert(all.end(), mine[1].begin(), mine[1].end());
    ASSERT_EQ(all.size(), 500u);
    const std::set<IZuvroAPI*> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 500u);
    EXPECT_EQ(distinct.count(process), 0u);
    EXPECT_EQ(createZuvroSDKInstance(), nullptr);

    // Release six, each behind the set_callback that waits for its task.
    std::set<IZuvroAPI*> released;
    for (size_t i : {5u, 77u, 78u, 250u, 498u, 499u}) {
        all[i]->release();
        all[i]->set_callback(nullptr);
        released.insert(all[i]);
    }
    std::vector<IZuvroAPI*> again[2];
    auto take = [&again](int t) {
        for (int k = 0; k < 5; ++k) {
            IZuvroAPI* api = createZuvroSDKInstance();
            if (api != nullptr) again[t].push_back(api);
        }
    };
    std::thread c(take, 0);
    std::thread d(take, 1);
    c.join();
    d.join();
    std::vector<IZuvroAPI*> taken(again[0]);
    taken.insert(taken.end(), again[1].begin(), again[1].end());
    EXPECT_EQ(taken.size(), released.size());
    EXPECT_EQ(std::set<IZuvroAPI*>(taken.begin(), taken.end()), released);
    // One thread alone takes the lowest released slot first. Each thread got
    // its slots in ascending order.
    const std::vector<IZuvroAPI*>& longer = mine[0].size() >= mine[1].size() ? mine[0] : mine[1];
    ASSERT_GE(longer.size(), 250u);
    for (IZuvroAPI* api : {longer[200], longer[3]}) {
        api->release();
        api->set_callback(nullptr);
    }
    EXPECT_EQ(createZuvroSDKInstance(), longer[3]);
    EXPECT_EQ(createZuvroSDKInstance(), longer[200]);
    EXPECT_EQ(createZuvroSDKInstance(), nullptr);
}

TEST(Exports, CookieIsTheHostsAndBadPointersAreHarmless) {
    IZuvroAPI* api = createZuvroSDKInstance();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(getInstanceCookie(api), nullptr);
    int a = 0;
    int b = 0;
    setInstanceCookie(api, &a);
    EXPECT_EQ(getInstanceCookie(api), &a);
    setInstanceCookie(api, &b);
    EXPECT_EQ(getInstanceCookie(api), &b);
    setInstanceCookie(api, nullptr);
    EXPECT_EQ(getInstanceCookie(api), nullptr);

    IZuvroAPI* process = getZuvroSDKInstance();
    setInstanceCookie(process, &a);
    EXPECT_EQ(getInstanceCookie(process), &a);

    EXPECT_EQ(getInstanceCookie(nullptr), nullptr);
    setInstanceCookie(nullptr, &a);
    long not_an_instance[8] = {};
    auto* foreign = reinterpret_cast<IZuvroAPI*>(not_an_instance);
    EXPECT_EQ(getInstanceCookie(foreign), nullptr);
    setInstanceCookie(foreign, &a);
    for (long word : not_an_instance) EXPECT_EQ(word, 0);
}

TEST(Exports, CallerThreadAnswers) {
    // Log lines reach the console only until the process-wide instance exists.
    if (testing_support::ran_in_own_process()) return;

    IZuvroAPI* api = createZuvroSDKInstance();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->get_callback(), nullptr);
    EXPECT_FALSE(api->is_online());
    EXPECT_EQ(api->get_status(), 0);
    EXPECT_EQ(api->get_sdk_version(), 1010200908);

    // "nolog" takes effect before dbg returns.
    api->dbg("nolog", "true");
    testing::internal::CaptureStdout();
    api->unimplemented();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("todo"), std::string::npos) << out;
    api->dbg("nolog", "false");
    testing::internal::CaptureStdout();
    api->unimplemented();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" : todo src/sdk2/zuvrosdk/zuvro_api : 341 \n"), std::string::npos) << out;

    ICallBack host;
    api->set_callback(nullptr);
    ICallBack* builtin = api->get_callback();
    EXPECT_NE(builtin, nullptr);
    api->set_callback(&host);
    EXPECT_EQ(api->get_callback(), &host);
    api->set_callback(nullptr);
    EXPECT_EQ(api->get_callback(), builtin);
}

TEST(Exports, LogLinesGoOnlyToTheProcessWideInstancesCallback) {
    IZuvroAPI* api = createZuvroSDKInstance();
    LogSink own;
    api->set_callback(&own);
    IZuvroAPI* process = getZuvroSDKInstance();
    LogSink sink;
    process->set_callback(&sink);

    // A line of the caller's thread, and one of the network thread.
    api->unimplemented();
    api->dbg("log_probe", "1");
    api->set_callback(&own);
    EXPECT_EQ(sink.count(" : todo src/sdk2/zuvrosdk/zuvro_api : 341 "), 1);
    EXPECT_EQ(sink.count("user_dbg a=\"log_probe\" b=\"1\""), 1);
    EXPECT_EQ(own.count("todo"), 0);
    EXPECT_EQ(own.count("log_probe"), 0);

    // With the built-in object installed, lines go nowhere, not even the console.
    process->set_callback(nullptr);
    testing::internal::CaptureStdout();
    api->unimplemented();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("todo"), std::string::npos) << out;
    EXPECT_EQ(sink.count("todo"), 1);
}

// An onLog that takes its time on the thread that wrote the line, and touches
// its own object when it is done.
class SlowLog final : public ICallBack {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    int lines = 0;

    void onLog(std::string txt) override {
        if (txt.find(" : todo ") == std::string::npos) return;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++lines;
        left = true;
    }
};

// The host frees the old object as soon as set_callback returns: no other
// thread may still be inside its onLog then (a use after free under ASan).
TEST(Exports, SetCallbackReturnsOnlyOnceNoOtherThreadIsInsideTheOldOnLog) {
    IZuvroAPI* process = getZuvroSDKInstance();
    IZuvroAPI* api = createZuvroSDKInstance();
    ASSERT_NE(api, nullptr);
    auto old = std::make_unique<SlowLog>();
    process->set_callback(old.get());
    std::thread writer([api] { api->unimplemented(); });  // a log line of a host thread
    ASSERT_TRUE(wait_for([&] { return old->entered.load(); }));
    LogSink next;
    process->set_callback(&next);
    EXPECT_TRUE(old->left.load());
    EXPECT_EQ(old->lines, 1);
    old.reset();
    writer.join();
    // Lines written from now on go to the new object.
    api->unimplemented();
    EXPECT_EQ(next.count(" : todo "), 1);
    process->set_callback(nullptr);
}

// Swaps the process-wide instance's own callback from inside its onLog, on a
// host thread and on the network thread: the call must not wait for itself.
class SwapSelfInsideOnLog : public ICallBack {
public:
    ICallBack* replacement = nullptr;
    std::atomic<int> swaps{0};

    void onLog(std::string txt) override {
        if (txt.find(" : todo ") == std::string::npos && txt.find("user_dbg a=\"swap_self\"") == std::string::npos)
            return;
        getZuvroSDKInstance()->set_callback(replacement);
        ++swaps;
    }
};

TEST(Exports, SetCallbackFromInsideOnLogDoesNotWaitForItself) {
    IZuvroAPI* process = getZuvroSDKInstance();
    IZuvroAPI* api = createZuvroSDKInstance();
    ASSERT_NE(api, nullptr);
    LogSink sink;
    SwapSelfInsideOnLog swapper;
    swapper.replacement = &sink;

    process->set_callback(&swapper);
    std::atomic<bool> returned{false};
    std::thread host([&] {
        api->unimplemented();  // onLog on this host thread
        returned = true;
    });
    const bool host_done = wait_for([&] { return returned.load(); });
    if (!host_done) {
        ADD_FAILURE() << "set_callback inside onLog on a host thread waits for itself";
        std::_Exit(1);
    }
    host.join();
    EXPECT_EQ(swapper.swaps.load(), 1);
    EXPECT_EQ(process->get_callback(), &sink);

    process->set_callback(&swapper);
    api->dbg("swap_self", "");  // onLog on the network thread
    if (!wait_for([&] { return swapper.swaps.load() == 2; })) {
        ADD_FAILURE() << "set_callback inside onLog on the network thread waits for itself";
        std::_Exit(1);
    }
    api->set_callback(nullptr);  // the network thread still serves the queues
    EXPECT_EQ(process->get_callback(), &sink);
    process->set_callback(nullptr);
}

// Swaps the callback of another instance from inside an event (onLog raised on
// the network thread), which must not wait for the network thread.
class SwapInsideEvent : public ICallBack {
public:
    IZuvroAPI* target = nullptr;
    ICallBack* replacement = nullptr;
    std::atomic<bool> swapped{false};
    std::atomic<ICallBack*> seen{nullptr};

    void onLog(std::string txt) override {
        if (txt.find("user_dbg a=\"swap_now\"") == std::string::npos || swapped) return;
        target->set_callback(replacement);
        seen = target->get_callback();
        swapped = true;
    }
};

TEST(Exports, SetCallbackFromInsideAnEvent) {
    IZuvroAPI* trigger = createZuvroSDKInstance();
    IZuvroAPI* target = createZuvroSDKInstance();
    ICallBack replacement;
    SwapInsideEvent swapper;
    swapper.target = target;
    swapper.replacement = &replacement;
    getZuvroSDKInstance()->set_callback(&swapper);

    trigger->dbg("swap_now", "");
    ASSERT_TRUE(wait_for([&] { return swapper.swapped.load(); }));
    EXPECT_EQ(swapper.seen.load(), &replacement);
    EXPECT_EQ(target->get_callback(), &replacement);
    // The network thread goes on serving other instances afterwards.
    target->set_callback(nullptr);
    trigger->set_callback(nullptr);
    getZuvroSDKInstance()->set_callback(nullptr);
}

TEST(Exports, ManyHostThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&made, i] {
            IZuvroAPI* api = createZuvroSDKInstance();
            if (api == nullptr) return;
            ICallBack cb;
            for (int k = 0; k < 50; ++k) api->dbg("_vid", std::to_string(i * 100 + k));
            api->set_callback(&cb);
            setInstanceCookie(api, &made);
            (void)api->is_online();
            (void)getZuvroSDKInstance();
            api->set_callback(nullptr);
            ++made;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(made.load(), 8);
}

// The shared library exports exactly its six functions: the four of the core
// and the two of the binding.
TEST(Exports, SharedLibraryExportsOnlyItsSixFunctions) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&createZuvroSDKInstance), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    const std::string command = std::string("nm -D --defined-only '") + info.dli_fname + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    const int status = pclose(pipe);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(names, (std::set<std::string>{"createZuvroSDKInstance", "getZuvroSDKInstance", "getInstanceCookie",
                                            "setInstanceCookie", "createZuvroSDKInstanceWin",
                                            "getZuvroSDKInstanceWin"}))
        << info.dli_fname;
}

}  // namespace
