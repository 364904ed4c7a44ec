#include "sdk2/zuvrosdk/session.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "build_settings.h"
#include "mynetlib/timer.h"

namespace zuvro_sdk {

namespace {

constexpr int kTickMs = 100;
constexpr int32_t kMaxPort = 65535;

// The leading decimal number of a text, as atoi reads it, but clamped to the
// 32-bit range instead of overflowing; 0 when the text starts with no number.
int32_t leading_int(const std::string& text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

InterfaceLinkD::InterfaceLinkD(ICallBack* callback_arg, mynet::TaskQueue* queue_arg)
    : callback(callback_arg), queue(queue_arg) {
    login_tick = std::make_shared<mynet::Timer>();
    login_tick->start_on_step(kTickMs, -1, [this](mynet::Timer*) { on_login_tick(); });
    lbs_host = ZUVRO_LBS_HOST;
    lbs_fallback = {ZUVRO_LBS_FALLBACK_1, ZUVRO_LBS_FALLBACK_2, ZUVRO_LBS_FALLBACK_3};
    session_tick = std::make_shared<mynet::Timer>();
    call_manager.set_owner(this);
    session_tick->start_on_step(kTickMs, -1, [this](mynet::Timer*) { on_session_tick(); });
}

InterfaceLinkD::~InterfaceLinkD() {
    login_tick->stop();
    session_tick->stop();
}

void InterfaceLinkD::set_line_id(std::string id) {
    line_id_ = std::move(id);
    online_.store(!line_id_.empty(), std::memory_order_release);
}

void InterfaceLinkD::on_login_tick() { check_login_timeout(); }

void InterfaceLinkD::run_later(int ms, std::function<void()> fn) { mynet::run_after(ms, std::move(fn)); }

std::string InterfaceLinkD::join_strings(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += item;
        out += ';';
    }
    return out;
}

void InterfaceLinkD::user_dbg(const std::string& a, const std::string& b) {
    // The keys are tested in this order; some rows end the call, the others
    // fall through so that their key also reaches the log line below.
    if (a == "_device_id") {
        report_device_id = b;
        update_report_common();
        return;
    }
    if (a == "_device_info") {
        report_device_info = b;
        update_report_common();
        return;
    }
    if (a == "force_ipv4") force_ipv4 = (b == "1");
    if (a == "lbs_100") {
        reduced_resends = true;
        fallback_delay_ms = 6000;
        port_spread = 8;
        lbs_host = ZUVRO_LBS_ALT_HOST;
        lbs_fallback = {ZUVRO_LBS_ALT_FALLBACK};
        log_upload_percent = 5;
        reporter.enabled = (random_number() % 100 < 5);
    }
    if (a == "fake_lbs_ip") fake_lbs_ip = b;
    if (a == "lbs_result") return;
    if (a == "mode" && b == "sdkserver") {
        server_mode = true;
        return;
    }
    if (a == "_vid") {
        app_id = b;
        update_report_common();
        return;
    }
    if (a == "_dbg_ap") {
        // A value without ":" names a host and no port.
        const std::string::size_type colon = b.find(':');
        std::string host = b.substr(0, colon);
        const int32_t port = colon == std::string::npos ? 0 : leading_int(b.substr(colon + 1));
        // A port no socket can take would go out as another one (or none): keep
        // the setting as it was. An empty host still clears the debug server.
        if (!host.empty() && (port < 1 || port > kMaxPort)) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s _dbg_ap b=\"%s\" ignored : wrong port", now_ms(), "usr",
                      b.c_str());
            return;
        }
        dbg_server_host = std::move(host);
        dbg_server_port = port;
        return;
    }
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s user_dbg a=\"%s\" b=\"%s\"", now_ms(), "usr", a.c_str(),
              b.c_str());
    if (a == "tcpflag") default_line_flags = leading_int(b);
    if (a == "lbss") {
        lbs_host = b;
        lbs_fallback = {b};
        log_upload_percent = 0;
    }
    if (a == "norpt") reporter.enabled = b.empty();
    if (a == "query_user_status") user_query_user_status_temp(b);
}

}  // namespace zuvro_sdk
