// The log-in state machine: log-in and log-out, numbered attempts with their
// retry window, count and back-off, the event machine fed by the connect step
// and the server texts, and the five handlers that change the state before
// raising the host's events. Network thread only.
#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/task_queue.h"
#include "mynetlib/timer.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr const char* kVersionText = "1.2.0.908";
constexpr uint64_t kRepeat206Ms = 60000;

// The time since a window start as the state machine compares it: a signed
// 32-bit value, so a start in the future reads as a negative time.
int32_t elapsed_since(uint64_t start) { return static_cast<int32_t>(static_cast<uint32_t>(now_ms() - start)); }

int32_t seconds_to_ms(int seconds) {
    const int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

}  // namespace

void InterfaceLinkD::user_login(std::string vid, std::string account_arg, std::string token_arg, uint32_t uid,
                                std::string deviceID, int retry_time_s, int retry_count_arg) {
    // The token stays out of the log.
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s user_login: ver %s %d vid %s account %s uid %u device %s",
              now_ms(), "usr", kVersionText, get_sdk_version(), vid.substr(0, 6).c_str(), account_arg.c_str(), uid,
              deviceID.substr(0, 8).c_str());
    const int state = login_state();
    if (state != 0) {
        onError("login", 208, "login in wrong status : " + std::to_string(state));
        return;
    }
    // Operations posted meanwhile wait for the log-in's outcome.
    if (queue != nullptr) queue->pause();
    update_report_common();
    set_login_state(1);

    if (token_arg == last_login_token) {
        if (last_failure_code == 204) {
            onLoginFailed(204);
            return;
        }
        if (last_failure_code == 206 && last_login_time != 0 && now_ms() - last_login_time < kRepeat206Ms) {
            onLoginFailed(206);
            return;
        }
    }
    last_login_token = token_arg;
    last_login_time = now_ms();

    const std::string use_app_id = vid.empty() ? app_id : vid;
    if (use_app_id.empty()) {
        onError("login", 1004, "login with empty vendorKey");
        onLoginFailed(1004);
        return;
    }
    app_id = use_app_id;

    if (login_record != nullptr) {
        login_record->end(false, "relogin",
                          step_report_params != nullptr ? *step_report_params : Json::Value(Json::objectValue));
        login_record.reset();
    }
    step_report_params = std::make_unique<Json::Value>(Json::objectValue);

    retry_window_ms = seconds_to_ms(retry_time_s);
    retry_limit = retry_count_arg;
    window_start = now_ms();
    retry_count = 0;
    account = std::move(account_arg);
    token = std::move(token_arg);
    device_id = std::move(deviceID);
    login_uid = uid;
    fetch_running = false;
    // A new session: the last one's ids are neither acknowledged on this
    // line (perhaps another account's) nor kept as seen, and its message ids
    // count for nothing here.
    forget_received_ids();
    last_msgid = 0;
    newest_msgid = 0;
    cleared_msgid = 0;

    call_manager.fail_all_calls();
    update_report_common();

    Json::Value params(Json::objectValue);
    params["reserve"] = 0;
    params["rmt"] = retry_time_s;
    params["rmc"] = retry_count_arg;
    login_record = reporter.begin("login", app_id + account + std::to_string(now_ms()), params);

    channel_name.clear();
    last_channel_msg_num = 0;
    start_login_attempt();
}

void InterfaceLinkD::start_login_attempt() {
    backoff_current_ms = backoff_initial_ms;
    ++retry_count;
    stage = "dns";
    ++attempt_seq;
    start_steps(attempt_seq);
}

void InterfaceLinkD::end_login_attempt() {
    // The callbacks of an attempt count only while its stage is the session's.
    stage.clear();
    line_ready = false;
    // Dropped before it is closed, so that its close reports nothing.
    if (current_line != nullptr) {
        const std::shared_ptr<ConnInfo> line = std::move(current_line);
        current_line.reset();
        line->close();
    }
}

void InterfaceLinkD::retry_login() {
    if (elapsed_since(window_start) < retry_window_ms && retry_count < retry_limit) {
        ++retry_count;
        line_ready = false;
        // Dropped before it is closed: the close handler reports a lost line
        // only for the session's current line, so this close stays silent and
        // the failure that led here is not counted a second time.
        if (current_line != nullptr) {
            const std::shared_ptr<ConnInfo> line = std::move(current_line);
            current_line.reset();
            line->close();
        }
        // The timer cannot be cancelled: it acts only if no other attempt has
        // begun and the log-in is still under way when it fires.
        const int32_t seq = attempt_seq;
        mynet::run_after(backoff_current_ms, [this, seq] {
            const int state = login_state();
            if (seq == attempt_seq && (state == 1 || state == 3)) on_relogin_timer();
        });
        return;
    }
    switch (login_state()) {
        case 1:
            onLoginFailed(201);
            break;
        case 3:
            onLogout(102);
            break;
        default:
            break;
    }
}

void InterfaceLinkD::on_relogin_timer() {
    backoff_current_ms = std::min(backoff_current_ms * 2, backoff_cap_ms);
    stage = "dns";
    ++attempt_seq;
    start_steps(attempt_seq);
}

void InterfaceLinkD::on_login_event(int type, int code, const std::string& reason) {
    const int state = login_state();
    const auto log_wrong = [state, type] {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : wrong state / event : %d %d", now_ms(), state, type);
    };
    const auto reset = [this] {
        retry_count = 0;
        backoff_current_ms = backoff_initial_ms;
        window_start = now_ms();
    };
    switch (type) {
        case 0:  // the connect step failed
            if (state == 1) {
                onLoginFailed(201);
            } else if (state == 3) {
                reset();
                retry_login();
            } else {
                log_wrong();
            }
            break;
        case 1:  // the line was lost
            if (state == 1) {
                onLoginFailed(201);
            } else if (state == 2 || state == 3) {
                if (state == 2) set_login_state(3);
                reset();
                retry_login();
            }
            break;
        case 2:  // the log-in was refused
            if (state == 1) {
                onLoginFailed(code);
                if (code != 201) onError("login", code, reason);
            } else if (state == 2 || state == 3) {
                log_wrong();
            }
            break;
        case 3:  // the relogin was refused
            if (state == 3) onLogout(code);
            break;
        default:
            break;
    }
}

void InterfaceLinkD::on_step_failed(int sequence, int code, const std::string& reason) {
    (void)reason;
    if (sequence != attempt_seq) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s wrong state %d : %d ", now_ms(), "conn", sequence,
                  attempt_seq);
        return;
    }
    switch (login_state()) {
        case 1:
            onLoginFailed(code);
            break;
        case 3:
            // No reset: discovery failures use up the window and the count.
            retry_login();
            break;
        default:
            break;
    }
}

void InterfaceLinkD::check_login_timeout() {
    if (login_state() != 1) return;
    const uint64_t elapsed = now_ms() - window_start;
    if (retry_window_ms < 0 || elapsed > static_cast<uint64_t>(retry_window_ms)) onLoginFailed(201);
}

void InterfaceLinkD::onLoginFailed(int code) {
    if (login_state() != 1) return;
    if (queue != nullptr) queue->resume();
    const int32_t elapsed = elapsed_since(window_start);
    if ((code == 201 || code == 1002) && elapsed < retry_window_ms && retry_count < retry_limit) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s retry login, count %d %d,  time %u %u ", now_ms(), "login",
                  retry_count, retry_limit, static_cast<unsigned>(elapsed), static_cast<unsigned>(retry_window_ms));
        retry_login();
        return;
    }
    set_login_state(0);
    end_login_attempt();
    if (login_record != nullptr && step_report_params != nullptr) {
        (*step_report_params)["ecode"] = code;
        login_record->end(false, "failed", *step_report_params);
        login_record.reset();
    }
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onLoginFailed %d", now_ms(), "usr.cb", code);
    last_failure_code = code;
    upload_log();
    if (callback != nullptr) callback->onLoginFailed(code);
}

void InterfaceLinkD::onLoginSuccess(uint32_t uid, int reserved) {
    if (login_state() != 1) return;
    if (queue != nullptr) queue->resume();
    if (step_report_params != nullptr) {
        Json::Value& params = *step_report_params;
        params["uid"] = Json::UInt(uid);
        params["t4"] = Json::UInt64(now_ms() - login_send_time);
        params["step"] = "done";
        if (login_record != nullptr) {
            login_record->end(true, "success", params);
            login_record.reset();
        }
    }
    reconnect_attempts = 0;
    last_activity_time = now_ms();
    set_login_state(2);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onLoginSuccess %u %u", now_ms(), "usr.cb", uid,
              static_cast<unsigned>(reserved));
    last_failure_code = 0;
    if (callback != nullptr) callback->onLoginSuccess(uid, reserved);
}

void InterfaceLinkD::onLogout(int code) {
    // Without a line id the session is already logged out.
    if (line_id().empty()) return;
    end_login_attempt();
    set_line_id("");
    server_uid = 0;
    set_login_state(0);
    // Nothing can acknowledge them any more; their memory goes now.
    forget_received_ids();
    if (config_call_mode == 1) call_manager.fail_all_on_logout();
    // The log-in that made them is over: their invitations can no longer be
    // followed.
    invite_records.end_all("logout");
    // A log-out call can no longer be answered: ended now, its handler resumes
    // the queue (the line id is gone, so it raises nothing more).
    call_manager.fail_calls_named("user_logout");
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onLogout %d", now_ms(), "usr.cb", code);
    if (code != 101) upload_log();
    if (callback != nullptr) callback->onLogout(code);
}

void InterfaceLinkD::onReconnecting(uint32_t attempt) {
    if (attempt > static_cast<uint32_t>(retry_limit)) {
        onLogout(102);
        return;
    }
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onReconnecting %u", now_ms(), "usr.cb", attempt);
    if (callback != nullptr) callback->onReconnecting(attempt);
}

void InterfaceLinkD::onReconnected(int reserved) {
    reconnect_attempts = 0;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s onReconnected %u", now_ms(), "usr.cb",
              static_cast<unsigned>(reserved));
    if (callback != nullptr) callback->onReconnected(reserved);
}

void InterfaceLinkD::user_logout() {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s user_logout", now_ms(), "usr");
    if (line_id().empty()) {
        onError("logout", 108, "logout when logouted, ignore this action");
        return;
    }
    if (queue != nullptr) queue->pause();
    Json::Value params(Json::objectValue);
    params["line"] = line_id();
    // Everything handed to the host is acknowledged, also what the delayed
    // acknowledging fetch has not yet reported: else the next session, in
    // this process or another, would receive it again.
    params["ver_clear"] = Json::UInt(last_msgid);
    // The line id of the moment: a relogin meanwhile gives a new one.
    const std::string kept_line = line_id();
    const auto on_result = [this, kept_line](int code, const std::string& reason, const Json::Value& result) {
        (void)code;
        (void)reason;
        (void)result;
        if (queue != nullptr) queue->resume();
        // Logged out meanwhile (kick, refused relogin, ...): already told.
        if (line_id().empty()) return;
        if (line_id() != kept_line) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s logouted when relogin", now_ms(), "info");
            return;
        }
        onLogout(101);
    };
    call_api("user_logout", params, on_result);
}

}  // namespace zuvro_sdk
