// The stand-in signaling service: discovery servers (UDP 8180..8187) and line
// servers (TCP) on one address, on a loop and thread of their own. Tests drive
// it from their own thread: every member is thread-safe, behaviour setters act
// on the next request, records are copies, and the wait helpers block with a
// deadline.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/behaviour.h"
#include "standin/channels.h"

namespace standin {

// The app id the stand-in knows unless told otherwise.
constexpr const char* kDefaultAppId = "zuvro-test-app";

struct Options {
    std::string addr = "127.0.0.1";
    std::vector<int> discovery_ports = {8180, 8181, 8182, 8183, 8184, 8185, 8186, 8187};
    std::vector<int> line_ports = {8100, 8101};  // 0: a free port
    int report_port = 8000;                      // the report server; 0: none
    std::vector<std::string> app_ids = {kDefaultAppId};
    // The client's line flags once logged in, for received flag bytes of 0.
    int client_line_flags = 1;
    bool verbose = false;  // print the log to stderr
};

using Millis = std::chrono::milliseconds;

class Service {
public:
    Service();
    ~Service();  // stops
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds everything and starts the loop thread; false (see last_error) when
    // a socket cannot be bound.
    bool start(const Options& options);
    bool start(const std::string& addr);
    // Closes every socket and timer and joins the thread. Idempotent.
    void stop();
    bool running() const;
    std::string last_error() const;

    // The line servers as listed in discovery replies, and the options in use.
    std::vector<Endpoint> line_servers() const;
    Options options() const;

    // ---- discovery behaviour ----
    // The answer to every request (default: answer).
    void set_discovery_reply(const DiscoveryReply& reply);
    // One-shot answers, used in order before the default one.
    void push_discovery_reply(const DiscoveryReply& reply);
    // The "http" list of the replies (default: the address with port 80).
    void set_http_servers(const std::vector<Endpoint>& servers);

    // ---- line behaviour ----
    void add_app_id(const std::string& app_id);
    void set_login_reply(const LoginReply& reply);
    void push_login_reply(const LoginReply& reply);
    // Members merged into every accepted log-in reply (config integers, or
    // anything else a test wants the reply to carry).
    void set_login_config(const Json::Value& members);
    void set_relogin_reply(const ReloginReply& reply);
    void push_relogin_reply(const ReloginReply& reply);
    void set_answer_pings(bool answer);
    // Every call without its own, but for the channel calls, which the
    // stand-in's channels answer unless a reply is set or pushed for that name.
    void set_call_reply(const CallReply& reply);
    void set_call_reply(const std::string& name, const CallReply& reply);
    void push_call_reply(const std::string& name, const CallReply& reply);
    // The answers that the stand-in's own state gives to that call (the
    // message fetches) go out delay later; they are made on arrival.
    void set_served_delay(const std::string& name, Millis delay);
    void set_split_writes(const SplitWrites& split);
    // A stalled line is still read and recorded but gets no answers (also no
    // delayed ones); what tests send still goes out.
    void set_stalled(int connection, bool stalled);
    void set_stall_all(bool stalled);
    // While set, new line connections are accepted and closed at once (as a
    // server that is down); they are still recorded.
    void set_refuse_connections(bool refuse);

    // ---- report behaviour ----
    // The answer to every report (default: acknowledge its seq).
    void set_report_ack(const ReportAck& ack);
    // One-shot answers, used in order before the default one.
    void push_report_ack(const ReportAck& ack);

    // ---- channels ----
    // The notice and envelope form of every channel envelope (default:
    // "notify channel2" with "msg-v3").
    void set_channel_delivery(const ChannelDelivery& delivery);
    // A channel as it stands now; an empty name when there is none.
    ChannelState channel(const std::string& name) const;
    // True when pred held for the channel (an empty state while there is
    // none) before the deadline.
    bool wait_for_channel(const std::string& name, const std::function<bool(const ChannelState&)>& pred,
                          Millis timeout = Millis(5000)) const;

    // ---- line commands (done on return; false when the line is not open) ----
    bool send_text(int connection, const std::string& text, Encoding encoding = Encoding::automatic);
    // One packet holding the texts as a nested run.
    bool send_nested(int connection, const std::vector<std::string>& texts,
                     bool compress_outer = false, bool compress_inner = false);
    bool send_raw(int connection, const std::string& bytes);
    bool drop(int connection);
    int drop_all();

    // ---- message stores ----
    // Puts a message into the account's store and announces it to the
    // account's logged-in lines as delivery says; its id in the store (1, 2,
    // ... per account), 0 when the service is not running. The message stays
    // until a fetch acknowledges it: "ver_clear" every id up to it, or
    // "clear_msgs" its msgid.
    uint32_t put_message(const std::string& account, const std::string& envelope,
                         Delivery delivery = Delivery::in_order, const std::string& msgid = "");
    // Puts many messages (envelope, msgid) into the account's store at once,
    // announcing none (as Delivery::stored); the id of the first, 0 when the
    // service is not running or there are none.
    uint32_t store_messages(const std::string& account,
                            const std::vector<std::pair<std::string, std::string>>& messages);
    // Announces a stored message (again) as delivery says, so that tests can
    // deliver out of order; false when the account does not hold that id.
    bool deliver_message(const std::string& account, uint32_t id, Delivery delivery = Delivery::in_order);
    // What the account's store still holds, in id order.
    std::vector<StoredMessage> stored_messages(const std::string& account) const;
    // Asks the account for its log: a "cmd_report" message put in its store and
    // delivered in order. The "log_put" calls are recorded (record().log_puts).
    uint32_t request_log(const std::string& account);
    // The fetch calls served from the stores, with what they acknowledged.
    std::vector<MessageAck> message_acks() const;
    std::vector<LogPutRecord> log_puts() const;

    // ---- users ----
    // How the messages that users send each other (and invitations, telephone
    // steps, delivery progress) are announced (default: in order).
    void set_user_delivery(Delivery delivery);
    // The steps a telephone invitation gets, in order, from "pstn_ring",
    // "pstn_answer" and "pstn_bye" (default: ring, then answer).
    void set_phone_steps(const std::vector<std::string>& steps);
    // An account's user attributes as they stand.
    std::map<std::string, std::string> user_attributes(const std::string& account) const;

    // ---- records ----
    Record record() const;
    std::vector<DiscoveryRecord> discovery_requests() const;
    std::vector<ReportRecord> reports() const;
    std::vector<ConnectionRecord> connections() const;
    // The connection with that id; an empty record (id 0) when there is none.
    ConnectionRecord connection(int id) const;
    // The newest open connection's id, 0 when none is open.
    int current_connection() const;
    std::vector<std::string> log_lines() const;
    void clear_records();  // discovery requests and reports; connections keep their ids

    // ---- waits: true when the condition held before the deadline ----
    bool wait_for(const std::function<bool(const Record&)>& pred, Millis timeout = Millis(5000)) const;
    bool wait_for_requests(size_t n, Millis timeout = Millis(5000)) const;
    bool wait_for_connections(size_t n, Millis timeout = Millis(5000)) const;
    // n report datagrams received.
    bool wait_for_reports(size_t n, Millis timeout = Millis(5000)) const;
    // n texts received on that connection.
    bool wait_for_texts(int connection, size_t n, Millis timeout = Millis(5000)) const;
    // Some connection received a text beginning with prefix.
    bool wait_for_text(const std::string& prefix, Millis timeout = Millis(5000)) const;
    // n log-ins or relogins accepted.
    bool wait_for_logins(size_t n, Millis timeout = Millis(5000)) const;
    // The connection has closed.
    bool wait_for_close(int connection, Millis timeout = Millis(5000)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
