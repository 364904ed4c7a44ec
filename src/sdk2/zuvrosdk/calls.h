// The calls in flight: every request the session makes of the server after the
// log-in is a call (a name and JSON arguments) sent as "call <name> <id> 0 <json>"
// and answered by a "call_ret" carrying the same id. CallManager keeps the queued
// and the sent calls, sends while the line is ready and the concurrency limit
// allows, matches replies by id, and fails calls that take too long. Network
// thread only; nothing is locked.
//
// The two lists keep the calls in the order that time-outs, resends and the
// failing of all calls walk; an index from id to list position beside them
// finds and removes a call in constant time, so that a server which allows
// tens of thousands of calls in flight and answers them in any order costs
// the network thread no more per reply than one call in flight does.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "sdk2/zuvrosdk/reporter.h"

namespace zuvro_sdk {

class InterfaceLinkD;

// The result of one call: 0 success, -1 refused with a reason (by the server,
// or kCallTooLarge: the request could not be framed and never left), -2
// time-out, "unknown" answer or malformed reply.
using CallHandler = std::function<void(int code, const std::string& reason, const Json::Value& result)>;

// The reason of a call whose request text cannot be framed (compression
// refuses a text that large). It ends with -1, not -2: the server never saw
// the request, so the outcome is a certain failure, not an unknown one that a
// host might wait out or retry; and each operation's -1 failure code (1001,
// a message send's 400 "too large", an invitation's 700) is the one that
// says so.
constexpr const char* kCallTooLarge = "request too large";

// One call; always held by a shared pointer.
struct ApiCall {
    enum : int32_t { kQueued = 0, kSent = 1, kEnded = 2 };

    int32_t id = 0;
    std::string name;
    Json::Value params;
    Json::Value response;  // null until a reply has been parsed into it
    int32_t state = kQueued;
    uint64_t queued_time = 0;  // time-outs count from here, also once sent
    CallHandler handler;       // called exactly once
    // Open only for "user_ext_call" and "user_sendmsg".
    std::shared_ptr<Reporter2::T> report;
};

// How a call's report record is ended: computed apart so it can be checked
// without a reporter.
struct CallReportEnd {
    bool ok = false;
    std::string result;  // "success", "timeout" or "failed"
    Json::Value params;  // {"way", "callip"} plus "msgid" or "error"
};
CallReportEnd call_report_end(const ApiCall& call, int way, const std::string& peer_ip, int code,
                              const std::string& reason);

class CallManager {
public:
    using CallList = std::list<std::shared_ptr<ApiCall>>;

    CallManager() = default;
    // The index points into the lists: a copy would point into the original's.
    CallManager(const CallManager&) = delete;
    CallManager& operator=(const CallManager&) = delete;

    void set_owner(InterfaceLinkD* owner) { owner_ = owner; }
    InterfaceLinkD* owner() const { return owner_; }

    // Queues a new call (state 0) and sends what may be sent.
    void add(const std::shared_ptr<ApiCall>& call);
    // Sends queued calls, in order, while the line is ready and fewer than the
    // allowed number are in flight. Does nothing while a call is being ended.
    // A call whose request cannot be framed fails at once (-1, kCallTooLarge)
    // and the next one is sent.
    void pump();
    // Writes the call request on the current line; without a line nothing goes
    // out and the call waits for its reply or its time-out. False when the
    // request cannot be framed (too large to compress): nothing went out.
    bool tcp_call(const ApiCall& call);
    // A reply from the line; peer_ip is the address of the line's server.
    void on_call_ret(int32_t id, const std::string& json_text, const std::string& peer_ip);
    // Searches the calls in flight only; constant time.
    std::shared_ptr<ApiCall> find_call(int32_t id) const;
    // Ends a call: way is 2 for a reply from the line, 0 for a local failure
    // (code other than 0, response left null).
    void complete_call(const std::shared_ptr<ApiCall>& call, int way, const std::string& peer_ip, int code,
                       const std::string& reason, const std::string& json_text);
    // Removes the first call with that id from the list (a walk of the list:
    // the manager's own lists go through their index instead).
    static void remove_call(CallList& list, int32_t id);
    // Fails the calls older than the time-out (10000 ms, or config_call_timeout
    // in call mode 1), in flight first, then queued.
    void expire_calls();
    // Fails every queued call.
    void fail_all_calls();
    // Fails every sent and then every queued call.
    void fail_all_on_logout();
    // Fails, as timed out, every open call of that name, sent ones first.
    void fail_calls_named(const std::string& name);
    // Sends every call in flight again, in order; states and counts unchanged.
    // A call that cannot be framed on the new line fails (-1, kCallTooLarge).
    void resend_all();

    const CallList& pending() const { return pending_; }
    const CallList& in_flight() const { return in_flight_; }
    int32_t in_flight_count() const { return in_flight_count_; }
    bool busy() const { return busy_; }

    // Test-only: sees each call request text that goes out on a current line.
    void set_send_hook_for_tests(std::function<void(const std::string& text)> hook) {
        send_hook_for_tests_ = std::move(hook);
    }

private:
    // Where a call of the lists stands: its list and its position there.
    struct Position {
        CallList::iterator it;
        bool sent = false;  // in in_flight_, else in pending_
    };

    // Ends, in order, the calls of a list as they stand now (calls that their
    // handlers queue meanwhile are not part of the batch), with one pump after.
    void fail_batch(const CallList& batch, int code, const std::string& reason);
    // Ends a call whose request could not be framed, without the pump that
    // ending a call brings (the caller goes on sending).
    void fail_too_large(const std::shared_ptr<ApiCall>& call);
    // Takes the call of that id out of whichever list holds it.
    void forget(int32_t id);

    InterfaceLinkD* owner_ = nullptr;
    CallList pending_;
    CallList in_flight_;
    // Every call of the two lists by id. List iterators stay valid while
    // other elements come and go, and a splice moves a call between the
    // lists without invalidating its own.
    std::unordered_map<int32_t, Position> index_;
    int32_t in_flight_count_ = 0;
    bool busy_ = false;
    // Set while a batch of calls is being failed: each completion then leaves
    // the sending to one pump after the batch instead of recursing through
    // pump and expire_calls once per call.
    bool batch_ = false;
    std::function<void(const std::string&)> send_hook_for_tests_;
};

}  // namespace zuvro_sdk
