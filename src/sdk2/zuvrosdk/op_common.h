// The one shape of every user operation that makes a call. An operation is a
// row of a table (UserOp) and the values its handler keeps (OpHeld); the
// operation's own function only gathers its arguments and hands both, with the
// values of its log line, to run_user_op. run_user_op does, in this order:
//
//   1. the row's log line at level 2 under the tag "usr", filled with now_ms,
//      "usr" and the log values given (a row without a format writes none);
//   2. the state check: in log-in state 0 the row's not_login events, then
//      onError(name, 1003, not_login_text), and nothing is sent (a row whose
//      not_login_text is null has no state check); in states 1 to 3 the call
//      is queued and waits for a ready line;
//   3. the row's prepare step, which may add to the request (generated ids,
//      built members) or refuse the operation after raising its own events
//      (size and extra checks); join and leave clear the channel fields here;
//   4. the request's "line" := the line id of that moment, then call_api with
//      the row's call name, the request and a handler that keeps the session
//      and its own copy of OpHeld (the request as sent included);
//   5. when the call ends, for the codes 0, -1 and -2 only (any other code
//      does nothing): the row's settle step (statistics a handler updates
//      whatever the outcome), then
//        0:  the success events;
//        -1: the failure events, then onError(name, failed_error, reason);
//        -2: the failure events, then onError(name, timeout_error, reason);
//      an error code of 0 raises no onError (an operation that reports its
//      failures through its own event only).
//
// Failure events always come before onError, in the state check and in the
// handler. Every step of a row may be null: that step does nothing. Whatever
// an operation must do before its log line (counters, flags) it does before
// calling run_user_op. Network thread only.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/clock.h"
#include "base/log.h"

namespace zuvro_sdk {

class InterfaceLinkD;

// What an operation's handler keeps besides the session.
struct OpHeld {
    // The call's arguments; run_user_op adds "line" before the call.
    Json::Value request = Json::Value(Json::objectValue);
    // A text that travels beside the request: the host's message id of a
    // send, the callID of an invoke.
    std::string id;
    // A number no request carries (an invitation's uid, a peer's uid).
    uint32_t uid = 0;
    // now_ms when the operation began (the channel-send statistics).
    uint64_t started_ms = 0;
    // A join's or leave's number among the joins and leaves the host asked
    // for (the session's channel_request_seq when it was sent).
    uint32_t channel_request = 0;
    // The number of a telephone invitation's report record (InviteRecords).
    uint64_t record = 0;

    // A string member of the request ("" when absent): handlers take request
    // values from here, never from the reply.
    std::string text(const char* member) const;
};

struct UserOp {
    const char* name;             // passed to onError
    const char* call;             // the call name on the wire
    const char* log_format;       // filled with now_ms, "usr", the log values; null: no line
    const char* not_login_text;   // onError text in state 0; null: no state check

    // Events raised in state 0 before onError.
    void (*not_login)(InterfaceLinkD& session, const OpHeld& held);
    // Past the state check, before the call; false: the operation stops here
    // (having raised its own events) and nothing is sent.
    bool (*prepare)(InterfaceLinkD& session, OpHeld& held);
    // First in the handler, for the codes 0, -1 and -2.
    void (*settle)(InterfaceLinkD& session, const OpHeld& held, int code);
    // Code 0.
    void (*success)(InterfaceLinkD& session, const OpHeld& held, const Json::Value& reply);
    // Codes -1 and -2, before onError. reply is the parsed failure reply, or
    // null when the call ended without one (a time-out).
    void (*failure)(InterfaceLinkD& session, const OpHeld& held, int code, const std::string& reason,
                    const Json::Value& reply);
    int failed_error;   // onError code after -1 (usually 1001); 0: none
    int timeout_error;  // onError code after -2 (usually 1002); 0: none
};

// The codes of the common shape.
constexpr int kNotLoginError = 1003;
constexpr int kCallFailedError = 1001;
constexpr int kCallTimeoutError = 1002;

namespace op_detail {

// printf values: a string as its characters, a number as itself, a 64-bit
// integer as the long long that %lld and %llu take.
inline const char* log_value(const std::string& text) { return text.c_str(); }
inline const char* log_value(const char* text) { return text; }
template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
inline auto log_value(T number) {
    if constexpr (std::is_integral<T>::value && sizeof(T) == 8) {
        using Wide = std::conditional_t<std::is_signed<T>::value, long long, unsigned long long>;
        return static_cast<Wide>(number);
    } else {
        return number;
    }
}

// Steps 2 to 5.
void run_logged(InterfaceLinkD& session, const UserOp& op, OpHeld held);

}  // namespace op_detail

// Runs the shape for one operation. op must outlive its calls (rows are
// static tables). log_values fill the row's format after now_ms and "usr".
template <typename... Values>
void run_user_op(InterfaceLinkD& session, const UserOp& op, OpHeld held, const Values&... log_values) {
    if (op.log_format != nullptr) {
        log_write(LOG_NORMAL, LOG_MODULE, op.log_format, now_ms(), "usr", op_detail::log_value(log_values)...);
    }
    op_detail::run_logged(session, op, std::move(held));
}

// The handler run_user_op gives call_api, apart so that tests can drive it
// with any code and reply.
void run_user_op_result(InterfaceLinkD& session, const UserOp& op, const OpHeld& held, int code,
                        const std::string& reason, const Json::Value& reply);

}  // namespace zuvro_sdk
