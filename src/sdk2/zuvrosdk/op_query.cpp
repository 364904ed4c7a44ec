// User attributes, status queries, the generic calls (invoke and bc_call), the
// background flag, the network status and the immediate ping. The operations
// that make a call in the usual way are rows over the shared operation shape;
// invoke (no log line, no state check, one event for every outcome), the
// network status and the ping are written out on their own.
#include "base/clock.h"
#include "base/log.h"
#include "sdk2/zuvrosdk/invoke_request.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/op_common.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

namespace {

constexpr const char* kTag = "usr";
constexpr const char* kBcPackage = "io.zuvro.media.bc";
constexpr const char* kPingVersion = "1.2.0.908";

// An empty account names the own one; the log line has already shown it as given.
bool own_account_for_empty(InterfaceLinkD& s, OpHeld& held) {
    if (held.text("account").empty()) held.request["account"] = s.account;
    return true;
}

void attr_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value& reply) {
    s.onUserAttrResult(held.text("account"), held.text("name"), member_as_text(reply, "value"));
}

void attr_all_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value& reply) {
    s.onUserAttrAllResult(held.text("account"), member_as_text(reply, "json"));
}

void status_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value& reply) {
    s.onQueryUserStatusResult(held.text("account"), member_as_text(reply, "status"));
}

void status_temp_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value& reply) {
    s.onQueryUserStatusResult(held.text("accounts"), member_as_text(reply, "status"));
}

void bc_not_login(InterfaceLinkD& s, const OpHeld& held) { s.onBCCall_result("not login", "", held.text("callid")); }

void bc_success(InterfaceLinkD& s, const OpHeld& held, const Json::Value& reply) {
    s.onBCCall_result("", member_as_text(reply, "ret"), held.text("callid"));
}

void bc_failure(InterfaceLinkD& s, const OpHeld& held, int, const std::string& reason, const Json::Value&) {
    s.onBCCall_result(reason, "", held.text("callid"));
}

constexpr UserOp kSetAttr = {"set_attr", "user_set_attr",
                             "%llu : %-15s user_set_attr name=\"%s\" value=\"%s\"", "not login", nullptr, nullptr,
                             nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError};

constexpr UserOp kGetAttr = {"get_attr", "user_get_attr",
                             "%llu : %-15s user_get_attr account=\"%s\" name=\"%s\"", "not login", nullptr,
                             own_account_for_empty, nullptr, attr_success, nullptr, kCallFailedError,
                             kCallTimeoutError};

constexpr UserOp kGetAttrAll = {"get_attr_all", "user_get_attr_all",
                                "%llu : %-15s user_get_attr_all account=\"%s\"", "not login", nullptr,
                                own_account_for_empty, nullptr, attr_all_success, nullptr, kCallFailedError,
                                kCallTimeoutError};

constexpr UserOp kQueryStatus = {"query_user_status", "user_query_user_status",
                                 "%llu : %-15s user_query_user_status account=\"%s\"", "not login", nullptr,
                                 nullptr, nullptr, status_success, nullptr, kCallFailedError, kCallTimeoutError};

constexpr UserOp kQueryStatusTemp = {"query_user_status", "user_query_user_status2",
                                     "%llu : %-15s user_query_user_status_temp accounts=\"%s\"", "not login",
                                     nullptr, nullptr, nullptr, status_temp_success, nullptr, kCallFailedError,
                                     kCallTimeoutError};

// A failed bc_call reports 1001 also after a time-out.
constexpr UserOp kBcCall = {"bc_call", "user_ext_call",
                            "%llu : %-15s user_bc_call func=\"%s\" accjson_argsount=\"%s\" callID=%s", "not login",
                            bc_not_login, nullptr, nullptr, bc_success, bc_failure, kCallFailedError,
                            kCallFailedError};

// Its log line is written by the operation itself, before the flag changes.
constexpr UserOp kSetBackground = {"set_background", "user_setfg", nullptr, "not login", nullptr, nullptr,
                                   nullptr, nullptr, nullptr, kCallFailedError, kCallTimeoutError};

}  // namespace

void InterfaceLinkD::user_set_attr(std::string name, std::string value) {
    OpHeld held;
    held.request["name"] = name;
    held.request["value"] = value;
    run_user_op(*this, kSetAttr, std::move(held), name, value.substr(0, 100));
}

void InterfaceLinkD::user_get_attr(std::string account_arg, std::string name) {
    OpHeld held;
    held.request["account"] = account_arg;
    held.request["name"] = name;
    run_user_op(*this, kGetAttr, std::move(held), account_arg, name);
}

void InterfaceLinkD::user_get_attr_all(std::string account_arg) {
    OpHeld held;
    held.request["account"] = account_arg;
    run_user_op(*this, kGetAttrAll, std::move(held), account_arg);
}

void InterfaceLinkD::user_query_user_status(std::string account_arg) {
    OpHeld held;
    held.request["account"] = account_arg;
    run_user_op(*this, kQueryStatus, std::move(held), account_arg);
}

void InterfaceLinkD::user_query_user_status_temp(std::string accounts) {
    OpHeld held;
    held.request["accounts"] = accounts;  // one text, passed on as it is
    run_user_op(*this, kQueryStatusTemp, std::move(held), accounts);
}

void InterfaceLinkD::user_bc_call(std::string func, std::string args, std::string callID) {
    OpHeld held;
    held.request["package"] = kBcPackage;
    held.request["func"] = func;
    held.request["args"] = args;  // the host's text as a string, not parsed
    held.request["callid"] = callID;
    run_user_op(*this, kBcCall, std::move(held), func, args, callID);
}

void InterfaceLinkD::user_set_background(bool is_background) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s user_set_background is_background=%u", now_ms(), kTag,
              is_background ? 1u : 0u);
    // Both change also when the state check then refuses the call.
    background = is_background;
    last_activity_time = now_ms();
    OpHeld held;
    held.request["isfg"] = !is_background;
    run_user_op(*this, kSetBackground, std::move(held));
}

void InterfaceLinkD::user_invoke(std::string name, std::string req, std::string callID) {
    // No log line and no state check: a call made while logged out waits in
    // the queue until a line is ready or its time-out ends it.
    std::string call_name;
    if (!invoke_call_name(name, call_name)) {
        onInvokeRet(callID, "unsupported method name", "");
        return;
    }
    Json::Value args;
    if (!invoke_arguments(req, line_id(), args)) {
        onInvokeRet(callID, "args is not JSON", "");
        return;
    }
    // One event for every outcome: the reason (empty on success) and the whole
    // reply, "null" when the call ended without one.
    call_api(call_name, args, [this, callID](int code, const std::string& reason, const Json::Value& reply) {
        onInvokeRet(callID, code == 0 ? std::string() : reason, json_write_compact(reply));
    });
}

void InterfaceLinkD::user_setNetworkStatus(bool isvalid) {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s user_setNetworkStatus isvalid=%u", now_ms(), kTag,
              isvalid ? 1u : 0u);
    network_valid = isvalid;
    // A closed line brings the reconnection about like any lost line.
    if (!isvalid) close_login_line();
}

void InterfaceLinkD::user_ping() {
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s %s user_ping", now_ms(), kTag, kPingVersion);
    if (current_line && line_ready) current_line->send_ping();
}

}  // namespace zuvro_sdk
