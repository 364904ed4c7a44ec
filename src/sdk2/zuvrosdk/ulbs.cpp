#include "sdk2/zuvrosdk/ulbs.h"

#include <netinet/in.h>
#include <uv.h>

#include <cstring>

#include "base/clock.h"
#include "base/compress.h"
#include "base/log.h"
#include "base/random.h"
#include "mynetlib/address.h"
#include "mynetlib/byte_buffer.h"
#include "mynetlib/timer.h"
#include "mynetlib/udp.h"
#include "sdk2/zuvrosdk/discovery_codec.h"

namespace zuvro_sdk {

namespace {

constexpr char kTag[] = "ulbs";

int g_live_jobs = 0;

// One row of the resend schedule: the request that is due once the age is
// above after_ms while count requests have been counted; with reduced resends
// the skipped rows are only counted.
struct ResendRow {
    int32_t count;
    uint64_t after_ms;
    bool skipped_when_reduced;
};

constexpr ResendRow kResendRows[] = {
    {1, 200, true}, {2, 600, false}, {3, 1400, true}, {4, 3000, false}, {5, 4600, true}, {6, 6200, false},
};

// An IP literal as a socket address; family 0 when the text is none. IPv4
// addresses mapped into IPv6 are taken as the IPv4 address they carry, so that
// a dual-stack socket's view of a sender matches the address it was sent to.
sockaddr_storage socket_address_of(const std::string& ip, int port) {
    sockaddr_storage out{};
    if (uv_ip4_addr(ip.c_str(), port, reinterpret_cast<sockaddr_in*>(&out)) == 0) return out;
    sockaddr_in6 in6{};
    if (uv_ip6_addr(ip.c_str(), port, &in6) != 0) {
        std::memset(&out, 0, sizeof(out));
        return out;
    }
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = in6.sin6_port;
        std::memcpy(&in4.sin_addr, &in6.sin6_addr.s6_addr[12], 4);
        std::memcpy(&out, &in4, sizeof(in4));
        return out;
    }
    std::memcpy(&out, &in6, sizeof(in6));
    return out;
}

bool same_socket_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
    }
    return false;  // no IP literal: nothing can come from it
}

}  // namespace

InterfaceLinkD::ULBS_Job::ULBS_Job(InterfaceLinkD* owner, int32_t sequence, std::string server_address,
                                   int32_t server_port, std::string app_id)
    : owner_(owner),
      socket_(std::make_shared<mynet::NetworkUdp>()),
      start_time_(now_ms()),
      sequence_(sequence),
      server_address_(std::move(server_address)),
      server_port_(server_port),
      app_id_(std::move(app_id)),
      server_sockaddr_(socket_address_of(server_address_, server_port_)) {
    ++g_live_jobs;
}

InterfaceLinkD::ULBS_Job::~ULBS_Job() { --g_live_jobs; }

int InterfaceLinkD::ULBS_Job::live_jobs() { return g_live_jobs; }

std::shared_ptr<InterfaceLinkD::ULBS_Job> InterfaceLinkD::ULBS_Job::start(InterfaceLinkD* owner, int sequence,
                                                                          const std::string& address, int port,
                                                                          const std::string& app_id,
                                                                          ResultFn on_result) {
    const bool nat64 = owner->use_nat64(owner->nat64_state);
    const std::string server = nat64 ? mynet::nat64_address(address, owner->nat64_prefix) : address;
    auto job = std::make_shared<ULBS_Job>(owner, sequence, server, port, app_id);
    job->on_result_ = std::move(on_result);

    const char* bind_address = nat64 ? "::" : "0.0.0.0";
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s bind %s", now_ms(), kTag, bind_address);
    mynet::NetworkUdp& socket = *job->socket_;
    socket.hold_self();
    // A failed bind is logged by the socket; the exchange goes on and gets no reply.
    (void)socket.bind(bind_address, 0);
    socket.set_on_recv([job](const mynet::InetSocketAddress& sender, std::shared_ptr<mynet::_ByteBuffer>& datagram) {
        job->on_recv(sender, datagram);
    });
    socket.set_on_close([]() {});

    job->start_resend_timer();
    job->send_request();
    return job;
}

void InterfaceLinkD::start_ulbs_job(int sequence, const std::string& server, int port, const std::string& app_id,
                                    std::function<void(const std::string& error, const std::string& body)> on_result) {
    ULBS_Job::start(this, sequence, server, port, app_id, std::move(on_result));
}

void InterfaceLinkD::ULBS_Job::send_request() {
    ++requests_;
    if (!lbs_attempt_current(*owner_, sequence_)) return;
    const std::string text = ulbs_request_text(app_id_, owner_->fake_lbs_ip);
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s send req %s %d : %s", now_ms(), kTag, server_address_.c_str(),
              requests_, text.c_str());
    const std::string stream = compress_string(text);
    if (stream.empty()) return;  // too large to compress: an empty datagram would say nothing
    socket_->send(server_address_, server_port_, std::make_shared<mynet::_ByteBuffer>(stream));
}

void InterfaceLinkD::ULBS_Job::start_resend_timer() {
    resend_timer_ = std::make_shared<mynet::Timer>();
    // The tick function holds the job; end() stops and drops the timer, which
    // breaks that cycle.
    auto self = shared_from_this();
    resend_timer_->start(kResendIntervalMs, kResendTicks, [self](mynet::Timer* timer) { self->on_resend_timer(timer); });
}

void InterfaceLinkD::ULBS_Job::on_resend_timer(mynet::Timer* timer) {
    const uint64_t age = now_ms() - start_time_;
    const bool reduced = owner_->reduced_resends;
    // A late tick may make several rows due; each row sees the count the rows
    // before it have left.
    for (const ResendRow& row : kResendRows) {
        if (answered_) break;
        if (requests_ != row.count || age <= row.after_ms) continue;
        if (reduced && row.skipped_when_reduced) {
            ++requests_;
        } else {
            send_request();
        }
    }
    // The timer's ticks may run out a little before the age passes the
    // lifetime: the last tick ends the exchange in any case.
    if (!done_ && (age > kLifetimeMs || timer->remaining() <= 0)) end();
}

void InterfaceLinkD::ULBS_Job::on_recv(const mynet::InetSocketAddress& sender,
                                       std::shared_ptr<mynet::_ByteBuffer>& datagram) {
    if (!same_socket_address(socket_address_of(sender.ip, sender.port()), server_sockaddr_)) return;
    if (answered_) return;
    answered_ = true;
    const UlbsReply reply = read_ulbs_reply(datagram ? datagram->get_rest() : std::string());
    // Taken out first: the result function is called at most once, and what it
    // holds is released once it has run.
    ResultFn fn = std::move(on_result_);
    on_result_ = nullptr;
    if (fn) fn(reply.error, reply.body);
}

void InterfaceLinkD::ULBS_Job::end() {
    done_ = true;
    on_result_ = nullptr;
    // The receive function holds the job: replacing it lets the job go.
    socket_->set_on_recv([](const mynet::InetSocketAddress&, std::shared_ptr<mynet::_ByteBuffer>&) {});
    socket_->close();
    if (resend_timer_) {
        resend_timer_->stop();
        resend_timer_.reset();
    }
}

int InterfaceLinkD::random_ulbs_port() { return ulbs_port_of(random_number(), port_spread); }

bool InterfaceLinkD::use_nat64(int state) {
    // Only state 1 draws: about half of its exchanges and connections go through NAT64.
    return nat64_chosen(state, state == 1 ? random_number() : 0);
}

}  // namespace zuvro_sdk
