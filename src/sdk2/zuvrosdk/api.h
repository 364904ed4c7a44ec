// ZuvroAPI: the object behind IZuvroAPI. Nearly every operation copies its
// arguments into a task for the instance's queue; the task calls the session on
// the network thread. Also the instance table and the process-wide instance.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "zuvro_sdk/zuvro_sdk.h"

namespace mynet {
class TaskQueue;
}

namespace zuvro_sdk {

class InterfaceLinkD;

// The callback object in place until the host installs one: every event is dropped.
class BuiltinCallback final : public ICallBack {};

class ZuvroAPI : public IZuvroAPI {
public:
    // The creating exports only. The session is made on the network thread, at
    // once when the constructor runs there; wait_ready waits for it.
    ZuvroAPI();
    // Returns true once the session exists. On the network thread it makes the
    // session at once if the session-creating task has not run yet. False when
    // the network thread stopped at exit first: the session is never made.
    bool wait_ready();
    // Nothing calls it; it frees only the object itself: the queue, the session
    // and the built-in callback object stay for the rest of the process.
    virtual ~ZuvroAPI();
    ZuvroAPI(const ZuvroAPI&) = delete;
    ZuvroAPI& operator=(const ZuvroAPI&) = delete;

    // Returns once every earlier task has run and the callback is installed, and
    // no other thread is still inside the old object's onLog any more. Once the
    // network thread has stopped at exit it installs at once.
    void set_callback(ICallBack* callback) override;
    ICallBack* get_callback() override;
    void login(std::string vid, std::string account, std::string token, uint32_t uid,
               std::string deviceID) override;
    void login2(std::string vid, std::string account, std::string token, uint32_t uid,
                std::string deviceID, int retry_time_s, int retry_count) override;
    void logout() override;
    void channel_join(std::string channelID) override;
    void channel_leave(std::string channelID) override;
    void channel_query_num(std::string channelID) override;
    void channel_query_user_isin(std::string channelID, std::string account) override;
    void channel_set_attr(std::string channelID, std::string name, std::string value) override;
    void channel_del_attr(std::string channelID, std::string name) override;
    void channel_clear_attr(std::string channelID) override;
    void invite(std::string channelID, std::string account, uint32_t uid) override;
    void invite2(std::string channelID, std::string account, std::string extra) override;
    void invite_phone(std::string channelID, std::string phoneNum, uint32_t uid) override;
    void invite_phone2(std::string channelID, std::string phoneNum, std::string sourceNum) override;
    void invite_phone3(std::string channelID, std::string phoneNum, std::string sourceNum,
                       std::string extra) override;
    void invite_dtmf(std::string channelID, std::string peer, std::string dtmf) override;
    void invite_accept(std::string channelID, std::string peer, uint32_t peer_uid) override;
    void invite_refuse(std::string channelID, std::string peer, uint32_t peer_uid,
                       std::string extra) override;
    void invite_end(std::string channelID, std::string peer, uint32_t peer_uid) override;
    void send_app_msg(std::string msg, std::string msgID) override;
    void send_instant_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) override;
    void send_instant_msg2(std::string account, uint32_t uid, std::string msg, std::string msgID,
                           std::string options) override;
    void send_channel_msg(std::string channelID, std::string msg, std::string msgID) override;
    void send_channel_msg2(std::string channelID, std::string msg, std::string msgID) override;
    void send_push_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) override;
    void send_chat_msg(std::string account, uint32_t uid, std::string msg, std::string msgID) override;
    void send_dtmf_msg(uint32_t uid, std::string msg, std::string msgID) override;
    void set_background(int is_background) override;
    void setNetworkStatus(int isvalid) override;
    void ping() override;
    void set_attr(std::string name, std::string value) override;
    void get_attr(std::string name) override;
    void get_attr_all() override;
    void get_user_attr(std::string account, std::string name) override;
    void get_user_attr_all(std::string account) override;
    void query_user_status(std::string account) override;
    void invoke(std::string name, std::string req, std::string callID) override;
    [[noreturn]] void run_loop() override;
    void unimplemented() override;
    bool is_online() override;
    int get_status() override;
    int get_sdk_version() override;
    void bc_call(std::string func, std::string args, std::string callID) override;
    void dbg(std::string a, std::string b) override;
    void release() override;

    // For the exports and the tests.
    bool is_free() const { return free_.load(std::memory_order_acquire); }
    // Clears the free mark if it is set; true for the one caller that cleared it.
    bool take_if_free() {
        bool expected = true;
        return free_.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
    }
    void* cookie() const { return cookie_.load(std::memory_order_acquire); }
    void set_cookie(void* cookie) { cookie_.store(cookie, std::memory_order_release); }
    mynet::TaskQueue* queue() const { return queue_.get(); }
    InterfaceLinkD* session() const { return session_.get(); }
    ICallBack* builtin_callback() const { return builtin_callback_.get(); }

private:
    // The session-creating step: on the network thread; does nothing once made.
    void make_session();
    // Runs fn(session) on the network thread, after every earlier task.
    template <typename Fn>
    void post_to_session(Fn fn);

    bool ready_ = false;  // guarded by ready_lock_
    std::mutex ready_lock_;
    std::condition_variable ready_cv_;
    std::unique_ptr<mynet::TaskQueue> queue_;
    std::unique_ptr<InterfaceLinkD> session_;
    std::atomic<ICallBack*> callback_{nullptr};  // written on the network thread, read anywhere
    std::unique_ptr<BuiltinCallback> builtin_callback_;
    std::atomic<bool> free_{false};
    std::atomic<void*> cookie_{nullptr};  // the host's; never used here
};

// The instance table of up to 500 API objects; null when it is full and none is
// released (createZuvroSDKInstance). Any thread, inside events too: no lock is
// held while an instance is made. Null without waiting once the network thread
// has stopped at exit (no session can be made).
ZuvroAPI* create_instance();
// The process-wide instance, made once; the only one whose callback receives
// log lines (getZuvroSDKInstance). Once made, it is returned without waiting;
// null if it was not made before the network thread stopped at exit.
ZuvroAPI* process_instance();
// The API object behind a pointer a host passes, or null when the pointer is
// none of this library's instances. Any thread, without a lock.
ZuvroAPI* find_instance(IZuvroAPI* instance);

// The table's size limit.
constexpr int kMaxInstances = 500;

}  // namespace zuvro_sdk
