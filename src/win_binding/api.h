// ZuvroAPI: the binding's API object around one core instance. Each operation
// turns its (data, length) texts into strings and calls the core operation of
// the same name; nothing else happens here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win_binding/callback.h"
#include "zuvro_sdk/zuvro_sdk.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

namespace zuvro_sdk_win {

class ZuvroAPI final : public IZuvroAPI {
public:
    explicit ZuvroAPI(zuvro_sdk::IZuvroAPI* core) : core_(core) {}
    ZuvroAPI(const ZuvroAPI&) = delete;
    ZuvroAPI& operator=(const ZuvroAPI&) = delete;

    zuvro_sdk::IZuvroAPI* core() const { return core_; }
    // The object the core holds as its callback.
    CallBack* adapter() { return &adapter_; }

    void set_callback(ICallBack* callback) override;
    ICallBack* get_callback() override;
    void login(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
               size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len) override;
    void login2(const char* vid, size_t vid_len, const char* account, size_t account_len, const char* token,
                size_t token_len, uint32_t uid, const char* deviceID, size_t deviceID_len, int retry_time_s,
                int retry_count) override;
    void logout() override;
    void channel_join(const char* channelID, size_t channelID_len) override;
    void channel_leave(const char* channelID, size_t channelID_len) override;
    void channel_query_num(const char* channelID, size_t channelID_len) override;
    void channel_query_user_isin(const char* channelID, size_t channelID_len, const char* account,
                                 size_t account_len) override;
    void channel_set_attr(const char* channelID, size_t channelID_len, const char* name, size_t name_len,
                          const char* value, size_t value_len) override;
    void channel_del_attr(const char* channelID, size_t channelID_len, const char* name, size_t name_len) override;
    void channel_clear_attr(const char* channelID, size_t channelID_len) override;
    void invite(const char* channelID, size_t channelID_len, const char* account, size_t account_len,
                uint32_t uid) override;
    void invite2(const char* channelID, size_t channelID_len, const char* account, size_t account_len,
                 const char* extra, size_t extra_len) override;
    void invite_phone(const char* channelID, size_t channelID_len, const char* phoneNum, size_t phoneNum_len,
                      uint32_t uid) override;
    void invite_phone2(const char* channelID, size_t channelID_len, const char* phoneNum, size_t phoneNum_len,
                       const char* sourceNum, size_t sourceNum_len) override;
    void invite_phone3(const char* channelID, size_t channelID_len, const char* phoneNum, size_t phoneNum_len,
                       const char* sourceNum, size_t sourceNum_len, const char* extra, size_t extra_len) override;
    void invite_dtmf(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                     const char* dtmf, size_t dtmf_len) override;
    void invite_accept(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                       uint32_t peer_uid) override;
    void invite_refuse(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                       uint32_t peer_uid, const char* extra, size_t extra_len) override;
    void invite_end(const char* channelID, size_t channelID_len, const char* peer, size_t peer_len,
                    uint32_t peer_uid) override;
    void send_app_msg(const char* msg, size_t msg_len, const char* msgID, size_t msgID_len) override;
    void send_instant_msg(const char* account, size_t account_len, uint32_t uid, const char* msg, size_t msg_len,
                          const char* msgID, size_t msgID_len) override;
    void send_instant_msg2(const char* account, size_t account_len, uint32_t uid, const char* msg, size_t msg_len,
                           const char* msgID, size_t msgID_len, const char* options, size_t options_len) override;
    void send_channel_msg(const char* channelID, size_t channelID_len, const char* msg, size_t msg_len,
                          const char* msgID, size_t msgID_len) override;
    void send_channel_msg2(const char* channelID, size_t channelID_len, const char* msg, size_t msg_len,
                           const char* msgID, size_t msgID_len) override;
    void send_push_msg(const char* account, size_t account_len, uint32_t uid, const char* msg, size_t msg_len,
                       const char* msgID, size_t msgID_len) override;
    void send_chat_msg(const char* account, size_t account_len, uint32_t uid, const char* msg, size_t msg_len,
                       const char* msgID, size_t msgID_len) override;
    void send_dtmf_msg(uint32_t uid, const char* msg, size_t msg_len, const char* msgID, size_t msgID_len) override;
    void set_background(int is_background) override;
    void setNetworkStatus(int isvalid) override;
    void ping() override;
    void set_attr(const char* name, size_t name_len, const char* value, size_t value_len) override;
    void get_attr(const char* name, size_t name_len) override;
    void get_attr_all() override;
    void get_user_attr(const char* account, size_t account_len, const char* name, size_t name_len) override;
    void get_user_attr_all(const char* account, size_t account_len) override;
    void query_user_status(const char* account, size_t account_len) override;
    void invoke(const char* name, size_t name_len, const char* req, size_t req_len, const char* callID,
                size_t callID_len) override;
    [[noreturn]] void run_loop() override;
    void unimplemented() override;
    bool is_online() override;
    int get_status() override;
    int get_sdk_version() override;
    void bc_call(const char* func, size_t func_len, const char* args, size_t args_len, const char* callID,
                 size_t callID_len) override;
    void dbg(const char* a, size_t a_len, const char* b, size_t b_len) override;
    void release() override;

private:
    zuvro_sdk::IZuvroAPI* const core_;
    CallBack adapter_;
};

// A new wrapper around core. Wrappers live for the rest of the process, as
// the core instances do.
ZuvroAPI* make_wrapper(zuvro_sdk::IZuvroAPI* core);
// The settings every wrapper made by the exports gets, through its own dbg and
// in this order: the app id vid, then this platform's device settings.
void apply_settings(ZuvroAPI* wrapper, const char* vid, size_t vid_len);

}  // namespace zuvro_sdk_win
