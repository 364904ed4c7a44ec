// Server discovery, the first step of every log-in attempt: resolve the
// discovery host, ask the discovery servers (and, after the fallback delay,
// the built-in fallback addresses) and take the first usable server list.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "mynetlib/address.h"
#include "mynetlib/resolve.h"
#include "sdk2/zuvrosdk/discovery_codec.h"
#include "sdk2/zuvrosdk/session.h"
#include "sdk2/zuvrosdk/ulbs.h"
#include "sdk2/zuvrosdk/work.h"

namespace zuvro_sdk {

namespace {

constexpr int kStepTries = 2;
constexpr int kStepTimeoutMs = 10000;
constexpr int kDnsTimeoutMs = 6000;
constexpr int kResolvedLimit = 2;
constexpr int kFallbackLimit = 3;
constexpr std::string::size_type kResultLogChars = 128;
constexpr std::string::size_type kWrongJsonChars = 20;

// Never destroyed: network-thread code may still run while the process exits.
LbsStepEndHook& step_end_hook() {
    static LbsStepEndHook* hook = new LbsStepEndHook();
    return *hook;
}

// The step's end (step_lbs::on_done).
void step_lbs_on_done(InterfaceLinkD& s, int n, const std::string& outcome) {
    if (!lbs_attempt_current(s, n)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s wrong state %d : %d %s", now_ms(), "lbs", n, s.attempt_seq,
                  s.stage.c_str());
        return;
    }
    const LbsStepEndHook& hook = step_end_hook();
    if (outcome.empty()) {
        s.stage = "conn";
        if (hook) {
            hook(s, n, 0, std::string());
        } else {
            s.step_conn(n);
        }
        return;
    }
    if (hook) {
        hook(s, n, 201, "lbs failed");
    } else {
        s.on_step_failed(n, 201, "lbs failed");
    }
}

// The DNS answer of the discovery host (step_lbs::on_resolved).
void step_lbs_on_resolved(InterfaceLinkD& s, uint64_t t0, int n, const std::shared_ptr<SimpleWork>& job, int code,
                          const std::vector<std::string>& addresses) {
    if (!lbs_attempt_current(s, n)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s ignore dns result %d : %d %s", now_ms(), "lbs", n,
                  s.attempt_seq, s.stage.c_str());
        return;
    }
    Json::Value* params = s.step_report_params.get();
    if (params != nullptr) (*params)["h1t1"] = Json::UInt64(now_ms() - t0);
    if (code == 0 && !addresses.empty()) {
        s.dns_result(addresses);
        if (params != nullptr) (*params)["h1i1"] = InterfaceLinkD::join_strings(s.lbs_resolved);
        // A copy: the exchanges must not depend on the list staying as it is.
        const std::vector<std::string> resolved = s.lbs_resolved;
        s.query_ulbs_servers(n, job, kResolvedLimit, resolved);
        return;
    }
    if (params != nullptr) (*params)["h1e1"] = code;
    job->end_step_job("ecode:" + std::to_string(code), false);
}

// The step body (step_lbs::run).
void step_lbs_run(InterfaceLinkD& s, int n, const std::shared_ptr<SimpleWork>& job) {
    const uint64_t t0 = now_ms();
    InterfaceLinkD* session = &s;
    // An empty host gives no callback at all: the step then rests on the fallback.
    (void)resolve_hostname(
        s.lbs_host,
        [session, t0, n, job](int code, const std::string&, std::vector<std::string>& addresses) {
            step_lbs_on_resolved(*session, t0, n, job, code, addresses);
        },
        kDnsTimeoutMs);
    if (s.fallback_delay_ms > 0) {
        // step_lbs::on_fallback: the exchanges test the attempt themselves.
        s.run_later(s.fallback_delay_ms, [session, n, job]() {
            if (job->is_done()) return;
            const std::vector<std::string> fallback = session->lbs_fallback;
            session->query_ulbs_servers(n, job, kFallbackLimit, fallback);
        });
    }
}

}  // namespace

void set_lbs_step_end_hook_for_tests(LbsStepEndHook hook) { step_end_hook() = std::move(hook); }

void InterfaceLinkD::start_steps(int sequence) {
    stage = "lbs";
    step_lbs(sequence);
}

void InterfaceLinkD::step_lbs(int sequence) {
    step_report_params = std::make_unique<Json::Value>(Json::objectValue);
    (*step_report_params)["step"] = "lbs";
    (*step_report_params)["retry"] = retry_count;

    const int n = sequence;
    auto job = std::make_shared<SimpleWork>(
        kStepTries, kStepTimeoutMs, [this, n](const std::shared_ptr<SimpleWork>& j) { step_lbs_run(*this, n, j); },
        [this, n](const std::shared_ptr<SimpleWork>&, const std::string& outcome) {
            step_lbs_on_done(*this, n, outcome);
        });
    job->start();
}

void InterfaceLinkD::dns_result(const std::vector<std::string>& answers) {
    const DnsAnswer answer = zuvro_sdk::dns_result(answers, nat64_prefix, force_ipv4);
    nat64_state = answer.nat64_state;
    if (answer.prefix_learnt) {
        nat64_prefix = answer.nat64_prefix;
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s sethead %s", now_ms(), "dns.", nat64_prefix.c_str());
    }
    lbs_resolved.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string& text = answers[i];
        const std::string& ipv4 = i < answer.addresses.size() ? answer.addresses[i] : text;
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s dns_result %s:%s", now_ms(), "dns.", lbs_host.c_str(),
                  text.c_str());
        if (mynet::is_ipv6(text)) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s dns_result nat64 %s:%s -> %s", now_ms(), "dns.",
                      lbs_host.c_str(), text.c_str(), ipv4.c_str());
        }
        lbs_resolved.push_back(ipv4);
    }
}

std::string InterfaceLinkD::ipv4_of_ipv6(const std::string& text) { return zuvro_sdk::ipv4_of_ipv6(text); }

void InterfaceLinkD::query_ulbs_servers(int sequence, std::shared_ptr<SimpleWork> job, int limit,
                                        const std::vector<std::string>& addresses) {
    const uint64_t t0 = now_ms();
    const int n = sequence;
    const std::size_t count = limit > 0 ? std::min(static_cast<std::size_t>(limit), addresses.size()) : 0;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string address = addresses[index];
        // query_ulbs_servers::on_result
        auto on_result = [this, t0, address, index, n, job](const std::string& error, const std::string& body) {
            (void)index;
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s result %s %s", now_ms(), "ulbs", error.c_str(),
                      body.substr(0, kResultLogChars).c_str());
            if (!lbs_attempt_current(*this, n)) return;
            Json::Value* params = step_report_params.get();
            if (params != nullptr) {
                (*params)["t2"] = Json::UInt64(now_ms() - t0);
                (*params)["i2"] = "udp:" + address;
            }
            if (error.empty()) {
                if (parse_server_lists(body)) {
                    job->end_step_job(std::string(), false);
                    return;
                }
                if (params != nullptr) (*params)["e2"] = "wrongjson:" + body.substr(0, kWrongJsonChars);
            } else if (params != nullptr) {
                (*params)["e2"] = "failed:" + error;
            }
            job->end_step_job("failed", false);
        };
        start_ulbs_job(n, address, random_ulbs_port(), app_id, std::move(on_result));
    }
}

bool InterfaceLinkD::parse_server_lists(const std::string& text) {
    std::optional<std::vector<ServerAddr>> servers = zuvro_sdk::parse_server_lists(text);
    if (!servers) return false;
    tcp_servers = std::move(*servers);
    return true;
}

}  // namespace zuvro_sdk
