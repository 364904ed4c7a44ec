// The session tick, every 100 ms on the network thread, and the log's two roads
// out: the hand-over to the host for upload and the result of "log_put".
#include <string>

#include "base/clock.h"
#include "base/compress.h"
#include "base/log.h"
#include "base/random.h"
#include "build_settings.h"
#include "sdk2/zuvrosdk/log_upload.h"
#include "sdk2/zuvrosdk/report_codec.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

// Silence on the line after which the session is logged out.
constexpr uint64_t kIdleForegroundMs = 185000;
constexpr uint64_t kIdleBackgroundMs = 905000;
// The periodic fetch: while the line is ready, and while it is being regained.
constexpr uint64_t kFetchReadyMs = 900000;
constexpr uint64_t kFetchRegainMs = 3000;
// The window of the channel-message statistics.
constexpr uint64_t kChrpWindowMs = 60000;

}  // namespace

void InterfaceLinkD::on_session_tick() {
    const uint64_t now = now_ms();

    // Calls time out here, counted from their queuing.
    call_manager.expire_calls();
    msgid_cache.expire(*this);

    if (!line_id().empty()) {
        const uint64_t idle = now - last_activity_time;
        if (idle > (background ? kIdleBackgroundMs : kIdleForegroundMs)) onLogout(102);
    }

    // The acknowledgement of messages taken, once their deadline has come.
    if (server_uid != 0 && !line_id().empty() && line_ready) {
        const bool due = fetch_deadline != 0 && now >= fetch_deadline;
        if (due && acknowledgement_waits()) request_fetch();
    }

    if (fetch_pending) request_fetch();

    if (server_uid != 0 && !line_id().empty()) {
        const uint64_t interval = line_ready ? kFetchReadyMs : kFetchRegainMs;
        if (now - last_fetch_time >= interval) request_fetch();
    }

    // With no channel message at all the window stays where it is, so the
    // next message opens a new one.
    if (now - chrp_window_start >= kChrpWindowMs && (chrp_sends > 0 || chrp_successes > 0 || chrp_failures > 0)) {
        const Json::Value params =
            chrp_params(chrp_sends, chrp_successes, chrp_failures, chrp_success_ms, chrp_failure_ms);
        chrp_window_start = now;
        chrp_sends = 0;
        chrp_successes = 0;
        chrp_failures = 0;
        chrp_success_ms = 0;
        chrp_failure_ms = 0;
        reporter.begin("chrp", report_device_id + std::to_string(now), params)->end(true, "ok", Json::Value());
    }
}

void InterfaceLinkD::upload_log() {
    if (random_number() % 100 >= log_upload_percent) return;
    if (callback == nullptr) return;
    callback->onDbg("__report_log__url", log_upload_url(ZUVRO_LOG_UPLOAD_HOST, app_id));
    // The ring is not trimmed: the host's upload is never confirmed, so the same
    // lines go out again with the next hand-over.
    uint32_t last = 0;
    const std::string dump = log_ring_dump(last);
    callback->onDbg("__report_log", compress_string(dump));
}

void InterfaceLinkD::on_log_put_result(uint32_t last_seq, int code, const std::string&, const Json::Value&) {
    // A failed or timed-out call leaves the lines for the next request.
    if (code == 0) log_ring_trim(last_seq);
}

}  // namespace zuvro_sdk
