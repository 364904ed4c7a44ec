#include "sdk2/zuvrosdk/op_common.h"

#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/session.h"

namespace zuvro_sdk {

std::string OpHeld::text(const char* member) const {
    std::string out;
    text_member(request, member, out);
    return out;
}

namespace op_detail {

void run_logged(InterfaceLinkD& session, const UserOp& op, OpHeld held) {
    if (op.not_login_text != nullptr && session.login_state() == 0) {
        if (op.not_login != nullptr) op.not_login(session, held);
        session.onError(op.name, kNotLoginError, op.not_login_text);
        return;
    }
    if (op.prepare != nullptr && !op.prepare(session, held)) return;
    held.request["line"] = session.line_id();
    InterfaceLinkD* owner = &session;
    const UserOp* row = &op;
    const Json::Value request = held.request;
    // The session is never destroyed while its calls can still end.
    session.call_api(op.call, request,
                     [owner, row, held = std::move(held)](int code, const std::string& reason,
                                                          const Json::Value& reply) {
                         run_user_op_result(*owner, *row, held, code, reason, reply);
                     });
}

}  // namespace op_detail

void run_user_op_result(InterfaceLinkD& session, const UserOp& op, const OpHeld& held, int code,
                        const std::string& reason, const Json::Value& reply) {
    if (code != 0 && code != -1 && code != -2) return;
    if (op.settle != nullptr) op.settle(session, held, code);
    if (code == 0) {
        if (op.success != nullptr) op.success(session, held, reply);
        return;
    }
    if (op.failure != nullptr) op.failure(session, held, code, reason, reply);
    const int error = code == -1 ? op.failed_error : op.timeout_error;
    if (error != 0) session.onError(op.name, error, reason);
}

}  // namespace zuvro_sdk
