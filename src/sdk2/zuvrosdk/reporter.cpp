#include "sdk2/zuvrosdk/reporter.h"

#include <cstring>

#include "base/clock.h"
#include "base/compress.h"
#include "base/log.h"
#include "base/random.h"
#include "build_settings.h"
#include "mynetlib/address.h"
#include "mynetlib/byte_buffer.h"
#include "mynetlib/resolve.h"
#include "mynetlib/udp.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/report_codec.h"

namespace zuvro_sdk {

namespace {

// Runner settings (ms): first delay, back-off initial and cap, work time-out.
constexpr int kFirstDelayMs = 1000;
constexpr int kBackoffInitialMs = 200;
constexpr int kBackoffCapMs = 5000;
constexpr int kDnsTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kResolveLimitMs = 6000;

// The largest payload of one UDP datagram; a record beyond it can never arrive.
constexpr std::size_t kMaxDatagram = 65507;

std::string name_of(const std::string& type, const std::string& key) { return type + "_" + key; }

// Two address texts name the same host when they parse to the same address,
// whatever their spelling.
bool same_ip(const std::string& a, const std::string& b) {
    sockaddr_storage x{};
    sockaddr_storage y{};
    if (mynet::parse_address(a, 0, "rpt", x) != 0 || mynet::parse_address(b, 0, "rpt", y) != 0) return false;
    if (x.ss_family != y.ss_family) return false;
    if (x.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(x).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(y).sin_addr.s_addr;
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(x).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(y).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

// A record ends and adds phases as itself, not by its name: two records opened
// under one name in the same millisecond (two calls, two invitations) would
// otherwise end each other.
void Reporter2::T::phase(const std::string& name, const Json::Value& params) {
    if (owner != nullptr) owner->phase_record(*this, name, params);
}

void Reporter2::T::end(bool isok, const std::string& result, const Json::Value& params) {
    if (owner != nullptr) owner->end_record(*this, isok, result, params);
}

Reporter2::Reporter2()
    : rp_dns_("rp_dns", kFirstDelayMs, kBackoffInitialMs, kBackoffCapMs, kDnsTimeoutMs, 1,
              [this](const WorkManager::WorkPtr& work, WorkManager*) { dns_work(work); },
              [](const WorkManager::WorkPtr&, WorkManager*) {}),
      rp_send_("rp_send", kFirstDelayMs, kBackoffInitialMs, kBackoffCapMs, kSendTimeoutMs, 1,
               [this](const WorkManager::WorkPtr& work, WorkManager*) { send_work(work); },
               [this](const WorkManager::WorkPtr&, WorkManager*) { send_timeout(); }),
      host_(ZUVRO_REPORT_HOST) {
    rp_dns_.set_quiet(true);
    rp_send_.set_quiet(true);
}

Reporter2::~Reporter2() {
    *alive_ = false;
    if (socket_) {
        socket_->set_on_recv([](const mynet::InetSocketAddress&, std::shared_ptr<mynet::_ByteBuffer>&) {});
        socket_->set_on_close([]() {});
        socket_->close();
        socket_.reset();
    }
    // Records still held by their openers must not reach this reporter.
    for (auto& entry : open_) entry.second->owner = nullptr;
}

// ---- records ---------------------------------------------------------------

std::shared_ptr<Reporter2::T> Reporter2::begin(const std::string& type, const std::string& key,
                                               const Json::Value& params) {
    auto record = std::make_shared<T>();
    record->owner = this;
    record->type = type;
    record->key = key;
    record->start_time = now_ms();
    record->start_params = params;
    // Kept cut: an open record holds no more of the host's texts than it sends.
    cut_report_texts(record->start_params);
    record->ended = false;
    // A record replaced under the same name can no longer be found by name;
    // it still ends as itself.
    open_[name_of(type, key)] = record;
    return record;
}

void Reporter2::end(const std::string& type, const std::string& key, bool isok, const std::string& result,
                    const Json::Value& params) {
    const auto it = open_.find(name_of(type, key));
    if (it == open_.end()) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : end : can't find k %s %s ", now_ms(), key.c_str(), type.c_str());
        return;
    }
    const std::shared_ptr<T> record = it->second;
    end_record(*record, isok, result, params);
}

void Reporter2::phase(const std::string& type, const std::string& key, const std::string& phase_name,
                      const Json::Value& params) {
    const auto it = open_.find(name_of(type, key));
    if (it == open_.end()) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : phase : can't find k %s %s %s", now_ms(), key.c_str(),
                  type.c_str(), phase_name.c_str());
        return;
    }
    const std::shared_ptr<T> record = it->second;
    phase_record(*record, phase_name, params);
}

ReportHead Reporter2::head_of(const T& record) {
    const uint64_t now = now_ms();
    ReportHead head;
    head.seq = next_seq_++;
    head.time = now;
    head.duration = now - record.start_time;
    head.type = record.type;
    head.key = record.key;
    head.param_start = record.start_params;
    head.common = common_;
    return head;
}

void Reporter2::end_record(T& record, bool isok, const std::string& result, const Json::Value& params) {
    if (record.ended) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : end : can't find k %s %s ", now_ms(), record.key.c_str(),
                  record.type.c_str());
        return;
    }
    record.ended = true;
    // Only this record leaves: a newer one may stand under the same name.
    const auto it = open_.find(name_of(record.type, record.key));
    if (it != open_.end() && it->second.get() == &record) open_.erase(it);
    queue_record(report_end_record(head_of(record), isok, result, params));
}

void Reporter2::phase_record(const T& record, const std::string& phase_name, const Json::Value& params) {
    if (record.ended) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : phase : can't find k %s %s %s", now_ms(), record.key.c_str(),
                  record.type.c_str(), phase_name.c_str());
        return;
    }
    queue_record(report_phase_record(head_of(record), phase_name, params));
}

void Reporter2::set_common(const Json::Value& common) {
    common_ = common;
    cut_report_texts(common_);
}

std::vector<Json::Value> Reporter2::queued() const {
    std::vector<Json::Value> out;
    for (const Queued& entry : queue_) {
        Json::Value record;
        (void)json_parse(entry.text, record);
        out.push_back(std::move(record));
    }
    return out;
}

void Reporter2::drop_queued() {
    if (queue_.empty()) return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt queue dropped (%zu)", now_ms(), queue_.size());
    while (!queue_.empty()) drop_oldest();
    dropping_ = false;
}

void Reporter2::set_host_for_tests(const std::string& host) {
    host_ = host;
    rp_dns_.update();
}

void Reporter2::queue_record(const Json::Value& record) {
    Queued entry;
    entry.seq = record["seq"].asUInt();
    entry.text = json_write_compact(record);
    const std::size_t cost = cost_of(entry);
    if (cost > kQueueByteLimit) {
        // Cannot happen with the texts cut; kept, it would push out everything.
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt drop %u : too large", now_ms(), entry.seq);
        return;
    }
    if (queued_bytes_ + cost > kQueueByteLimit) {
        // One line per run of drops; the run ends once an acknowledgement has
        // made room again.
        if (!dropping_) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt queue full (%zu bytes), dropping the oldest from seq %u",
                      now_ms(), kQueueByteLimit, queue_.front().seq);
            dropping_ = true;
        }
        while (!queue_.empty() && queued_bytes_ + cost > kQueueByteLimit) drop_oldest();
    }
    queued_bytes_ += cost;
    queue_.push_back(std::move(entry));
    rp_send_.update();
}

void Reporter2::pop_head() {
    queued_bytes_ -= cost_of(queue_.front());
    queue_.pop_front();
}

void Reporter2::drop_oldest() {
    pop_head();
    // The record on its way goes too: its acknowledgement would find another
    // record first, so the next one is sent at once instead of after the
    // time-out.
    if (awaiting_) {
        const WorkManager::WorkPtr work = std::move(awaiting_);
        awaiting_.reset();
        rp_send_.done(work, true, true);
        rp_send_.update();
    }
}

// ---- the report host -------------------------------------------------------

void Reporter2::dns_work(const WorkManager::WorkPtr& work) {
    if (!enabled) {
        rp_dns_.done(work, true, true);
        return;
    }
    if (host_.empty()) {
        // Nothing to resolve: no answer would ever come.
        rp_dns_.done(work, false, true);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    resolve_hostname(
        host_,
        [this, alive, work](int code, const std::string& error, std::vector<std::string>& found) {
            const auto live = alive.lock();
            if (!live || !*live) return;
            on_resolved(work, code, error, found);
        },
        kResolveLimitMs);
}

void Reporter2::on_resolved(const WorkManager::WorkPtr& work, int code, const std::string&,
                            const std::vector<std::string>& found) {
    // A run that has ended meanwhile (its time-out) changes nothing.
    if (work->done) return;
    if (code != 0) {
        rp_dns_.done(work, false, true);
        return;
    }
    const ReportAddresses chosen = select_report_addresses(found);
    // The socket is bound for one family: a change opens a new one.
    if (chosen.ipv6 != ipv6_hosts_) close_udp();
    ipv6_hosts_ = chosen.ipv6;
    addresses_.clear();
    // Logged in the order of the answer.
    for (const std::string& address : found) {
        if (!chosen.ipv6 || mynet::is_ipv6(address)) {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt host %s %s", now_ms(), host_.c_str(), address.c_str());
        } else {
            log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt host ignore %s %s", now_ms(), host_.c_str(),
                      address.c_str());
        }
    }
    addresses_ = chosen.kept;
    rp_dns_.done(work, true, true);
}

// ---- sending ---------------------------------------------------------------

void Reporter2::send_work(const WorkManager::WorkPtr& work) {
    if (!enabled) {
        rp_send_.done(work, true, true);
        return;
    }
    if (!socket_) open_udp();
    if (queue_.empty()) {
        rp_send_.done(work, true, true);
        return;
    }
    if (!socket_ || addresses_.empty()) {
        // Reports switched on again after a disabled resolution, or a host that
        // resolved to nothing usable: ask the resolver again, unless it is busy.
        if (addresses_.empty() && rp_dns_.state() == WorkManager::State::idle) rp_dns_.update();
        rp_send_.done(work, false, true);
        return;
    }
    const uint32_t seq = queue_.front().seq;
    Json::Value record;
    (void)json_parse(queue_.front().text, record);
    record["now"] = Json::Value::UInt64(now_ms());
    const std::string datagram = report_datagram(record);
    if (datagram.empty() || datagram.size() > kMaxDatagram) {
        // No datagram can carry it: kept, it would hold back every later record.
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : rpt drop %u : too large", now_ms(), seq);
        drop_oldest();
        rp_send_.done(work, true, true);
        rp_send_.update();
        return;
    }
    const std::string& address = pick_host();
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : send rp %d %s", now_ms(), static_cast<int>(seq), address.c_str());
    socket_->send(address, kReportPort, std::make_shared<mynet::_ByteBuffer>(datagram));
    awaiting_ = work;
}

void Reporter2::send_timeout() {
    awaiting_.reset();
    close_udp();
}

const std::string& Reporter2::pick_host() const {
    return addresses_[static_cast<std::size_t>(random_number()) % addresses_.size()];
}

// ---- the socket ------------------------------------------------------------

void Reporter2::open_udp() {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : new rpt udp", now_ms());
    auto udp = std::make_shared<mynet::NetworkUdp>();
    udp->hold_self();
    // A failed bind is logged by the socket; its send then gets no answer and
    // the time-out opens a new one.
    (void)udp->bind(ipv6_hosts_ ? "::" : "0.0.0.0", 0);
    const std::weak_ptr<bool> alive = alive_;
    const std::weak_ptr<mynet::NetworkUdp> weak = udp;
    udp->set_on_recv([this, alive, weak](const mynet::InetSocketAddress& sender,
                                         std::shared_ptr<mynet::_ByteBuffer>& datagram) {
        const auto live = alive.lock();
        const auto from = weak.lock();
        if (!live || !*live || !from) return;
        on_recv(from, sender, datagram);
    });
    udp->set_on_close([this, alive, weak]() {
        const auto live = alive.lock();
        if (!live || !*live) return;
        on_udp_closed(weak.lock());
    });
    socket_ = std::move(udp);
}

void Reporter2::close_udp() {
    if (!socket_) return;
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : close rpt udp", now_ms());
    const std::shared_ptr<mynet::NetworkUdp> udp = std::move(socket_);
    socket_.reset();
    udp->close();
}

void Reporter2::on_udp_closed(const std::shared_ptr<mynet::NetworkUdp>& closed) {
    // Only the socket in use is dropped: a new one may already stand in its place.
    if (socket_ && socket_ == closed) socket_.reset();
    rp_dns_.update();
}

bool Reporter2::is_report_sender(const mynet::InetSocketAddress& sender) const {
    if (sender.port() != kReportPort) return false;
    for (const std::string& address : addresses_) {
        if (same_ip(address, sender.ip)) return true;
    }
    return false;
}

void Reporter2::on_recv(const std::shared_ptr<mynet::NetworkUdp>& from_socket, const mynet::InetSocketAddress& sender,
                        const std::shared_ptr<mynet::_ByteBuffer>& datagram) {
    if (from_socket != socket_ || !datagram) return;
    if (!is_report_sender(sender)) return;
    on_ack(uncompress_string(datagram->get_rest()));
}

void Reporter2::on_ack(const std::string& text) {
    if (queue_.empty()) return;
    uint32_t seq = 0;
    if (!read_report_ack(text, seq)) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : error wrong json", now_ms());
        return;
    }
    if (seq != queue_.front().seq) return;
    const WorkManager::WorkPtr work = std::move(awaiting_);
    awaiting_.reset();
    pop_head();
    dropping_ = false;
    if (work) rp_send_.done(work, true, true);
    rp_send_.update();
}

}  // namespace zuvro_sdk
