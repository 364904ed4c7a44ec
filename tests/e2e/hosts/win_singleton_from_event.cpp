// The first getZuvroSDKInstanceWin of the process, made on a host thread while
// an event of another instance calls getZuvroSDKInstanceWin on the network
// thread. The host thread's call waits for the network thread to make the
// process-wide instance; the event's call must not wait for the host thread's.
//   win_singleton_from_event
// Exit 0 when both calls returned the same wrapper; 2 no instance; 3 an event
// or a call did not come back within its deadline; 4 the wrappers differ or
// are null. A call that waits for the other hangs the process.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_state.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

namespace {

using Millis = std::chrono::milliseconds;

std::mutex g_lock;
std::condition_variable g_changed;
bool g_in_event = false;      // guarded by g_lock
bool g_host_calling = false;  // guarded by g_lock
bool g_event_done = false;    // guarded by g_lock
zuvro_sdk_win::IZuvroAPI* g_from_event = nullptr;
long g_host_tid = 0;

// A log-in without an app id fails at once, on the network thread.
class SingletonFromEvent final : public zuvro_sdk_win::ICallBack {
public:
    void onLoginFailed(int) override {
        std::unique_lock<std::mutex> guard(g_lock);
        g_in_event = true;
        g_changed.notify_all();
        g_changed.wait_for(guard, Millis(5000), [] { return g_host_calling; });
        guard.unlock();
        // The host thread is inside its first call, waiting for this thread.
        host_support::wait_until_asleep(g_host_tid);
        zuvro_sdk_win::IZuvroAPI* wrapper = getZuvroSDKInstanceWin("vid-event", 9);
        guard.lock();
        g_from_event = wrapper;
        g_event_done = true;
        g_changed.notify_all();
    }
};

}  // namespace

int main() {
    g_host_tid = host_support::this_thread_tid();
    zuvro_sdk_win::IZuvroAPI* api = createZuvroSDKInstanceWin(nullptr, 0);
    if (api == nullptr) return 2;
    static SingletonFromEvent host;
    api->set_callback(&host);
    const char account[] = "singleton-from-event";
    api->login2(nullptr, 0, account, sizeof account - 1, "t", 1, 0, "d", 1, 30, 3);
    {
        std::unique_lock<std::mutex> guard(g_lock);
        if (!g_changed.wait_for(guard, Millis(5000), [] { return g_in_event; })) return 3;
        g_host_calling = true;
        g_changed.notify_all();
    }
    zuvro_sdk_win::IZuvroAPI* from_host = getZuvroSDKInstanceWin("vid-host", 8);
    std::unique_lock<std::mutex> guard(g_lock);
    if (!g_changed.wait_for(guard, Millis(5000), [] { return g_event_done; })) return 3;
    return from_host != nullptr && from_host == g_from_event ? 0 : 4;
}
