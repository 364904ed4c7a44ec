// A small host built against the installed package only: both public
// headers, both kinds of exports, one event through each callback interface.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include <zuvro_sdk/zuvro_sdk.h>
#include <zuvro_sdk/zuvro_sdk_win.h>

namespace {

// Guards both codes below; the callbacks notify while holding it, and main waits on the same pair.
std::mutex lock;
std::condition_variable changed;
// Zero means that no failure has been reported yet, so main can tell an arrived event from a
// pending one.
int core_code = 0;
int win_code = 0;

class CoreHost : public zuvro_sdk::ICallBack {
public:
    void onLoginFailed(int ecode) override {
        std::lock_guard<std::mutex> guard(lock);
        core_code = ecode;
        changed.notify_all();
    }
};

class WinHost : public zuvro_sdk_win::ICallBack {
public:
    void onLoginFailed(int ecode) override {
        std::lock_guard<std::mutex> guard(lock);
        win_code = ecode;
        changed.notify_all();
    }
};

int fail(const char* what) {
    std::fprintf(stderr, "host: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    zuvro_sdk::IZuvroAPI* process = getZuvroSDKInstance();
    if (process == nullptr) return fail("no process-wide instance");
    process->dbg("nolog", "true");
    if (process->get_sdk_version() != 1010200908) return fail("wrong version");

    // A log-in without an app id fails at once, without a network.
    static CoreHost core_host;
    zuvro_sdk::IZuvroAPI* core = createZuvroSDKInstance();
    if (core == nullptr) return fail("no instance");
    core->set_callback(&core_host);
    core->login("", "host", "token", 0, "device");

    // Static, like the core host, so that the registered callback object does not go away when
    // main's frame does.
    static WinHost win_host;
    zuvro_sdk_win::IZuvroAPI* win = createZuvroSDKInstanceWin(nullptr, 0);
    if (win == nullptr) return fail("no binding instance");
    win->set_callback(&win_host);
    // The binding takes each string with its length: null and 0 stand for the empty app id, and 4,
    // 5 and 6 count "host", "token" and "device" without the terminator.
    win->login(nullptr, 0, "host", 4, "token", 5, 0, "device", 6);

    std::unique_lock<std::mutex> guard(lock);
    // The predicate is tested before sleeping, so a callback that ran during login is not missed.
    // One code alone keeps the wait going until the other comes or five seconds pass.
    if (!changed.wait_for(guard, std::chrono::seconds(5), [] { return core_code != 0 && win_code != 0; }))
        return fail("no onLoginFailed");
    if (core_code != 1004 || win_code != 1004) return fail("unexpected codes");
    std::printf("host: ok\n");
    return 0;
}
