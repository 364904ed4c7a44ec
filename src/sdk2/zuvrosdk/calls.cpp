#include "sdk2/zuvrosdk/calls.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "sdk2/zuvrosdk/call_codec.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr uint64_t kCallTimeoutMs = 10000;
constexpr int kWayLocal = 0;
constexpr int kWayLine = 2;

std::string cut100(const std::string& text) { return text.substr(0, 100); }

bool is_reported(const std::string& name) { return name == "user_ext_call" || name == "user_sendmsg"; }

// The age of a call; a clock set back (only tests can do that) gives 0, not a
// huge unsigned difference.
uint64_t age_of(const ApiCall& call, uint64_t now) {
    return now > call.queued_time ? now - call.queued_time : 0;
}

}  // namespace

CallReportEnd call_report_end(const ApiCall& call, int way, const std::string& peer_ip, int code,
                              const std::string& reason) {
    CallReportEnd out;
    out.params = Json::Value(Json::objectValue);
    out.params["way"] = way;
    out.params["callip"] = peer_ip;
    if (code == kCallOk) {
        std::string msgid;
        if (call.name == "user_sendmsg" && text_member(call.response, "msgid", msgid)) out.params["msgid"] = msgid;
        out.ok = true;
        out.result = "success";
    } else {
        out.params["error"] = reason;
        out.ok = false;
        out.result = code == kCallError ? "timeout" : "failed";
    }
    return out;
}

// ---------------------------------------------------------------------------

int InterfaceLinkD::call_api(const std::string& name, const Json::Value& params, CallHandler handler) {
    const int32_t id = ++call_id_counter;
    log_write(LOG_DETAIL, LOG_MODULE, "%llu : call_api %d %d %s %d", now_ms(), 0, id, name.c_str(), 0);
    auto call = std::make_shared<ApiCall>();
    call->id = id;
    call->name = name;
    call->params = params;
    call->handler = std::move(handler);
    call_manager.add(call);
    return id;
}

// ---------------------------------------------------------------------------

void CallManager::add(const std::shared_ptr<ApiCall>& call) {
    const uint64_t now = now_ms();
    if (is_reported(call->name)) {
        const std::string key = (owner_->server_uid != 0 ? std::to_string(owner_->server_uid)
                                                         : owner_->report_device_id) +
                                std::to_string(now);
        Json::Value params(Json::objectValue);
        params["method"] = call->name;
        call->report = owner_->reporter.begin("call", key, params);
    }
    call->queued_time = now;
    pending_.push_back(call);
    index_[call->id] = Position{std::prev(pending_.end()), false};
    pump();
}

void CallManager::pump() {
    if (busy_ || batch_) return;
    expire_calls();
    while (!pending_.empty() && in_flight_count_ < owner_->config_call_concurrent) {
        // The head waits for a ready line; calls go out strictly in queuing order.
        if (!owner_->line_ready || !owner_->current_line) return;
        std::shared_ptr<ApiCall> call = pending_.front();
        // The call keeps its position object: the index stays valid.
        in_flight_.splice(in_flight_.end(), pending_, pending_.begin());
        auto at = index_.find(call->id);
        if (at != index_.end()) at->second.sent = true;
        call->state = ApiCall::kSent;
        ++in_flight_count_;
        if (!tcp_call(*call)) fail_too_large(call);
    }
}

bool CallManager::tcp_call(const ApiCall& call) {
    const std::string params_json = json_write_compact(call.params);
    if (log_wanted(LOG_DETAIL))
        log_write(LOG_DETAIL, LOG_MODULE, "%llu : tcp_call %u %s %s", now_ms(), static_cast<unsigned>(call.id),
                  call.name.c_str(), cut100(params_json).c_str());
    const std::string text = call_request_text(call.name, call.id, params_json);
    if (!owner_->current_line) return true;
    const std::shared_ptr<InterfaceLinkD::ConnInfo> line = owner_->current_line;
    if (!line->send_packet(text)) return false;
    if (send_hook_for_tests_) send_hook_for_tests_(text);
    return true;
}

void CallManager::on_call_ret(int32_t id, const std::string& json_text, const std::string& peer_ip) {
    std::shared_ptr<ApiCall> call = find_call(id);
    if (!call) {
        // Late replies of calls already ended end here too.
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : res : can't find call %d ", now_ms(), id);
        return;
    }
    complete_call(call, kWayLine, peer_ip, kCallOk, "", json_text);
}

std::shared_ptr<ApiCall> CallManager::find_call(int32_t id) const {
    const auto at = index_.find(id);
    if (at == index_.end() || !at->second.sent) return nullptr;
    return *at->second.it;
}

void CallManager::complete_call(const std::shared_ptr<ApiCall>& call_arg, int way, const std::string& peer_ip,
                                int code, const std::string& reason_arg, const std::string& json_text) {
    if (!call_arg) return;
    // The lists may drop their reference while the handler runs.
    const std::shared_ptr<ApiCall> call = call_arg;
    // Restored, not cleared, at the end: a completion nested in a handler or in
    // the log-out it brings about leaves the sending to the outermost one.
    const bool was_busy = busy_;
    busy_ = true;

    if (call->state != ApiCall::kEnded) {
        const int32_t old_state = call->state;
        call->state = ApiCall::kEnded;
        if (old_state == ApiCall::kSent && in_flight_count_ > 0) --in_flight_count_;

        std::string reason = reason_arg;
        if (code == kCallOk) {
            CallReply reply = read_call_reply(json_text);
            code = reply.code;
            if (code != kCallOk) reason = reply.reason;
            call->response = std::move(reply.response);
        }

        // The excerpt costs a JSON writing: made only when a line will be read.
        const std::string excerpt = (code != kCallOk || log_wanted(LOG_DETAIL))
                                        ? cut100(json_write_compact(call->response))
                                        : std::string();
        log_write(LOG_DETAIL, LOG_MODULE, "%llu : call_ret %d %d %s %s ", now_ms(), call->id, code, reason.c_str(),
                  excerpt.c_str());
        if (code != kCallOk)
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : call_ret %d %d %s %s ", now_ms(), call->id, code,
                      reason.c_str(), excerpt.c_str());

        if (call->report) {
            const CallReportEnd end = call_report_end(*call, way, peer_ip, code, reason);
            call->report->end(end.ok, end.result, end.params);
            call->report.reset();
        }

        if (call->handler) call->handler(code, reason, call->response);
        const int logout_code = call_failure_logout_code(code, reason);
        if (logout_code != 0) owner_->onLogout(logout_code);
    }

    forget(call->id);
    busy_ = was_busy;
    pump();
}

void CallManager::forget(int32_t id) {
    const auto at = index_.find(id);
    if (at == index_.end()) return;
    (at->second.sent ? in_flight_ : pending_).erase(at->second.it);
    index_.erase(at);
}

void CallManager::fail_too_large(const std::shared_ptr<ApiCall>& call) {
    // Ended as one of a batch: its pump would send the next call from inside
    // this one, a level deeper for each request too large in a row.
    const bool was_batch = batch_;
    batch_ = true;
    complete_call(call, kWayLocal, "", kCallFailed, kCallTooLarge, "");
    batch_ = was_batch;
}

void CallManager::remove_call(CallList& list, int32_t id) {
    auto it = std::find_if(list.begin(), list.end(),
                           [id](const std::shared_ptr<ApiCall>& call) { return call->id == id; });
    if (it != list.end()) list.erase(it);
}

void CallManager::expire_calls() {
    if (busy_ || batch_) return;
    const uint64_t timeout =
        owner_->config_call_mode == 1 ? static_cast<uint64_t>(std::max(owner_->config_call_timeout, 0))
                                      : kCallTimeoutMs;
    // Each list is ordered by queuing: the first call young enough ends the scan.
    CallList expired;
    const uint64_t now = now_ms();
    for (const CallList* list : {&in_flight_, &pending_}) {
        for (const std::shared_ptr<ApiCall>& call : *list) {
            if (age_of(*call, now) <= timeout) break;
            expired.push_back(call);
        }
    }
    if (!expired.empty()) fail_batch(expired, kCallError, "time out");
}

void CallManager::fail_all_calls() { fail_batch(CallList(pending_), kCallError, "time out"); }

void CallManager::fail_all_on_logout() {
    CallList batch(in_flight_);
    batch.insert(batch.end(), pending_.begin(), pending_.end());
    fail_batch(batch, kCallError, "time out");
}

void CallManager::fail_calls_named(const std::string& name) {
    CallList batch;
    for (const CallList* list : {&in_flight_, &pending_}) {
        for (const std::shared_ptr<ApiCall>& call : *list) {
            if (call->name == name && call->state != ApiCall::kEnded) batch.push_back(call);
        }
    }
    if (!batch.empty()) fail_batch(batch, kCallError, "time out");
}

void CallManager::fail_batch(const CallList& batch, int code, const std::string& reason) {
    const bool was_batch = batch_;
    batch_ = true;
    for (const std::shared_ptr<ApiCall>& call : batch) complete_call(call, kWayLocal, "", code, reason, "");
    batch_ = was_batch;
    pump();
}

void CallManager::resend_all() {
    // The new line's flags may frame differently; what it cannot take ends
    // after the walk, which its handlers' calls must not disturb.
    CallList refused;
    for (const std::shared_ptr<ApiCall>& call : in_flight_) {
        if (!tcp_call(*call)) refused.push_back(call);
    }
    if (!refused.empty()) fail_batch(refused, kCallFailed, kCallTooLarge);
}

}  // namespace zuvro_sdk
