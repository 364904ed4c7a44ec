#include "win_binding/api.h"

#include <cstdlib>
#include <memory>

#include "win_binding/text.h"

namespace zuvro_sdk_win {

void ZuvroAPI::set_callback(ICallBack* callback) {
    // The core always holds the adapter, so a null host only silences events;
    // from here on they go to the new host object.
    ICallBack* old = adapter_.set_host(callback);
    // Waits for the earlier tasks; an event on the network thread that still
    // held the old host has ended once the core's task has run.
    core_->set_callback(&adapter_);
    // The core sees the same adapter reinstalled and so waits for no onLog: a
    // log line on another thread may still be inside the old host, which the
    // host may free once this returns.
    if (old != nullptr && old != callback) adapter_.wait_until_log_left(old);
}

ICallBack* ZuvroAPI::get_callback() { return adapter_.host(); }

void ZuvroAPI::login(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
                     size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len) {
    core_->login(text(vid, vid_len), text(account, account_len), text(token, token_len), uid,
                 text(deviceID, deviceID_len));
}

void ZuvroAPI::login2(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
                      size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len, int retry_time_s,
                      int retry_count) {
    core_->login2(text(vid, vid_len), text(account, account_len), text(token, token_len), uid,
                  text(deviceID, deviceID_len), retry_time_s, retry_count);
}

void ZuvroAPI::logout() { core_->logout(); }

void ZuvroAPI::channel_join(const char* c, size_t c_len) { core_->channel_join(text(c, c_len)); }

void ZuvroAPI::channel_leave(const char* c, size_t c_len) { core_->channel_leave(text(c, c_len)); }

void ZuvroAPI::channel_query_num(const char* c, size_t c_len) { core_->channel_query_num(text(c, c_len)); }

void ZuvroAPI::channel_query_user_isin(const char* c, size_t c_len, const char* a, size_t a_len) {
    core_->channel_query_user_isin(text(c, c_len), text(a, a_len));
}

void ZuvroAPI::channel_set_attr(const char* c, size_t c_len, const char* n, size_t n_len, const char* v,
                                size_t v_len) {
    core_->channel_set_attr(text(c, c_len), text(n, n_len), text(v, v_len));
}

void ZuvroAPI::channel_del_attr(const char* c, size_t c_len, const char* n, size_t n_len) {
    core_->channel_del_attr(text(c, c_len), text(n, n_len));
}

void ZuvroAPI::channel_clear_attr(const char* c, size_t c_len) { core_->channel_clear_attr(text(c, c_len)); }

void ZuvroAPI::invite(const char* c, size_t c_len, const char* a, size_t a_len, uint32_t uid) {
    core_->invite(text(c, c_len), text(a, a_len), uid);
}

void ZuvroAPI::invite2(const char* c, size_t c_len, const char* a, size_t a_len, const char* x, size_t x_len) {
    core_->invite2(text(c, c_len), text(a, a_len), text(x, x_len));
}

void ZuvroAPI::invite_phone(const char* c, size_t c_len, const char* p, size_t p_len, uint32_t uid) {
    core_->invite_phone(text(c, c_len), text(p, p_len), uid);
}

void ZuvroAPI::invite_phone2(const char* c, size_t c_len, const char* p, size_t p_len, const char* s,
                             size_t s_len) {
    core_->invite_phone2(text(c, c_len), text(p, p_len), text(s, s_len));
}

void ZuvroAPI::invite_phone3(const char* c, size_t c_len, const char* p, size_t p_len, const char* s, size_t s_len,
                             const char* x, size_t x_len) {
    core_->invite_phone3(text(c, c_len), text(p, p_len), text(s, s_len), text(x, x_len));
}

void ZuvroAPI::invite_dtmf(const char* c, size_t c_len, const char* p, size_t p_len, const char* d, size_t d_len) {
    core_->invite_dtmf(text(c, c_len), text(p, p_len), text(d, d_len));
}

void ZuvroAPI::invite_accept(const char* c, size_t c_len, const char* p, size_t p_len, uint32_t peer_uid) {
    core_->invite_accept(text(c, c_len), text(p, p_len), peer_uid);
}

void ZuvroAPI::invite_refuse(const char* c, size_t c_len, const char* p, size_t p_len, uint32_t peer_uid,
                             const char* x, size_t x_len) {
    core_->invite_refuse(text(c, c_len), text(p, p_len), peer_uid, text(x, x_len));
}

void ZuvroAPI::invite_end(const char* c, size_t c_len, const char* p, size_t p_len, uint32_t peer_uid) {
    core_->invite_end(text(c, c_len), text(p, p_len), peer_uid);
}

void ZuvroAPI::send_app_msg(const char* m, size_t m_len, const char* id, size_t id_len) {
    core_->send_app_msg(text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_instant_msg(const char* a, size_t a_len, uint32_t uid, const char* m, size_t m_len,
                                const char* id, size_t id_len) {
    core_->send_instant_msg(text(a, a_len), uid, text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_instant_msg2(const char* a, size_t a_len, uint32_t uid, const char* m, size_t m_len,
                                 const char* id, size_t id_len, const char* o, size_t o_len) {
    core_->send_instant_msg2(text(a, a_len), uid, text(m, m_len), text(id, id_len), text(o, o_len));
}

void ZuvroAPI::send_channel_msg(const char* c, size_t c_len, const char* m, size_t m_len, const char* id,
                                size_t id_len) {
    core_->send_channel_msg(text(c, c_len), text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_channel_msg2(const char* c, size_t c_len, const char* m, size_t m_len, const char* id,
                                 size_t id_len) {
    core_->send_channel_msg2(text(c, c_len), text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_push_msg(const char* a, size_t a_len, uint32_t uid, const char* m, size_t m_len,
                             const char* id, size_t id_len) {
    core_->send_push_msg(text(a, a_len), uid, text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_chat_msg(const char* a, size_t a_len, uint32_t uid, const char* m, size_t m_len,
                             const char* id, size_t id_len) {
    core_->send_chat_msg(text(a, a_len), uid, text(m, m_len), text(id, id_len));
}

void ZuvroAPI::send_dtmf_msg(uint32_t uid, const char* m, size_t m_len, const char* id, size_t id_len) {
    core_->send_dtmf_msg(uid, text(m, m_len), text(id, id_len));
}

void ZuvroAPI::set_background(int is_background) { core_->set_background(is_background); }

void ZuvroAPI::setNetworkStatus(int isvalid) { core_->setNetworkStatus(isvalid); }

void ZuvroAPI::ping() { core_->ping(); }

void ZuvroAPI::set_attr(const char* n, size_t n_len, const char* v, size_t v_len) {
    core_->set_attr(text(n, n_len), text(v, v_len));
}

void ZuvroAPI::get_attr(const char* n, size_t n_len) { core_->get_attr(text(n, n_len)); }

void ZuvroAPI::get_attr_all() { core_->get_attr_all(); }

void ZuvroAPI::get_user_attr(const char* a, size_t a_len, const char* n, size_t n_len) {
    core_->get_user_attr(text(a, a_len), text(n, n_len));
}

void ZuvroAPI::get_user_attr_all(const char* a, size_t a_len) { core_->get_user_attr_all(text(a, a_len)); }

void ZuvroAPI::query_user_status(const char* a, size_t a_len) { core_->query_user_status(text(a, a_len)); }

void ZuvroAPI::invoke(const char* n, size_t n_len, const char* r, size_t r_len, const char* id, size_t id_len) {
    core_->invoke(text(n, n_len), text(r, r_len), text(id, id_len));
}

void ZuvroAPI::run_loop() {
    core_->run_loop();
    std::abort();  // not reached: the core's run_loop parks the thread for good
}

void ZuvroAPI::unimplemented() { core_->unimplemented(); }

bool ZuvroAPI::is_online() { return core_->is_online(); }

int ZuvroAPI::get_status() { return core_->get_status(); }

int ZuvroAPI::get_sdk_version() { return core_->get_sdk_version(); }

void ZuvroAPI::bc_call(const char* f, size_t f_len, const char* a, size_t a_len, const char* id, size_t id_len) {
    core_->bc_call(text(f, f_len), text(a, a_len), text(id, id_len));
}

void ZuvroAPI::dbg(const char* a, size_t a_len, const char* b, size_t b_len) {
    core_->dbg(text(a, a_len), text(b, b_len));
}

void ZuvroAPI::release() { core_->release(); }

ZuvroAPI* make_wrapper(zuvro_sdk::IZuvroAPI* core) {
    // Owned by the process from here on: the core keeps its adapter as the
    // callback for as long as it lives.
    return std::make_unique<ZuvroAPI>(core).release();
}

void apply_settings(ZuvroAPI* wrapper, const char* vid, size_t vid_len) {
    static constexpr char kVid[] = "_vid";
    static constexpr char kDeviceInfo[] = "_device_info";
    static constexpr char kWindows[] = "windows";
    static constexpr char kDeviceId[] = "_device_id";
    static constexpr char kAnyDevice[] = "_";
    wrapper->dbg(kVid, sizeof kVid - 1, vid, vid_len);
    wrapper->dbg(kDeviceInfo, sizeof kDeviceInfo - 1, kWindows, sizeof kWindows - 1);
    wrapper->dbg(kDeviceId, sizeof kDeviceId - 1, kAnyDevice, sizeof kAnyDevice - 1);
}

}  // namespace zuvro_sdk_win
