#include "sdk2/zuvrosdk/api.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/inside_calls.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "base/task_queue.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

// The instance table. A creating export reserves a slot with one atomic step
// and makes the instance outside any lock: making it waits for the network
// thread, and an event on that thread may call the exports meanwhile. A slot
// reads null until its instance is ready; slots are never emptied, and
// instances live for the rest of the process.
std::array<std::atomic<ZuvroAPI*>, kMaxInstances> g_table{};
std::atomic<int32_t> g_table_reserved{0};

// The process-wide instance; not in the table. The first caller claims it and
// makes it; the made pointer lets a caller on the network thread finish its
// session at once instead of waiting for a thread that waits for it.
std::atomic<bool> g_process_claimed{false};
std::atomic<ZuvroAPI*> g_process_made{nullptr};
std::atomic<ZuvroAPI*> g_process_instance{nullptr};  // set once it is ready

// The log hand-over: only the process-wide instance's callback object receives
// log lines, on the thread that wrote them. The calls in progress are counted
// per callback object, so that a swap of that callback can wait until no other
// thread is inside the old object's onLog (the host may free it next).
// Never destroyed: threads may still write log lines while the process exits.
base::InsideCalls& log_calls() {
    static auto* calls = new base::InsideCalls();
    return *calls;
}

// Taken only while a callback object is installed, never across a wait.
// Never destroyed: a host's static objects install callbacks while the process exits.
std::mutex& install_lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Instances whose session was never made, because the network thread stopped
// at exit meanwhile. Never handed out, and never freed, like every instance:
// their queue, known to the loop, and its unrun task still refer to them.
void keep_unfinished(std::unique_ptr<ZuvroAPI> api) {
    struct Kept {
        std::mutex lock;
        std::vector<std::unique_ptr<ZuvroAPI>> instances;  // guarded by lock
    };
    static auto* kept = new Kept();
    std::lock_guard<std::mutex> guard(kept->lock);
    kept->instances.push_back(std::move(api));
}

bool hand_log_to_callback(const std::string& text) {
    ZuvroAPI* api = g_process_instance.load(std::memory_order_acquire);
    if (api == nullptr) return false;
    ICallBack* cb = log_calls().enter([api] { return api->get_callback(); });
    if (cb == nullptr) return false;
    cb->onLog(text);
    log_calls().leave(cb);
    return true;
}

}  // namespace

ZuvroAPI::ZuvroAPI()
    : queue_(std::make_unique<mynet::TaskQueue>()), builtin_callback_(std::make_unique<BuiltinCallback>()) {
    if (mynet::on_network_thread()) {
        // Waiting would stop the one thread that can make the session.
        make_session();
        return;
    }
    queue_->post([this] { make_session(); });
}

bool ZuvroAPI::wait_ready() {
    if (mynet::on_network_thread()) {
        // The session-creating task may still be queued behind this very event.
        make_session();
        return true;
    }
    // Once the network thread has stopped at exit the task never runs.
    return mynet::wait_for_network_task(ready_lock_, ready_cv_, [this] { return ready_; });
}

ZuvroAPI::~ZuvroAPI() {
    // They outlive the object: tasks and timers may still refer to them.
    (void)queue_.release();
    (void)session_.release();
    (void)builtin_callback_.release();
}

void ZuvroAPI::make_session() {
    // Network thread only; the first call makes it, a later one finds it made.
    if (session_ != nullptr) return;
    session_ = std::make_unique<InterfaceLinkD>(builtin_callback_.get(), queue_.get());
    session_->callback = builtin_callback_.get();
    std::lock_guard<std::mutex> guard(ready_lock_);
    ready_ = true;
    ready_cv_.notify_all();
}

template <typename Fn>
void ZuvroAPI::post_to_session(Fn fn) {
    queue_->post([this, fn = std::move(fn)]() mutable { fn(*session_); });
}

void ZuvroAPI::set_callback(ICallBack* callback) {
    // Returns the object that was installed before. Under a lock: once the
    // network thread has stopped at exit, host threads install directly, and
    // possibly several at once.
    auto install = [this, callback] {
        std::lock_guard<std::mutex> guard(install_lock());
        ICallBack* cb = callback != nullptr ? callback : builtin_callback_.get();
        session_->callback = cb;
        return callback_.exchange(cb, std::memory_order_acq_rel);
    };
    ICallBack* old = nullptr;
    if (mynet::on_network_thread() || mynet::network_thread_stopped()) {
        // Called from inside an event, the task could never run while we wait;
        // once the thread has stopped at exit it never runs, and no event can
        // reach either object any more.
        old = install();
    } else {
        std::mutex lock;
        std::condition_variable done;
        bool pending = true;
        queue_->post([&, install] {
            ICallBack* was = install();
            // The caller's locals are touched only under its mutex, so it cannot
            // return (and destroy them) before the notification is sent.
            std::lock_guard<std::mutex> guard(lock);
            old = was;
            pending = false;
            done.notify_one();
        });
        // The thread stopped at exit while the task was queued: the task stays
        // in the queue for good, never run, and the callback is installed here.
        if (!mynet::wait_for_network_task(lock, done, [&] { return !pending; })) old = install();
    }
    // Log lines reach the process-wide instance's callback on the threads that
    // write them, without the queue: the host may free the old object once this
    // returns, so no other thread may still be inside its onLog.
    if (old != nullptr && old != callback_.load(std::memory_order_acquire) &&
        this == g_process_instance.load(std::memory_order_acquire)) {
        log_calls().wait_until_left(old);
    }
}

ICallBack* ZuvroAPI::get_callback() { return callback_.load(std::memory_order_acquire); }

void ZuvroAPI::login(std::string vid, std::string account, std::string token, uint32_t uid,
                     std::string deviceID) {
    login2(std::move(vid), std::move(account), std::move(token), uid, std::move(deviceID), 30, 3);
}

void ZuvroAPI::login2(std::string vid, std::string account, std::string token, uint32_t uid,
                      std::string deviceID, int retry_time_s, int retry_count) {
    post_to_session([vid = std::move(vid), account = std::move(account), token = std::move(token), uid,
                     deviceID = std::move(deviceID), retry_time_s, retry_count](InterfaceLinkD& s) {
        s.user_login(vid, account, token, uid, deviceID, retry_time_s, retry_count);
    });
}

void ZuvroAPI::logout() {
    post_to_session([](InterfaceLinkD& s) { s.user_logout(); });
}

void ZuvroAPI::channel_join(std::string channelID) {
    post_to_session([channelID = std::move(channelID)](InterfaceLinkD& s) { s.user_channel_join(channelID); });
}

void ZuvroAPI::channel_leave(std::string channelID) {
    post_to_session([channelID = std::move(channelID)](InterfaceLinkD& s) {
        // An empty channel means the one the session holds when the task runs.
        s.user_channel_leave(channelID.empty() ? s.channel_name : channelID);
    });
}

void ZuvroAPI::channel_query_num(std::string channelID) {
    post_to_session([channelID = std::move(channelID)](InterfaceLinkD& s) {
        char msg_id[48];
        std::snprintf(msg_id, sizeof msg_id, "queryMsgNum_%llu", now_ms());
        s.user_channel_query_num(channelID, msg_id);
    });
}

void ZuvroAPI::channel_query_user_isin(std::string channelID, std::string account) {
    post_to_session([channelID = std::move(channelID), account = std::move(account)](InterfaceLinkD& s) {
        s.user_query_channel_user_isin(channelID, account);
    });
}

void ZuvroAPI::channel_set_attr(std::string channelID, std::string name, std::string value) {
    post_to_session([channelID = std::move(channelID), name = std::move(name),
                     value = std::move(value)](InterfaceLinkD& s) { s.user_channel_set_attr(channelID, name, value); });
}

void ZuvroAPI::channel_del_attr(std::string channelID, std::string name) {
    post_to_session([channelID = std::move(channelID), name = std::move(name)](InterfaceLinkD& s) {
        s.user_channel_del_attr(channelID, name);
    });
}

void ZuvroAPI::channel_clear_attr(std::string channelID) {
    post_to_session(
        [channelID = std::move(channelID)](InterfaceLinkD& s) { s.user_channel_clear_attr(channelID); });
}

void ZuvroAPI::invite(std::string channelID, std::string account, uint32_t uid) {
    post_to_session([channelID = std::move(channelID), account = std::move(account), uid](InterfaceLinkD& s) {
        s.user_invite_user(channelID, account, uid, "");
    });
}

void ZuvroAPI::invite2(std::string channelID, std::string account, std::string extra) {
    post_to_session([channelID = std::move(channelID), account = std::move(account),
                     extra = std::move(extra)](InterfaceLinkD& s) { s.user_invite_user(channelID, account, 0, extra); });
}

void ZuvroAPI::invite_phone(std::string channelID, std::string phoneNum, uint32_t uid) {
    post_to_session([channelID = std::move(channelID), phoneNum = std::move(phoneNum), uid](InterfaceLinkD& s) {
        s.user_invite_phone(channelID, phoneNum, uid);
    });
}

void ZuvroAPI::invite_phone2(std::string channelID, std::string phoneNum, std::string sourceNum) {
    post_to_session([channelID = std::move(channelID), phoneNum = std::move(phoneNum),
                     sourceNum = std::move(sourceNum)](InterfaceLinkD& s) {
        s.user_invite_phone2(channelID, phoneNum, sourceNum, "");
    });
}

void ZuvroAPI::invite_phone3(std::string channelID, std::string phoneNum, std::string sourceNum,
                             std::string extra) {
    post_to_session([channelID = std::move(channelID), phoneNum = std::move(phoneNum),
                     sourceNum = std::move(sourceNum), extra = std::move(extra)](InterfaceLinkD& s) {
        s.user_invite_phone2(channelID, phoneNum, sourceNum, extra);
    });
}

void ZuvroAPI::invite_dtmf(std::string channelID, std::string peer, std::string dtmf) {
    post_to_session([channelID = std::move(channelID), peer = std::move(peer),
                     dtmf = std::move(dtmf)](InterfaceLinkD& s) { s.user_invite_dtmf(channelID, peer, dtmf); });
}

void ZuvroAPI::invite_accept(std::string channelID, std::string peer, uint32_t peer_uid) {
    post_to_session([channelID = std::move(channelID), peer = std::move(peer), peer_uid](InterfaceLinkD& s) {
        s.user_invite_accept(channelID, peer, peer_uid);
    });
}

void ZuvroAPI::invite_refuse(std::string channelID, std::string peer, uint32_t peer_uid, std::string extra) {
    post_to_session([channelID = std::move(channelID), peer = std::move(peer), peer_uid,
                     extra = std::move(extra)](InterfaceLinkD& s) {
        s.user_invite_refuse(channelID, peer, peer_uid, extra);
    });
}

void ZuvroAPI::invite_end(std::string channelID, std::string peer, uint32_t peer_uid) {
    post_to_session([channelID = std::move(channelID), peer = std::move(peer), peer_uid](InterfaceLinkD& s) {
        s.user_invite_end(channelID, peer, peer_uid);
    });
}

void ZuvroAPI::send_app_msg(std::string msg, std::string msgID) {
    post_to_session([msg = std::move(msg), msgID = std::move(msgID)](InterfaceLinkD& s) {
        s.user_send_app_msg(msg, msgID);
    });
}

void ZuvroAPI::send_instant_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) {
    send_instant_msg2(std::move(account), uid, std::move(msg), std::move(msgID), "");
}

void ZuvroAPI::send_instant_msg2(std::string account, uint32_t uid, std::string msg, std::string msgID,
                                 std::string options) {
    post_to_session([account = std::move(account), uid, msg = std::move(msg), msgID = std::move(msgID),
                     options = std::move(options)](InterfaceLinkD& s) {
        s.user_send_instant_msg(account, uid, msg, msgID, options);
    });
}

void ZuvroAPI::send_channel_msg(std::string channelID, std::string msg, std::string msgID) {
    post_to_session([channelID = std::move(channelID), msg = std::move(msg), msgID = std::move(msgID)](
                        InterfaceLinkD& s) { s.user_send_channel_msg(channelID, msg, msgID, 0, false); });
}

void ZuvroAPI::send_channel_msg2(std::string channelID, std::string msg, std::string msgID) {
    post_to_session([channelID = std::move(channelID), msg = std::move(msg), msgID = std::move(msgID)](
                        InterfaceLinkD& s) { s.user_send_channel_msg(channelID, msg, msgID, 0, true); });
}

void ZuvroAPI::send_push_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) {
    post_to_session([account = std::move(account), uid, msg = std::move(msg), msgID = std::move(msgID)](
                        InterfaceLinkD& s) { s.user_send_push_msg(account, uid, msg, msgID); });
}

void ZuvroAPI::send_chat_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) {
    post_to_session([account = std::move(account), uid, msg = std::move(msg), msgID = std::move(msgID)](
                        InterfaceLinkD& s) { s.user_send_chat_msg(account, uid, msg, msgID); });
}

void ZuvroAPI::send_dtmf_msg(uint32_t uid, std::string msg, std::string msgID) {
    post_to_session([uid, msg = std::move(msg), msgID = std::move(msgID)](InterfaceLinkD& s) {
        s.user_send_dtmf_msg(uid, msg, msgID);
    });
}

void ZuvroAPI::set_background(int is_background) {
    post_to_session([is_background](InterfaceLinkD& s) { s.user_set_background(is_background != 0); });
}

void ZuvroAPI::setNetworkStatus(int isvalid) {
    post_to_session([isvalid](InterfaceLinkD& s) { s.user_setNetworkStatus(isvalid != 0); });
}

void ZuvroAPI::ping() {
    post_to_session([](InterfaceLinkD& s) { s.user_ping(); });
}

void ZuvroAPI::set_attr(std::string name, std::string value) {
    post_to_session([name = std::move(name), value = std::move(value)](InterfaceLinkD& s) {
        s.user_set_attr(name, value);
    });
}

void ZuvroAPI::get_attr(std::string name) { get_user_attr("", std::move(name)); }

void ZuvroAPI::get_attr_all() { get_user_attr_all(""); }

void ZuvroAPI::get_user_attr(std::string account, std::string name) {
    post_to_session([account = std::move(account), name = std::move(name)](InterfaceLinkD& s) {
        s.user_get_attr(account, name);
    });
}

void ZuvroAPI::get_user_attr_all(std::string account) {
    post_to_session([account = std::move(account)](InterfaceLinkD& s) { s.user_get_attr_all(account); });
}

void ZuvroAPI::query_user_status(std::string account) {
    post_to_session([account = std::move(account)](InterfaceLinkD& s) { s.user_query_user_status(account); });
}

void ZuvroAPI::invoke(std::string name, std::string req, std::string callID) {
    post_to_session([name = std::move(name), req = std::move(req), callID = std::move(callID)](
                        InterfaceLinkD& s) { s.user_invoke(name, req, callID); });
}

void ZuvroAPI::run_loop() { loop_thread_main(false); }

void ZuvroAPI::unimplemented() {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : todo %s : %d \n", now_ms(), "src/sdk2/zuvrosdk/zuvro_api", 341);
}

bool ZuvroAPI::is_online() { return session_->is_online(); }

int ZuvroAPI::get_status() { return session_->login_state(); }

int ZuvroAPI::get_sdk_version() { return InterfaceLinkD::get_sdk_version(); }

void ZuvroAPI::bc_call(std::string func, std::string args, std::string callID) {
    post_to_session([func = std::move(func), args = std::move(args), callID = std::move(callID)](
                        InterfaceLinkD& s) { s.user_bc_call(func, args, callID); });
}

void ZuvroAPI::dbg(std::string a, std::string b) {
    if (a == "nolog") {
        base::log_set_console_off(b == "true");
        return;
    }
    post_to_session([a = std::move(a), b = std::move(b)](InterfaceLinkD& s) { s.user_dbg(a, b); });
}

void ZuvroAPI::release() {
    // The next user of this instance takes none of the reports still queued.
    queue_->post([this] {
        session_->reporter.drop_queued();
        free_.store(true, std::memory_order_release);
    });
}

ZuvroAPI* create_instance() {
    // Once the process exits no instance can be made: its session is made on the
    // network thread, which has stopped.
    if (mynet::network_thread_stopped()) return nullptr;
    start_network_thread();
    int32_t slot = g_table_reserved.load(std::memory_order_relaxed);
    while (slot < kMaxInstances) {
        if (g_table_reserved.compare_exchange_weak(slot, slot + 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed)) {
            auto api = std::make_unique<ZuvroAPI>();
            if (!api->wait_ready()) {
                // Stopped at exit while it was being made; its slot stays empty.
                keep_unfinished(std::move(api));
                return nullptr;
            }
            ZuvroAPI* made = api.release();  // owned by the table for the rest of the process
            g_table[slot].store(made, std::memory_order_release);
            return made;
        }
    }
    // Full: the released instance with the lowest slot, taken by one caller only.
    for (const std::atomic<ZuvroAPI*>& entry : g_table) {
        ZuvroAPI* api = entry.load(std::memory_order_acquire);
        if (api != nullptr && api->take_if_free()) return api;
    }
    return nullptr;
}

ZuvroAPI* process_instance() {
    if (ZuvroAPI* ready = g_process_instance.load(std::memory_order_acquire)) return ready;
    // Not made before the process began to exit: it cannot be made any more.
    if (mynet::network_thread_stopped()) return nullptr;
    start_network_thread();
    if (!g_process_claimed.exchange(true, std::memory_order_acq_rel)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : new ZuvroAPI", now_ms());
        // Lives for the rest of the process.
        g_process_made.store(std::make_unique<ZuvroAPI>().release(), std::memory_order_release);
    }
    // Another caller has claimed it: it is being allocated, which never waits
    // for another thread, so this wait is short.
    ZuvroAPI* api = nullptr;
    while ((api = g_process_made.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
    // Stopped at exit before its session was made: never handed out.
    if (!api->wait_ready()) return nullptr;
    base::log_set_callback_hook(&hand_log_to_callback);
    g_process_instance.store(api, std::memory_order_release);
    return api;
}

ZuvroAPI* find_instance(IZuvroAPI* instance) {
    if (instance == nullptr) return nullptr;
    ZuvroAPI* process = g_process_instance.load(std::memory_order_acquire);
    if (process != nullptr && static_cast<IZuvroAPI*>(process) == instance) return process;
    const int32_t reserved = std::min(g_table_reserved.load(std::memory_order_acquire), kMaxInstances);
    for (int32_t i = 0; i < reserved; ++i) {
        ZuvroAPI* api = g_table[i].load(std::memory_order_acquire);
        if (api != nullptr && static_cast<IZuvroAPI*>(api) == instance) return api;
    }
    return nullptr;
}

}  // namespace zuvro_sdk
