// One discovery exchange: a ulbs request to one discovery server over UDP,
// resent on a fixed schedule until the first answer, and the end of the
// exchange 10000 ms after its start. Network thread only.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk2/zuvrosdk/session.h"

namespace mynet {
class NetworkUdp;
class Timer;
class InetSocketAddress;
class _ByteBuffer;
}  // namespace mynet

namespace zuvro_sdk {

// True while the attempt n is the session's current attempt in its discovery
// stage; results and requests of any other attempt change nothing.
inline bool lbs_attempt_current(const InterfaceLinkD& session, int n) { return session.attempt_current(n, "lbs"); }

// Always owned by a shared pointer. While the exchange runs, its socket's
// receive function and its resend timer's tick function hold it; both let go
// when the exchange ends, and the job, its socket and its timer are released.
class InterfaceLinkD::ULBS_Job : public std::enable_shared_from_this<ULBS_Job> {
public:
    using ResultFn = std::function<void(const std::string& error, const std::string& body)>;

    // The age after which the exchange is over, and its resend timer.
    static constexpr uint64_t kLifetimeMs = 10000;
    static constexpr int kResendIntervalMs = 100;
    static constexpr int kResendTicks = 100;

    ULBS_Job(InterfaceLinkD* owner, int32_t sequence, std::string server_address, int32_t server_port,
             std::string app_id);
    ~ULBS_Job();
    ULBS_Job(const ULBS_Job&) = delete;
    ULBS_Job& operator=(const ULBS_Job&) = delete;

    // Makes and starts one exchange (what start_ulbs_job does) and returns it, so
    // that its owner (or a test) can watch it; nobody needs to keep it.
    static std::shared_ptr<ULBS_Job> start(InterfaceLinkD* owner, int sequence, const std::string& address,
                                           int port, const std::string& app_id, ResultFn on_result);

    // Counts one request and sends it while the attempt is current.
    void send_request();
    void start_resend_timer();

    bool answered() const { return answered_; }
    bool done() const { return done_; }
    uint64_t start_time() const { return start_time_; }
    int32_t requests_counted() const { return requests_; }
    int32_t sequence() const { return sequence_; }
    const std::string& server_address() const { return server_address_; }
    int32_t server_port() const { return server_port_; }
    const std::string& app_id() const { return app_id_; }
    const std::shared_ptr<mynet::NetworkUdp>& socket() const { return socket_; }
    std::weak_ptr<mynet::Timer> resend_timer() const { return resend_timer_; }

    // Test support: the jobs alive in the process (network thread).
    static int live_jobs();

private:
    void on_resend_timer(mynet::Timer* timer);
    // The receive function of the socket (start_ulbs_job::on_recv).
    void on_recv(const mynet::InetSocketAddress& sender, std::shared_ptr<mynet::_ByteBuffer>& datagram);
    // The exchange is over: socket closed, timer stopped, everything let go.
    void end();

    InterfaceLinkD* owner_;
    std::shared_ptr<mynet::NetworkUdp> socket_;
    bool answered_ = false;
    bool done_ = false;
    uint64_t start_time_;
    int32_t requests_ = 0;
    int32_t sequence_;
    std::string server_address_;
    int32_t server_port_;
    std::string app_id_;

    // The server as a socket address (family 0 when the text is no IP literal).
    sockaddr_storage server_sockaddr_{};
    ResultFn on_result_;
    std::shared_ptr<mynet::Timer> resend_timer_;
};

// Test support: when set, the end of a discovery step goes to the hook instead
// of the next step (code 0, empty reason) or the log-in state machine (201,
// "lbs failed"), so that discovery can be tested on its own. Network thread.
using LbsStepEndHook =
    std::function<void(InterfaceLinkD& session, int sequence, int code, const std::string& reason)>;
void set_lbs_step_end_hook_for_tests(LbsStepEndHook hook);

}  // namespace zuvro_sdk
