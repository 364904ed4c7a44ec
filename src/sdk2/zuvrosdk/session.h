// InterfaceLinkD: the session object, one per API object. It holds everything an
// instance knows about its connection to the service and runs every session
// operation on the network thread. The class is declared here once; its members
// are defined in files by concern (docs/architecture.md lists them).
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk2/zuvrosdk/calls.h"     // CallManager, ApiCall, CallHandler
#include "sdk2/zuvrosdk/discovery_codec.h"  // ServerAddr
#include "sdk2/zuvrosdk/envelope.h"   // LineMessage
#include "sdk2/zuvrosdk/invite_records.h"  // InviteRecords
#include "sdk2/zuvrosdk/messages.h"   // MsgIdCache
#include "sdk2/zuvrosdk/received_ids.h"  // ReceivedIds
#include "sdk2/zuvrosdk/reporter.h"  // Reporter2
#include "zuvro_sdk/zuvro_sdk.h"

namespace mynet {
class TaskQueue;
class Timer;
class NetworkTcpStream;
}  // namespace mynet

namespace zuvro_sdk {

class InterfaceLinkD;
class SimpleWork;

class InterfaceLinkD {
public:
    // One signaling server of the tcp server list.
    using ServerAddr = ::zuvro_sdk::ServerAddr;
    // One line to a signaling server; defined in line.h (which includes this header).
    class ConnInfo;
    // One discovery exchange (ulbs.h).
    class ULBS_Job;

    // Network thread only, inside the API object's session-creating task.
    InterfaceLinkD(ICallBack* callback, mynet::TaskQueue* queue);
    // The library never destroys a session; a test that does so stops the ticks
    // first (network thread).
    ~InterfaceLinkD();
    InterfaceLinkD(const InterfaceLinkD&) = delete;
    InterfaceLinkD& operator=(const InterfaceLinkD&) = delete;

    static int get_sdk_version() { return 1010200908; }

    // --- settings and helpers (session.cpp) ---
    void user_dbg(const std::string& a, const std::string& b);
    // A one-shot call ms from now, always later from the loop; cannot be cancelled.
    void run_later(int ms, std::function<void()> fn);
    // Each element followed by ";"; an empty list gives "".
    static std::string join_strings(const std::vector<std::string>& items);

    // The two values that host threads read (is_online, get_status). Every
    // change of the log-in state and of the line id goes through these setters.
    int login_state() const { return login_state_.load(std::memory_order_acquire); }
    void set_login_state(int state) { login_state_.store(state, std::memory_order_release); }
    const std::string& line_id() const { return line_id_; }
    void set_line_id(std::string id);
    bool is_online() const { return online_.load(std::memory_order_acquire); }

    // True while attempt n is the current log-in attempt and in the given stage
    // ("lbs" or "conn"); a result of any other attempt changes nothing.
    bool attempt_current(int32_t n, const char* stage_name) const { return attempt_seq == n && stage == stage_name; }

    // --- user operations, reached from the API object's tasks ---
    // Log-in and log-out (login.cpp).
    void user_login(std::string vid, std::string account, std::string token, uint32_t uid,
                    std::string deviceID, int retry_time_s, int retry_count);
    void user_logout();
    // Channels (op_channel.cpp).
    void user_channel_join(std::string channelID);
    void user_channel_leave(std::string channelID);
    void user_channel_query_num(std::string channelID, std::string msgID);
    void user_query_channel_user_isin(std::string channelID, std::string account);
    void user_channel_set_attr(std::string channelID, std::string name, std::string value);
    void user_channel_del_attr(std::string channelID, std::string name);
    void user_channel_clear_attr(std::string channelID);
    // Invitations (op_invite.cpp).
    void user_invite_user(std::string channelID, std::string account, uint32_t uid, std::string extra);
    void user_invite_phone(std::string channelID, std::string phoneNum, uint32_t uid);
    void user_invite_phone2(std::string channelID, std::string phoneNum, std::string sourceNum,
                            std::string extra);
    void user_invite_dtmf(std::string channelID, std::string peer, std::string dtmf);
    void user_invite_accept(std::string channelID, std::string peer, uint32_t peer_uid);
    void user_invite_refuse(std::string channelID, std::string peer, uint32_t peer_uid, std::string extra);
    void user_invite_end(std::string channelID, std::string peer, uint32_t peer_uid);
    // Message sends (op_send.cpp).
    void user_send_app_msg(std::string msg, std::string msgID);
    void user_send_instant_msg(std::string account, uint32_t uid, std::string msg, std::string msgID,
                               std::string options);
    void user_send_channel_msg(std::string channelID, std::string msg, std::string msgID, uint32_t type,
                               bool force);
    void user_send_push_msg(std::string account, uint32_t uid, std::string msg, std::string msgID);
    void user_send_chat_msg(std::string account, uint32_t uid, std::string msg, std::string msgID);
    void user_send_dtmf_msg(uint32_t uid, std::string msg, std::string msgID);
    // Attributes, queries and invoke (op_query.cpp).
    void user_set_background(bool is_background);
    void user_setNetworkStatus(bool isvalid);
    void user_ping();
    void user_set_attr(std::string name, std::string value);
    void user_get_attr(std::string account, std::string name);
    void user_get_attr_all(std::string account);
    void user_query_user_status(std::string account);
    void user_query_user_status_temp(std::string accounts);
    void user_invoke(std::string name, std::string req, std::string callID);
    void user_bc_call(std::string func, std::string args, std::string callID);

    // --- event dispatch (dispatch.cpp; the first five change the log-in
    // state before they raise their events: login.cpp) ---
    void onReconnecting(uint32_t attempt);
    void onReconnected(int reserved);
    void onLoginSuccess(uint32_t uid, int reserved);
    void onLogout(int code);
    void onLoginFailed(int code);
    void onChannelJoined(const std::string& channelID);
    void onChannelJoinFailed(const std::string& channelID, int ecode);
    void onChannelLeaved(const std::string& channelID, int ecode);
    void onChannelUserJoined(const std::string& account, uint32_t uid);
    void onChannelUserLeaved(const std::string& account, uint32_t uid);
    void onChannelUserList(int n, char** accounts, uint32_t* uids);
    void onChannelQueryUserNumResult(const std::string& channelID, int ecode, int num);
    void onChannelQueryUserIsIn(const std::string& channelID, const std::string& account, int isIn);
    void onChannelAttrUpdated(const std::string& channelID, const std::string& name,
                              const std::string& value, const std::string& type);
    void onInviteReceived(const std::string& channelID, const std::string& account, uint32_t uid,
                          const std::string& extra);
    void onInviteReceivedByPeer(const std::string& channelID, const std::string& account, uint32_t uid);
    void onInviteAcceptedByPeer(const std::string& channelID, const std::string& account, uint32_t uid,
                                const std::string& extra);
    void onInviteRefusedByPeer(const std::string& channelID, const std::string& account, uint32_t uid,
                               const std::string& extra);
    void onInviteFailed(const std::string& channelID, const std::string& account, uint32_t uid,
                        int ecode, const std::string& reason, const std::string& extra);
    void onInviteEndByPeer(const std::string& channelID, const std::string& account, uint32_t uid,
                           const std::string& extra);
    void onInviteEndByMyself(const std::string& channelID, const std::string& account, uint32_t uid);
    void onInviteMsg(const std::string& channelID, const std::string& account, uint32_t uid,
                     const std::string& extra);
    void onMessageSendError(const std::string& messageID, int ecode);
    void onMessageSendProgress(const std::string& account, const std::string& messageID,
                               const std::string& type, const std::string& info);
    void onMessageSendSuccess(const std::string& messageID);
    void onMessageAppReceived(const std::string& msg);
    void onMessageInstantReceive(const std::string& account, uint32_t uid, const std::string& msg);
    void onMessageChannelReceive(const std::string& channelID, const std::string& account, uint32_t uid,
                                 const std::string& msg);
    void onInvokeRet(const std::string& callID, const std::string& err, const std::string& resp);
    void onUserAttrResult(const std::string& account, const std::string& name, const std::string& value);
    void onUserAttrAllResult(const std::string& account, const std::string& value);
    void onError(const std::string& name, int ecode, const std::string& desc);
    void onQueryUserStatusResult(const std::string& account, const std::string& status);
    void onBCCall_result(const std::string& reason, const std::string& json_ret, const std::string& callID);

    // --- internal operations that later work builds ---
    // Log-in state machine (login.cpp).
    void on_login_event(int type, int code, const std::string& reason);
    void on_step_failed(int sequence, int code, const std::string& reason);
    void start_login_attempt();
    // No attempt is current any more: its late steps, lines and discovery
    // exchanges change nothing, and its line is closed and dropped.
    void end_login_attempt();
    void retry_login();
    void on_relogin_timer();
    void check_login_timeout();
    // Server discovery (discovery.cpp, ulbs.cpp).
    void start_steps(int sequence);
    void step_lbs(int sequence);
    void dns_result(const std::vector<std::string>& answers);
    void query_ulbs_servers(int sequence, std::shared_ptr<SimpleWork> job, int limit,
                            const std::vector<std::string>& addresses);
    void start_ulbs_job(int sequence, const std::string& server, int port, const std::string& app_id,
                        std::function<void(const std::string& error, const std::string& body)> on_result);
    // Declared only; the builder of discovery defines them (they return values,
    // so they get no placeholder bodies).
    static std::string ipv4_of_ipv6(const std::string& text);
    bool parse_server_lists(const std::string& text);
    int random_ulbs_port();
    bool use_nat64(int nat64_state);
    // Connect step and the line (connect.cpp, line.cpp, server_texts.cpp).
    void step_conn(int sequence);
    void close_login_line();
    void on_line_text(uint32_t sequence, mynet::NetworkTcpStream* stream,
                      const std::shared_ptr<ConnInfo>& line, const std::string& text);
    // True while a text on that line counts: its attempt is current, it is the
    // session's line, and the log-in state waits for what the line can bring.
    bool line_expects_texts(uint32_t sequence, const std::shared_ptr<ConnInfo>& line) const;
    // Calls in flight (calls.cpp); declared only: it returns the call's id.
    int call_api(const std::string& name, const Json::Value& params, CallHandler handler);
    // Message processing (messages.cpp).
    // Parses an envelope; with process set it runs msg_proc on the message and
    // returns null, otherwise it hands the message to the caller.
    std::unique_ptr<LineMessage> parse_line_message(const std::string& text, bool process);
    // Raises the events of one message (null: nothing).
    void msg_proc(LineMessage* message);
    // Starts a fetch, or marks one pending while another is in flight.
    void request_fetch();
    // Asks for the acknowledging fetch 500 ms from now, unless already asked.
    void arm_fetch_deadline();
    void fetch_messages();
    // The ids of a session that has ended (a log-out, or a new log-in): not
    // acknowledged on another account's line, nor kept as seen.
    void forget_received_ids();
    void send_invite_ack(const std::string& channel, const std::string& peer, uint32_t uid);
    // The reports' common block and record names (report_common.cpp).
    void update_report_common();
    std::string get_report_name();
    // Session tick and log upload (tick.cpp).
    void on_session_tick();
    void upload_log();
    // The result of the "log_put" call that answers a "cmd_report" message;
    // last_seq is the last log line the call carried: a success trims the
    // ring up to that line.
    void on_log_put_result(uint32_t last_seq, int code, const std::string& reason, const Json::Value& result);

    // --- members, in declared order (network thread only, but for the two atomics) ---
    Reporter2 reporter;  // the first member: built first

    int32_t nat64_state = 0;
    std::string nat64_prefix = "64:ff9b::";
    int32_t default_line_flags = 1;  // bodies compressed
    std::string lbs_host;
    std::vector<std::string> lbs_resolved;
    std::vector<std::string> lbs_fallback;
    std::string channel_name;
    std::string channel_id;
    int32_t last_failure_code = 0;
    uint64_t last_login_time = 0;
    std::string last_login_token;

    // Configuration integers; the log-in reply overwrites those it carries.
    int32_t config_call_mode = 0;
    int32_t config_call_timeout = 60000;
    int32_t config_msg_set = 0;
    int32_t config_channel_msgid = 0;
    int32_t config_call_concurrent = 60;
    int32_t config_ping_time = 10000;
    int32_t config_line_login3 = 0;
    int32_t config_msgid_cache_time = 120000;
    int32_t config_inst_msg_with_msgid = 0;

    std::string app_id;
    uint32_t server_uid = 0;  // the uid received from the server
    uint32_t login_uid = 0;   // the uid given to the log-in
    uint32_t reconnect_attempts = 0;
    uint64_t last_activity_time = 0;

private:
    std::string line_id_;  // empty: no line; non-empty: online (set_line_id)

public:
    std::shared_ptr<mynet::Timer> session_tick;
    uint32_t cleared_msgid = 0;
    uint32_t last_msgid = 0;
    uint32_t newest_msgid = 0;
    bool fetch_running = false;
    uint32_t fetch_seq = 0;  // numbers the fetches; a result counts only for the newest
    ReceivedIds received_ids;  // taken by id, not yet acknowledged

private:
    std::atomic<int32_t> login_state_{0};  // 0 logged out, 1 logging in, 2 online, 3 reconnecting

public:
    std::string device_id;
    std::string token;
    int32_t attempt_seq = 0;
    std::string stage;
    int32_t retry_window_ms = 0;
    int32_t retry_limit = 1;
    uint64_t window_start = 0;
    int32_t retry_count = 0;
    int32_t backoff_current_ms = 100;
    int32_t backoff_initial_ms = 100;
    int32_t backoff_cap_ms = 2000;
    std::vector<ServerAddr> tcp_servers;
    bool server_mode = false;
    bool background = false;
    bool line_ready = false;
    bool network_valid = true;
    int32_t call_id_counter = 0;
    std::shared_ptr<ConnInfo> current_line;
    std::string account;  // the account given to the last log-in: the own account
    uint64_t fetch_deadline = 0;
    uint64_t last_fetch_time = 0;
    bool fetch_pending = false;
    uint32_t msg_counter = 0;
    ICallBack* callback;  // read afresh by every dispatch; never owned
    std::shared_ptr<mynet::Timer> login_tick;
    uint64_t last_channel_msg_num = 0;
    // Counts the joins and leaves sent: a join's success sets the channel
    // fields only while no later join or leave has been asked for, so that a
    // reply that comes late cannot bring back a channel the host left.
    uint32_t channel_request_seq = 0;
    // Report records of the telephone invitations going on, keyed by channel
    // name + number; ended and erased with their invitation, bounded.
    InviteRecords invite_records;
    std::shared_ptr<Reporter2::T> login_record;
    std::unique_ptr<Json::Value> step_report_params;

    // Channel message statistics ("chrp"), read and reset by the session tick.
    uint64_t chrp_window_start = 0;
    int32_t chrp_sends = 0;
    int32_t chrp_successes = 0;
    int32_t chrp_failures = 0;
    uint64_t chrp_success_ms = 0;
    uint64_t chrp_failure_ms = 0;

    uint64_t login_send_time = 0;
    CallManager call_manager;
    mynet::TaskQueue* queue;  // the API object's; never owned
    MsgIdCache msgid_cache;
    std::string report_device_id = "unknown_device_id";
    std::string report_device_info = "unknown_device_info";
    bool force_ipv4 = false;
    bool reduced_resends = false;
    int32_t fallback_delay_ms = 500;
    int32_t port_spread = 2;
    std::string fake_lbs_ip;
    int32_t log_upload_percent = 100;
    std::string dbg_server_host;
    int32_t dbg_server_port = 0;

private:
    void on_login_tick();
    // The results of the two fetch calls (messages.cpp); params are the
    // arguments the call was made with.
    void on_getmsg_result(const Json::Value& params, int code, const Json::Value& result);
    void on_getmsg2_result(const Json::Value& params, int code, const Json::Value& result);
    // What both results end with: the fetch is over; another follows at once
    // (more), or the acknowledgement of what is still unacknowledged is due
    // after the usual delay.
    void end_fetch(bool more, size_t taken);
    // Something taken waits for a fetch to acknowledge it: the ids taken by id
    // (config_msg_set 1), else an in-order id past the one last cleared.
    bool acknowledgement_waits() const;

    std::atomic<bool> online_{false};  // line_id_ non-empty, kept in step by set_line_id
};

}  // namespace zuvro_sdk
