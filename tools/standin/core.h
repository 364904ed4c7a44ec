// What the stand-in's servers share: the loop, the behaviour that tests set,
// the record of what arrived and the log. Internal to the stand-in.
#pragma once

#include <uv.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standin/behaviour.h"
#include "standin/event_loop.h"
#include "standin/message_store.h"

namespace standin {

// Behaviour and bookkeeping, all guarded by Core::mutex.
struct Config {
    DiscoveryReply discovery_default;
    std::deque<DiscoveryReply> discovery_queue;
    std::vector<Endpoint> line_servers;  // the stand-in's own, as listening
    std::vector<Endpoint> http_servers;

    std::set<std::string> app_ids;
    LoginReply login_default;
    std::deque<LoginReply> login_queue;
    Json::Value login_config = Json::Value(Json::objectValue);
    ReloginReply relogin_default;
    std::deque<ReloginReply> relogin_queue;
    bool answer_pings = true;
    int client_line_flags = 1;

    CallReply call_default;
    std::map<std::string, CallReply> call_replies;
    std::map<std::string, std::deque<CallReply>> call_queues;
    // Delays of the answers the stand-in's own state gives, by call name.
    std::map<std::string, uint64_t> served_delays;

    SplitWrites split;
    bool refuse_connections = false;
    bool stall_all = false;
    std::set<int> stalled;

    ReportAck report_default;
    std::deque<ReportAck> report_queue;

    // How messages that users send each other are announced.
    Delivery user_delivery = Delivery::in_order;

    std::map<std::string, uint64_t> account_uids;
    uint64_t next_uid = 10001;
    uint64_t next_line = 1;
};

struct Core {
    EventLoop loop;
    bool verbose = false;

    mutable std::mutex mutex;
    std::condition_variable changed;  // notified after every record change
    Config config;                    // guarded by mutex
    Record record;                    // guarded by mutex
    MessageStores stores;             // guarded by mutex
    std::deque<std::string> log_lines;  // guarded by mutex

    // Thread-safe; printf-like. Kept in memory, printed when verbose.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Address text and port of a socket address.
void address_text(const sockaddr* addr, std::string& host, int& port);
// Parses an IPv4 or IPv6 literal with a port; when it is none, error says so.
bool make_address(const std::string& host, int port, sockaddr_storage& out, std::string& error);

// Closes the handle of each item (one whose handle.data points back to it) and
// deletes the item once libuv is done with the handle; empties the list.
template <typename Item>
void close_and_delete(std::vector<Item*>& items) {
    for (Item* item : items) {
        uv_close(reinterpret_cast<uv_handle_t*>(&item->handle),
                 [](uv_handle_t* h) { delete static_cast<Item*>(h->data); });
    }
    items.clear();
}

}  // namespace standin
