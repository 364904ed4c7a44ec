// The binding's two exports, beside the core's four.
#include <atomic>
#include <memory>
#include <thread>

#include "win_binding/api.h"
#include "win_binding/wrappers.h"

namespace {

// The process-wide wrapper: the one that won the claim, and once its settings
// are applied, the one handed out. Atomics rather than a lock or a static's
// guard: the first caller may wait for the network thread inside
// getZuvroSDKInstance while an event on that thread calls this export.
std::atomic<zuvro_sdk_win::ZuvroAPI*> g_singleton_claimed{nullptr};
std::atomic<zuvro_sdk_win::ZuvroAPI*> g_singleton{nullptr};

}  // namespace

extern "C" {

ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* createZuvroSDKInstanceWin(const char* vid, size_t vid_len) {
    zuvro_sdk::IZuvroAPI* core = createZuvroSDKInstance();
    if (core == nullptr) return nullptr;
    bool made = false;
    zuvro_sdk_win::ZuvroAPI* wrapper = zuvro_sdk_win::wrapper_of(core, made);
    // A core instance handed out again after release() was wrapped when it
    // was first made; that wrapper keeps its host callback and its settings.
    if (!made) return wrapper;
    // The cookie is stored as before, for hosts that read it; the binding
    // itself goes by its record.
    setInstanceCookie(core, wrapper);
    zuvro_sdk_win::apply_settings(wrapper, vid, vid_len);
    return wrapper;
}

ZUVRO_SDK_EXPORT zuvro_sdk_win::IZuvroAPI* getZuvroSDKInstanceWin(const char* vid, size_t vid_len) {
    if (zuvro_sdk_win::ZuvroAPI* ready = g_singleton.load(std::memory_order_acquire)) return ready;
    // Every first caller gets the core's instance itself (at once on the
    // network thread, which makes its session there); null once the process
    // exits before it was made.
    zuvro_sdk::IZuvroAPI* core = getZuvroSDKInstance();
    if (core == nullptr) return nullptr;
    if (zuvro_sdk_win::ZuvroAPI* ready = g_singleton.load(std::memory_order_acquire)) return ready;
    auto candidate = std::make_unique<zuvro_sdk_win::ZuvroAPI>(core);
    zuvro_sdk_win::ZuvroAPI* expected = nullptr;
    if (g_singleton_claimed.compare_exchange_strong(expected, candidate.get(), std::memory_order_acq_rel)) {
        zuvro_sdk_win::ZuvroAPI* wrapper = candidate.release();  // lives for the rest of the process
        zuvro_sdk_win::apply_settings(wrapper, vid, vid_len);
        g_singleton.store(wrapper, std::memory_order_release);
        return wrapper;
    }
    // Another caller won and is applying its settings, which only queues three
    // tasks and never waits: a short wait, also on the network thread. The
    // singleton's core instance cookie stays the host's.
    zuvro_sdk_win::ZuvroAPI* wrapper = nullptr;
    while ((wrapper = g_singleton.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
    return wrapper;
}

}
