// Two hosts in one process log in to the stand-in, join a channel, pass one
// message and log out. Usage: zuvro-quickstart [stand-in address]
#include <zuvro_sdk/zuvro_sdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// Events come on the library's network thread: note each one and wake main.
struct Host : zuvro_sdk::ICallBack {
    std::string name;
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> seen;

    explicit Host(std::string n) : name(std::move(n)) {}
    void note(const std::string& what) {
        std::printf("%s %s\n", name.c_str(), what.c_str());
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(what);
        changed.notify_all();
    }
    bool saw(const std::string& what) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return seen.count(what) > 0; });
    }
    void onLoginSuccess(uint32_t, int) override { note("logged in"); }
    void onLoginFailed(int ecode) override { note("login failed " + std::to_string(ecode)); }
    void onChannelJoined(std::string channel) override { note("joined " + channel); }
    void onMessageChannelReceive(std::string, std::string from, uint32_t, std::string msg) override {
        note("got " + msg + " from " + from);
    }
    void onLogout(int ecode) override { note("logged out " + std::to_string(ecode)); }
};

int main(int argc, char** argv) {
    const char* standin = argc > 1 ? argv[1] : "127.0.0.1";
    Host alice("alice"), bob("bob");
    zuvro_sdk::IZuvroAPI* a = createZuvroSDKInstance();
    zuvro_sdk::IZuvroAPI* b = createZuvroSDKInstance();
    a->dbg("nolog", "true");  // keep the library's log lines off standard output
    for (auto [api, host] : {std::pair{a, &alice}, std::pair{b, &bob}}) {
        api->set_callback(host);
        api->dbg("lbss", standin);  // discovery asks the stand-in
        api->dbg("norpt", "1");     // and no reports go to the build's report host
        api->login("zuvro-test-app", host->name, "any-token", 0, host->name + "-device");
        if (!host->saw("logged in")) return 1;
        api->channel_join("room");
        if (!host->saw("joined room")) return 1;
    }
    a->send_channel_msg("room", "hello", "msg-1");
    if (!bob.saw("got hello from alice")) return 1;
    a->logout();
    b->logout();
    const bool done = alice.saw("logged out 101") && bob.saw("logged out 101");
    a->set_callback(nullptr);  // once these return no event reaches alice or bob
    b->set_callback(nullptr);
    return done ? 0 : 1;
}
