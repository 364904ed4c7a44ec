// The operation fixture with what the tests of sends, invitations and queries
// add: several calls queued at once, each ended by its id, the events taken
// as they come, and the log lines of one kind.
#pragma once

#include <string>
#include <vector>

#include "sdk2/support/op_fixture.h"

namespace user_op_support {

using op_support::Events;
using op_support::QueuedCall;
using zuvro_sdk::InterfaceLinkD;

class UserOpTest : public op_support::OpFixture {
protected:
    // Logged in, own account "alice", server uid 4242, line id "L-9"; calls
    // stay queued (there is no line).
    void online() {
        set_state(2, "L-9");
        with([](InterfaceLinkD& s) {
            s.account = "alice";
            s.server_uid = 4242;
        });
    }
    void logged_out() {
        set_state(0);
        with([](InterfaceLinkD& s) { s.account = "alice"; });
    }

    size_t queued_count() { return queued().size(); }
    // The newest queued call; a test failure when none is queued.
    QueuedCall last_call() {
        const std::vector<QueuedCall> calls = queued();
        if (calls.empty()) {
            ADD_FAILURE() << "no call is queued";
            return QueuedCall();
        }
        return calls.back();
    }

    // Ends queued call id with a reply body, as the line would bring it.
    void answer_call(int32_t id, const std::string& json_text) {
        with([id, json_text](InterfaceLinkD& s) {
            for (const auto& call : s.call_manager.pending()) {
                if (call->id == id) {
                    s.call_manager.complete_call(call, 2, "127.0.0.1", 0, "", json_text);
                    return;
                }
            }
            ADD_FAILURE() << "call " << id << " is not queued";
        });
    }
    void answer_ok(int32_t id, Json::Value members = Json::Value(Json::objectValue)) {
        members["result"] = "ok";
        answer_call(id, op_support::compact(members));
    }
    void answer_failed(int32_t id, const std::string& reason) {
        Json::Value body(Json::objectValue);
        body["result"] = "failed";
        body["reason"] = reason;
        answer_call(id, op_support::compact(body));
    }
    // Ends queued call id as its time-out does.
    void time_out_call(int32_t id) {
        with([id](InterfaceLinkD& s) {
            for (const auto& call : s.call_manager.pending()) {
                if (call->id == id) {
                    s.call_manager.complete_call(call, 0, "", -2, "time out", "");
                    return;
                }
            }
            ADD_FAILURE() << "call " << id << " is not queued";
        });
    }

    // The events recorded since the last take.
    Events take_events() {
        const Events all = events_.events();
        events_.clear();
        return all;
    }

    // The recorded log lines that contain part, each without its time.
    static std::vector<std::string> logged(const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& line : testing_support::lines_with(part)) {
            const std::string::size_type colon = line.find(" : ");
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
        }
        return out;
    }
};

}  // namespace user_op_support
