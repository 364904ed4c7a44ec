// The binding as a host sees it: the two exports of the shared library and
// the (pointer, length) interface, against the stand-in where a line is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/own_process.h"
#include "common/test_net.h"
#include "standin/service.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

using testing_support::test_ip;

namespace {

using Millis = std::chrono::milliseconds;
using Call = std::vector<std::string>;

// Records the events these tests wait for, from any thread; every text is
// taken from its (pointer, length) pair.
class WinHost : public zuvro_sdk_win::ICallBack {
public:
    void onLoginSuccess(uint32_t uid, int reserved) override {
        add({"onLoginSuccess", std::to_string(uid), std::to_string(reserved)});
    }
    void onLoginFailed(int ecode) override { add({"onLoginFailed", std::to_string(ecode)}); }
    void onLogout(int ecode) override { add({"onLogout", std::to_string(ecode)}); }
    void onError(const char* name, size_t name_len, int ecode, const char* desc, size_t desc_len) override {
        add({"onError", take(name, name_len), std::to_string(ecode), take(desc, desc_len)});
    }
    void onLog(const char* txt, size_t txt_len) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (txt == nullptr) ++null_texts_;
        log_.push_back(take(txt, txt_len));
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    bool wait_for(const std::string& name, Millis timeout = Millis(5000)) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            for (const Call& c : calls_) {
                if (c[0] == name) return true;
            }
            return false;
        });
    }
    Call first(const std::string& name) const {
        for (const Call& c : calls()) {
            if (c[0] == name) return c;
        }
        return {};
    }
    int log_lines_with(const std::string& part) const {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& line : log_) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    int null_texts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return null_texts_;
    }

private:
    std::string take(const char* p, size_t n) {
        if (p == nullptr) {
            ++null_texts_;
            return std::string();
        }
        return std::string(p, n);
    }
    void add(Call c) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back(std::move(c));
        }
        changed_.notify_all();
    }
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::vector<std::string> log_;
    int null_texts_ = 0;
};

// Host objects stay alive for the rest of the process: the library may still
// hold them while the process winds down.
WinHost& new_host() {
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<WinHost>>();
    std::lock_guard<std::mutex> guard(lock);
    kept->push_back(std::make_unique<WinHost>());
    return *kept->back();
}

void dbg(zuvro_sdk_win::IZuvroAPI* api, const std::string& a, const std::string& b) {
    api->dbg(a.data(), a.size(), b.data(), b.size());
}

// Logs in with an empty vid, so that the app id the exports applied is the one used.
void login_without_vid(zuvro_sdk_win::IZuvroAPI* api, const std::string& account) {
    const std::string token = "tok-win-1";
    const std::string device = "dev-win";
    api->login2(nullptr, 0, account.data(), account.size(), token.data(), token.size(), 0, device.data(),
                device.size(), 30, 3);
}

// The app ids of the log-ins the stand-in accepted. (A connect step may open a
// second connection that it closes at once: it carries no log-in.)
std::set<std::string> logged_in_vids(const standin::Service& standin) {
    std::set<std::string> vids;
    for (const standin::ConnectionRecord& c : standin.connections()) {
        if (c.logged_in) vids.insert(c.vid);
    }
    return vids;
}

// Logs out and waits until it has ended, so that the process ends at rest.
void log_out(zuvro_sdk_win::IZuvroAPI* api, WinHost& host) {
    api->logout();
    EXPECT_TRUE(host.wait_for("onLogout"));
}

TEST(WinExports, SingletonIsMadeOnceUnderConcurrentFirstCalls) {
    if (testing_support::ran_in_own_process()) return;  // watches the first calls

    standin::Service standin;
    standin::Options options;
    options.addr = test_ip(74, 1);
    options.app_ids = {"vid-one", "vid-two"};
    ASSERT_TRUE(standin.start(options)) << standin.last_error();

    const std::string vids[] = {"vid-one", "vid-two"};
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    zuvro_sdk_win::IZuvroAPI* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ++waiting;
            while (!go.load()) std::this_thread::yield();
            seen[i] = getZuvroSDKInstanceWin(vids[i].data(), vids[i].size());
        });
    }
    while (waiting.load() < 2) std::this_thread::yield();
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    zuvro_sdk_win::IZuvroAPI* api = seen[0];
    EXPECT_EQ(getZuvroSDKInstanceWin("vid-later", 9), api);
    EXPECT_EQ(getZuvroSDKInstanceWin(nullptr, 0), api);
    EXPECT_NE(createZuvroSDKInstanceWin("vid-one", 7), api);

    // The process-wide instance: its host receives the log lines.
    WinHost& host = new_host();
    EXPECT_EQ(api->get_callback(), nullptr);
    api->set_callback(&host);
    EXPECT_EQ(api->get_callback(), &host);
    dbg(api, "lbss", options.addr);
    login_without_vid(api, "win-alice");
    ASSERT_TRUE(host.wait_for("onLoginSuccess"));
    EXPECT_EQ(api->get_status(), 2);
    EXPECT_TRUE(api->is_online());
    EXPECT_EQ(host.log_lines_with("user_dbg a=\"lbss\" b=\"" + test_ip(74, 1) + "\""), 1);
    EXPECT_EQ(host.null_texts(), 0);

    // The settings of one first caller, applied before any caller got the
    // wrapper: the log-in without a vid used its app id.
    const std::set<std::string> vids_used = logged_in_vids(standin);
    ASSERT_EQ(vids_used.size(), 1u);
    EXPECT_TRUE(*vids_used.begin() == "vid-one" || *vids_used.begin() == "vid-two") << *vids_used.begin();
    log_out(api, host);
    api->set_callback(nullptr);
    standin.stop();
}

TEST(WinExports, EventTextsReachTheHostWithPointerAndLength) {
    // A null vid with a length reads as the empty text: no app id.
    zuvro_sdk_win::IZuvroAPI* api = createZuvroSDKInstanceWin(nullptr, 8);
    ASSERT_NE(api, nullptr);
    WinHost& host = new_host();
    api->set_callback(&host);
    login_without_vid(api, "win-bob");
    ASSERT_TRUE(host.wait_for("onLoginFailed"));
    const char desc[] = "login with empty vendorKey";
    EXPECT_EQ(host.calls(), (std::vector<Call>{{"onError", "login", "1004", desc}, {"onLoginFailed", "1004"}}));
    EXPECT_EQ(host.null_texts(), 0);

    // Null silences the events; the instance goes on working.
    api->set_callback(nullptr);
    EXPECT_EQ(api->get_callback(), nullptr);
    login_without_vid(api, "win-bob");
    api->set_callback(nullptr);  // returns once the log-in has run
    EXPECT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(api->get_status(), 0);
}

TEST(WinExports, ReusedInstanceKeepsItsWrapperAndItsFirstVid) {
    if (testing_support::ran_in_own_process()) return;  // fills the table

    standin::Service standin;
    standin::Options options;
    options.addr = test_ip(74, 2);
    options.app_ids = {"first-app"};
    ASSERT_TRUE(standin.start(options)) << standin.last_error();

    std::vector<zuvro_sdk_win::IZuvroAPI*> all;
    for (int i = 0; i < 500; ++i) {
        zuvro_sdk_win::IZuvroAPI* api = createZuvroSDKInstanceWin("first-app", 9);
        ASSERT_NE(api, nullptr) << i;
        all.push_back(api);
    }
    EXPECT_EQ(std::set<zuvro_sdk_win::IZuvroAPI*>(all.begin(), all.end()).size(), 500u);
    EXPECT_EQ(createZuvroSDKInstanceWin("first-app", 9), nullptr);

    zuvro_sdk_win::IZuvroAPI* released = all[9];
    WinHost& host = new_host();
    released->set_callback(&host);
    released->release();
    released->set_callback(&host);  // returns once the release has run

    const std::string second = "second-app";
    zuvro_sdk_win::IZuvroAPI* again = createZuvroSDKInstanceWin(second.data(), second.size());
    EXPECT_EQ(again, released);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->get_callback(), &host);
    EXPECT_EQ(createZuvroSDKInstanceWin("first-app", 9), nullptr);

    // The second vid was not applied: a log-in without one still uses the first.
    dbg(again, "lbss", options.addr);
    login_without_vid(again, "win-carol");
    ASSERT_TRUE(host.wait_for("onLoginSuccess")) << (host.calls().empty() ? "" : host.calls().back()[0]);
    EXPECT_EQ(logged_in_vids(standin), std::set<std::string>{"first-app"});
    log_out(again, host);
    again->set_callback(nullptr);
    standin.stop();
}

}  // namespace
