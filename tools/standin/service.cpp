#include "standin/service.h"

#include <algorithm>
#include <atomic>

#include "standin/core.h"
#include "standin/discovery_server.h"
#include "standin/line_server.h"
#include "standin/report_server.h"

namespace standin {

struct Service::Impl {
    Core core;
    DiscoveryServer discovery{core};
    LineServer line{core};
    ReportServer report{core};
    // The message stores, the channels and the users are state of the core and
    // the line server.

    std::mutex lifecycle;  // start and stop
    std::atomic<bool> running{false};
    Options options;        // guarded by core.mutex once running
    std::string last_error;  // guarded by core.mutex

    template <typename Fn>
    void configure(Fn fn) {
        std::lock_guard<std::mutex> lock(core.mutex);
        fn(core.config);
    }

    // Runs a line command on the loop and gives its result.
    template <typename R, typename Fn>
    R command(R fallback, Fn fn) {
        if (!running) return fallback;
        R result = fallback;
        core.loop.run_sync([&] { result = fn(); });
        return result;
    }
};

Service::Service() : impl_(std::make_unique<Impl>()) {}

Service::~Service() { stop(); }

bool Service::start(const std::string& addr) {
    Options options;
    options.addr = addr;
    return start(options);
}

bool Service::start(const Options& options) {
    std::lock_guard<std::mutex> guard(impl_->lifecycle);
    if (impl_->running) return false;
    Impl& impl = *impl_;
    impl.core.verbose = options.verbose;
    {
        std::lock_guard<std::mutex> lock(impl.core.mutex);
        impl.options = options;
        impl.last_error.clear();
        Config& config = impl.core.config;
        config.app_ids.insert(options.app_ids.begin(), options.app_ids.end());
        config.client_line_flags = options.client_line_flags;
        config.line_servers.clear();
        if (config.http_servers.empty()) config.http_servers.push_back({options.addr, 80});
    }
    if (!impl.core.loop.start([&impl] {
            impl.discovery.close_all();
            impl.line.close_all();
            impl.report.close_all();
        })) {
        std::lock_guard<std::mutex> lock(impl.core.mutex);
        impl.last_error = "cannot start the loop";
        return false;
    }
    bool ok = false;
    std::string error;
    std::vector<Endpoint> bound;
    impl.core.loop.run_sync([&] {
        ok = impl.discovery.start(options.addr, options.discovery_ports, error) &&
             impl.line.start(options.addr, options.line_ports, bound, error) &&
             (options.report_port == 0 || impl.report.start(options.addr, options.report_port, error));
    });
    if (!ok) {
        impl.core.loop.stop();
        std::lock_guard<std::mutex> lock(impl.core.mutex);
        impl.last_error = error.empty() ? "start timed out" : error;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl.core.mutex);
        impl.core.config.line_servers = bound;
    }
    impl.running = true;
    impl.core.log("listening on %s: discovery udp %zu ports, line tcp %zu ports, report udp %d",
                  options.addr.c_str(), options.discovery_ports.size(), bound.size(), options.report_port);
    return true;
}

void Service::stop() {
    std::lock_guard<std::mutex> guard(impl_->lifecycle);
    if (!impl_->running) return;
    impl_->running = false;
    if (impl_->core.loop.stop()) {
        impl_->core.log("stopped");
    } else {
        impl_->core.log("stopped with handles still open");
    }
}

bool Service::running() const { return impl_->running; }

std::string Service::last_error() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->last_error;
}

std::vector<Endpoint> Service::line_servers() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.config.line_servers;
}

Options Service::options() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->options;
}

// ---- behaviour ----

void Service::set_discovery_reply(const DiscoveryReply& reply) {
    impl_->configure([&](Config& c) { c.discovery_default = reply; });
}
void Service::push_discovery_reply(const DiscoveryReply& reply) {
    impl_->configure([&](Config& c) { c.discovery_queue.push_back(reply); });
}
void Service::set_http_servers(const std::vector<Endpoint>& servers) {
    impl_->configure([&](Config& c) { c.http_servers = servers; });
}
void Service::add_app_id(const std::string& app_id) {
    impl_->configure([&](Config& c) { c.app_ids.insert(app_id); });
}
void Service::set_login_reply(const LoginReply& reply) {
    impl_->configure([&](Config& c) { c.login_default = reply; });
}
void Service::push_login_reply(const LoginReply& reply) {
    impl_->configure([&](Config& c) { c.login_queue.push_back(reply); });
}
void Service::set_login_config(const Json::Value& members) {
    impl_->configure([&](Config& c) {
        c.login_config = members.isObject() ? members : Json::Value(Json::objectValue);
    });
}
void Service::set_relogin_reply(const ReloginReply& reply) {
    impl_->configure([&](Config& c) { c.relogin_default = reply; });
}
void Service::push_relogin_reply(const ReloginReply& reply) {
    impl_->configure([&](Config& c) { c.relogin_queue.push_back(reply); });
}
void Service::set_answer_pings(bool answer) {
    impl_->configure([&](Config& c) { c.answer_pings = answer; });
}
void Service::set_call_reply(const CallReply& reply) {
    impl_->configure([&](Config& c) { c.call_default = reply; });
}
void Service::set_call_reply(const std::string& name, const CallReply& reply) {
    impl_->configure([&](Config& c) { c.call_replies[name] = reply; });
}
void Service::set_served_delay(const std::string& name, Millis delay) {
    impl_->configure([&](Config& c) { c.served_delays[name] = static_cast<uint64_t>(delay.count()); });
}
void Service::push_call_reply(const std::string& name, const CallReply& reply) {
    impl_->configure([&](Config& c) { c.call_queues[name].push_back(reply); });
}
void Service::set_split_writes(const SplitWrites& split) {
    impl_->configure([&](Config& c) { c.split = split; });
}
void Service::set_stalled(int connection, bool stalled) {
    impl_->configure([&](Config& c) {
        if (stalled) {
            c.stalled.insert(connection);
        } else {
            c.stalled.erase(connection);
        }
    });
}
void Service::set_refuse_connections(bool refuse) {
    impl_->configure([&](Config& c) { c.refuse_connections = refuse; });
}
void Service::set_stall_all(bool stalled) {
    impl_->configure([&](Config& c) { c.stall_all = stalled; });
}

void Service::set_report_ack(const ReportAck& ack) {
    impl_->configure([&](Config& c) { c.report_default = ack; });
}
void Service::push_report_ack(const ReportAck& ack) {
    impl_->configure([&](Config& c) { c.report_queue.push_back(ack); });
}

// ---- channels ----

void Service::set_channel_delivery(const ChannelDelivery& delivery) {
    impl_->line.channels().set_delivery(delivery);
}
ChannelState Service::channel(const std::string& name) const { return impl_->line.channels().state(name); }
bool Service::wait_for_channel(const std::string& name, const std::function<bool(const ChannelState&)>& pred,
                               Millis timeout) const {
    Channels& channels = impl_->line.channels();
    std::unique_lock<std::mutex> lock(impl_->core.mutex);
    return impl_->core.changed.wait_for(lock, timeout, [&] { return pred(channels.state_locked(name)); });
}

// ---- line commands ----

bool Service::send_text(int connection, const std::string& text, Encoding encoding) {
    return impl_->command(false, [&] { return impl_->line.send_text(connection, text, encoding); });
}
bool Service::send_nested(int connection, const std::vector<std::string>& texts,
                          bool compress_outer, bool compress_inner) {
    return impl_->command(false, [&] {
        return impl_->line.send_nested(connection, texts, compress_outer, compress_inner);
    });
}
bool Service::send_raw(int connection, const std::string& bytes) {
    return impl_->command(false, [&] { return impl_->line.send_raw(connection, bytes); });
}
bool Service::drop(int connection) {
    return impl_->command(false, [&] { return impl_->line.drop(connection); });
}
int Service::drop_all() {
    return impl_->command(0, [&] { return impl_->line.drop_all(); });
}

// ---- message stores ----

uint32_t Service::put_message(const std::string& account, const std::string& envelope, Delivery delivery,
                              const std::string& msgid) {
    if (!impl_->running) return 0;
    StoredMessage message;
    {
        std::lock_guard<std::mutex> lock(impl_->core.mutex);
        message = impl_->core.stores.add(account, envelope, msgid);
    }
    impl_->core.loop.run_sync([&] { impl_->line.deliver(account, message, delivery); });
    return message.id;
}

uint32_t Service::store_messages(const std::string& account,
                                 const std::vector<std::pair<std::string, std::string>>& messages) {
    if (!impl_->running) return 0;
    uint32_t first = 0;
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    for (const auto& m : messages) {
        const uint32_t id = impl_->core.stores.add(account, m.first, m.second).id;
        if (first == 0) first = id;
    }
    return first;
}

bool Service::deliver_message(const std::string& account, uint32_t id, Delivery delivery) {
    StoredMessage message;
    {
        std::lock_guard<std::mutex> lock(impl_->core.mutex);
        if (!impl_->core.stores.find(account, id, message)) return false;
    }
    return impl_->command(false, [&] {
        impl_->line.deliver(account, message, delivery);
        return true;
    });
}

std::vector<StoredMessage> Service::stored_messages(const std::string& account) const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.stores.messages(account);
}

uint32_t Service::request_log(const std::string& account) {
    return put_message(account, make_envelope("server", "cmd_report", "{}"));
}

void Service::set_user_delivery(Delivery delivery) {
    impl_->configure([&](Config& c) { c.user_delivery = delivery; });
}

void Service::set_phone_steps(const std::vector<std::string>& steps) { impl_->line.users().set_phone_steps(steps); }

std::map<std::string, std::string> Service::user_attributes(const std::string& account) const {
    return impl_->line.users().attributes(account);
}

std::vector<MessageAck> Service::message_acks() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record.message_acks;
}

std::vector<LogPutRecord> Service::log_puts() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record.log_puts;
}

// ---- records ----

Record Service::record() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record;
}
std::vector<DiscoveryRecord> Service::discovery_requests() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record.discovery;
}
std::vector<ReportRecord> Service::reports() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record.reports;
}
std::vector<ConnectionRecord> Service::connections() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return impl_->core.record.connections;
}
ConnectionRecord Service::connection(int id) const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    const auto& all = impl_->core.record.connections;
    if (id < 1 || static_cast<size_t>(id) > all.size()) return ConnectionRecord();
    return all[static_cast<size_t>(id) - 1];
}
int Service::current_connection() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    const auto& all = impl_->core.record.connections;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->open) return it->id;
    }
    return 0;
}
std::vector<std::string> Service::log_lines() const {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    return std::vector<std::string>(impl_->core.log_lines.begin(), impl_->core.log_lines.end());
}
void Service::clear_records() {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    impl_->core.record.discovery.clear();
    impl_->core.record.reports.clear();
}

// ---- waits ----

bool Service::wait_for(const std::function<bool(const Record&)>& pred, Millis timeout) const {
    std::unique_lock<std::mutex> lock(impl_->core.mutex);
    return impl_->core.changed.wait_for(lock, timeout, [&] { return pred(impl_->core.record); });
}
bool Service::wait_for_requests(size_t n, Millis timeout) const {
    return wait_for([n](const Record& r) { return r.discovery.size() >= n; }, timeout);
}
bool Service::wait_for_connections(size_t n, Millis timeout) const {
    return wait_for([n](const Record& r) { return r.connections.size() >= n; }, timeout);
}
bool Service::wait_for_reports(size_t n, Millis timeout) const {
    return wait_for([n](const Record& r) { return r.reports.size() >= n; }, timeout);
}
bool Service::wait_for_texts(int connection, size_t n, Millis timeout) const {
    return wait_for(
        [connection, n](const Record& r) {
            return connection >= 1 && static_cast<size_t>(connection) <= r.connections.size() &&
                   r.connections[static_cast<size_t>(connection) - 1].texts.size() >= n;
        },
        timeout);
}
bool Service::wait_for_text(const std::string& prefix, Millis timeout) const {
    return wait_for(
        [&prefix](const Record& r) {
            for (const ConnectionRecord& c : r.connections) {
                for (const std::string& t : c.texts) {
                    if (t.compare(0, prefix.size(), prefix) == 0) return true;
                }
            }
            return false;
        },
        timeout);
}
bool Service::wait_for_logins(size_t n, Millis timeout) const {
    return wait_for(
        [n](const Record& r) {
            return static_cast<size_t>(std::count_if(
                       r.connections.begin(), r.connections.end(),
                       [](const ConnectionRecord& c) { return c.logged_in; })) >= n;
        },
        timeout);
}
bool Service::wait_for_close(int connection, Millis timeout) const {
    return wait_for(
        [connection](const Record& r) {
            return connection >= 1 && static_cast<size_t>(connection) <= r.connections.size() &&
                   !r.connections[static_cast<size_t>(connection) - 1].open;
        },
        timeout);
}

}  // namespace standin
