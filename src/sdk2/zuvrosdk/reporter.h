// The reporter: records of the library's work (log-ins, some calls, telephone
// invitations, channel-message counts), each phase and end one JSON record,
// queued and sent one at a time over UDP to the report server until it is
// acknowledged by its "seq". Two work runners carry it: "rp_dns" resolves the
// report host, "rp_send" sends the oldest queued record and waits for its
// acknowledgement. Network thread only; nothing is locked.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk2/zuvrosdk/report_codec.h"
#include "sdk2/zuvrosdk/work.h"

namespace mynet {
class NetworkUdp;
class InetSocketAddress;
class _ByteBuffer;
}  // namespace mynet

namespace zuvro_sdk {

class Reporter2 {
public:
    // One open record; held by shared pointers.
    struct T {
        Reporter2* owner = nullptr;
        std::string type;
        std::string key;
        uint64_t start_time = 0;
        Json::Value start_params;
        bool ended = false;

        // A phase record of this record; it stays open.
        void phase(const std::string& name, const Json::Value& params);
        // Ends this record (once; a second end is logged and dropped).
        void end(bool isok, const std::string& result, const Json::Value& params);
    };

    // A finished record as it waits for its acknowledgement: its compact JSON
    // text ("now" is set again at each send) and its seq.
    struct Queued {
        uint32_t seq = 0;
        std::string text;
    };

    // The bytes of finished records kept at most, each counted as its text
    // plus kQueuedOverhead (its slot and the allocator's share); beyond it the
    // oldest go first. A disabled or silent report server then holds at most
    // this much per instance: 500 instances stay under 32 MB together.
    static constexpr std::size_t kQueueByteLimit = 48 * 1024;
    static constexpr std::size_t kQueuedOverhead = 64;

    Reporter2();
    // The library never destroys one; a test may. Pending callbacks then find
    // nothing.
    ~Reporter2();
    Reporter2(const Reporter2&) = delete;
    Reporter2& operator=(const Reporter2&) = delete;

    // Opens a record under type + "_" + key, replacing one open under that name.
    std::shared_ptr<T> begin(const std::string& type, const std::string& key, const Json::Value& params);
    // Ends the record open under that name: one end record is queued. The
    // records' own end and phase are what their openers call.
    void end(const std::string& type, const std::string& key, bool isok, const std::string& result,
             const Json::Value& params);
    // One phase record of the record open under that name; it stays open.
    void phase(const std::string& type, const std::string& key, const std::string& phase,
               const Json::Value& params);
    // The block copied into every record made from now on.
    void set_common(const Json::Value& common);
    // Drops every finished record not yet acknowledged (an instance handed to
    // another user takes none of its records along).
    void drop_queued();

    // Reports are sent only while this is set ("norpt", "lbs_100"); records are
    // queued either way.
    bool enabled = true;

    // Test-only seam: the report host to resolve instead of the built-in one.
    // Wakes the resolver at once.
    void set_host_for_tests(const std::string& host);

    // What tests look at.
    // The queued records, parsed, oldest first.
    std::vector<Json::Value> queued() const;
    std::size_t queued_count() const { return queue_.size(); }
    // What the byte bound counts.
    std::size_t queued_bytes() const { return queued_bytes_; }
    std::size_t open_records() const { return open_.size(); }
    const std::vector<std::string>& addresses() const { return addresses_; }
    bool ipv6_hosts() const { return ipv6_hosts_; }
    const std::shared_ptr<mynet::NetworkUdp>& socket() const { return socket_; }
    const std::string& host() const { return host_; }
    uint32_t next_seq() const { return next_seq_; }
    const WorkManager& dns_runner() const { return rp_dns_; }
    const WorkManager& send_runner() const { return rp_send_; }

private:
    ReportHead head_of(const T& record);
    void end_record(T& record, bool isok, const std::string& result, const Json::Value& params);
    void phase_record(const T& record, const std::string& phase_name, const Json::Value& params);
    void queue_record(const Json::Value& record);
    // What a queued record counts against kQueueByteLimit.
    static std::size_t cost_of(const Queued& entry) { return entry.text.size() + kQueuedOverhead; }
    // Takes the head out of the queue and its bytes out of the count.
    void pop_head();
    // The head dropped unacknowledged: a send waiting for it ends too.
    void drop_oldest();
    void dns_work(const WorkManager::WorkPtr& work);
    void on_resolved(const WorkManager::WorkPtr& work, int code, const std::string& error,
                     const std::vector<std::string>& found);
    void send_work(const WorkManager::WorkPtr& work);
    void send_timeout();
    void open_udp();
    void on_recv(const std::shared_ptr<mynet::NetworkUdp>& from_socket, const mynet::InetSocketAddress& sender,
                 const std::shared_ptr<mynet::_ByteBuffer>& datagram);
    void on_udp_closed(const std::shared_ptr<mynet::NetworkUdp>& closed);
    void close_udp();
    void on_ack(const std::string& text);
    bool is_report_sender(const mynet::InetSocketAddress& sender) const;
    const std::string& pick_host() const;

    // Field order: the flag first, then the common block and the records.
    bool ipv6_hosts_ = false;
    Json::Value common_;
    std::map<std::string, std::shared_ptr<T>> open_;
    // A deque: its unused room stays within one block, so the byte bound is
    // what the queue holds.
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    bool dropping_ = false;  // inside a run of records dropped at the bound
    WorkManager rp_dns_;
    WorkManager rp_send_;
    std::shared_ptr<mynet::NetworkUdp> socket_;
    std::vector<std::string> addresses_;
    std::string host_;
    uint32_t next_seq_ = 0;
    WorkManager::WorkPtr awaiting_;
    // Late callbacks (a name resolution, a socket's close) test this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zuvro_sdk
