// What reports and telephone invitations hold over many of them: invitations
// that end leave nothing behind, long texts of the host do not swell the
// report queue, and with reports off the queues of 500 instances stay within
// their byte bound. Heap figures come from the allocator (not under the
// sanitizers, whose allocators keep memory of their own); record counts and
// bytes are checked everywhere.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "common/sanitized.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/report_codec.h"
#include "sdk2/zuvrosdk/session.h"

namespace {

using testing_support::on_loop;
using zuvro_sdk::InterfaceLinkD;
using zuvro_sdk::Reporter2;

constexpr bool kHeapFigures = !testing_support::kSanitized;

// Bytes the allocator has handed out and not had back, across all arenas.
size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

class ReportMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        session_ = testing_support::new_session_on_loop(&quiet_);
        on_loop([this] {
            InterfaceLinkD& s = *session_;
            s.user_dbg("norpt", "1");
            // Online without a line: calls stay queued for the test to end.
            s.account = "alice";
            s.server_uid = 4242;
            s.set_login_state(2);
            s.set_line_id("L-9");
            s.last_activity_time = now_ms();
        });
    }
    void TearDown() override {
        on_loop([this] {
            session_->call_manager.fail_all_calls();
            session_->set_login_state(0);
            session_->set_line_id("");
        });
        testing_support::delete_session_on_loop(session_);
    }

    // Ends every queued telephone invitation, the way its place i in the queue
    // says: the service fails it, it times out, the telephone rings and hangs
    // up, or it is answered and the host ends it (whose own call is answered
    // too). Other calls (the session tick's) are left alone.
    static void end_invitations(InterfaceLinkD& s) {
        std::vector<std::shared_ptr<zuvro_sdk::ApiCall>> calls;
        for (const auto& call : s.call_manager.pending())
            if (call->name == "pstn_invite") calls.push_back(call);
        const std::string ok = R"({"result":"ok"})";
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& call = calls[i];
            const std::string channel = call->params["channelName"].asString();
            const std::string number = call->params["destNum"].asString();
            const std::string content =
                R"({"channelName":")" + channel + R"(","destNum":")" + number + R"(","uid":0})";
            switch (i % 4) {
                case 0: s.call_manager.complete_call(call, 2, "127.0.0.1", 0, "", R"({"result":"failed","reason":"busy"})"); break;
                case 1: s.call_manager.complete_call(call, 0, "", -2, "time out", ""); break;
                case 2:
                    s.call_manager.complete_call(call, 2, "127.0.0.1", 0, "", ok);
                    s.parse_line_message("msg x a b pstn_ring " + content, true);
                    s.parse_line_message("msg x a b pstn_bye " + content, true);
                    break;
                default:
                    s.call_manager.complete_call(call, 2, "127.0.0.1", 0, "", ok);
                    s.parse_line_message("msg x a b pstn_answer " + content, true);
                    s.user_invite_end(channel, number, 0);
                    for (const auto& bye : std::vector<std::shared_ptr<zuvro_sdk::ApiCall>>(
                             s.call_manager.pending().begin(), s.call_manager.pending().end())) {
                        if (bye->name == "call_bye") s.call_manager.complete_call(bye, 2, "127.0.0.1", 0, "", ok);
                    }
                    break;
            }
        }
    }

    // Makes n telephone invitations, each to a number of its own, and ends them all.
    void invite_and_end(size_t n, uint64_t& counter, const std::string& channel = "room",
                        const std::string& caller = "556") {
        on_loop([&] {
            InterfaceLinkD& s = *session_;
            // Online still: a session tick that found the line idle has not logged it out.
            s.last_activity_time = now_ms();
            for (size_t i = 0; i < n; ++i) s.user_invite_phone2(channel, std::to_string(5550000 + counter++), caller, "");
            end_invitations(s);
        });
    }

    zuvro_sdk::ICallBack quiet_;
    InterfaceLinkD* session_ = nullptr;
};

TEST_F(ReportMemoryTest, TwentyThousandTelephoneInvitationsThatFailOrEndLeaveNothingBehind) {
    uint64_t counter = 0;
    // Warm-up: the log ring and the report queue fill up to their bounds.
    for (int batch = 0; batch < 5; ++batch) invite_and_end(200, counter);
    const size_t before = heap_in_use();
    for (int batch = 0; batch < 100; ++batch) invite_and_end(200, counter);
    const size_t after = heap_in_use();
    on_loop([this] {
        InterfaceLinkD& s = *session_;
        EXPECT_TRUE(s.invite_records.empty());
        EXPECT_EQ(s.reporter.open_records(), 0u);
        // Every invitation was made and reported ended.
        EXPECT_GE(s.reporter.next_seq(), 21000u);
        EXPECT_LE(s.reporter.queued_bytes(), Reporter2::kQueueByteLimit);
    });
    if (kHeapFigures) {
        // Each of them used to keep 1.3 to 2.8 KiB for good: 26 MB or more.
        EXPECT_LT(after, before + 512 * 1024) << "before " << before << " after " << after;
    }
}

TEST_F(ReportMemoryTest, LongTextsOfFortyInvitationsKeepTheQueueWithinItsBound) {
    // Reports on, to a report server that never answers.
    const std::string addr = testing_support::test_ip(212, 3);
    on_loop([&] {
        session_->user_dbg("norpt", "");
        session_->reporter.set_host_for_tests(addr);
    });
    const std::string channel(256 * 1024, 'c');
    const std::string caller(256 * 1024, 's');
    uint64_t counter = 0;
    invite_and_end(4, counter, channel, caller);
    const size_t before = heap_in_use();
    invite_and_end(40, counter, channel, caller);
    const size_t after = heap_in_use();
    on_loop([&] {
        const Reporter2& r = session_->reporter;
        EXPECT_TRUE(session_->invite_records.empty());
        EXPECT_GE(r.next_seq(), 44u);
        EXPECT_LE(r.queued_bytes(), Reporter2::kQueueByteLimit);
        for (const Json::Value& record : r.queued()) {
            if (record["type"] != "invite") continue;
            EXPECT_EQ(record["param_start"]["channel"].asString().size(), zuvro_sdk::kReportTextLimit);
            EXPECT_EQ(record["param_start"]["caller"].asString().size(), zuvro_sdk::kReportTextLimit);
        }
        session_->user_dbg("norpt", "1");
    });
    if (kHeapFigures) {
        // The texts came to 20 MB; 40 invitations used to keep 64 to 85 MB.
        EXPECT_LT(after, before + 512 * 1024) << "before " << before << " after " << after;
    }
}

// The report records a log-in makes, as the log-in makes them: its record
// opened with the retry settings, then ended with its steps.
void log_in_and_out(Reporter2& r, const std::string& account, uint64_t n) {
    Json::Value start(Json::objectValue);
    start["reserve"] = 0;
    start["rmc"] = 3;
    start["rmt"] = 30;
    auto record = r.begin("login", "zuvro-app" + account + std::to_string(n), start);
    Json::Value end(Json::objectValue);
    end["step"] = "done";
    end["uid"] = 4242;
    end["ip"] = "127.0.0.1";
    end["port"] = 8100;
    for (const char* t : {"t1", "t2", "t3", "t4"}) end[t] = Json::UInt64(now_ms());
    record->end(true, "success", end);
}

TEST_F(ReportMemoryTest, WithReportsOffFiveHundredInstancesQueuesStayWithinTheirBytes) {
    constexpr int kInstances = 500;
    std::vector<InterfaceLinkD*> sessions;
    for (int i = 0; i < kInstances; ++i) sessions.push_back(testing_support::new_session_on_loop(&quiet_));
    const auto churn = [&](int rounds) {
        on_loop([&] {
            for (int i = 0; i < kInstances; ++i) {
                InterfaceLinkD& s = *sessions[i];
                s.user_dbg("norpt", "1");
                s.account = "user" + std::to_string(i);
                s.update_report_common();
                for (int n = 0; n < rounds; ++n) log_in_and_out(s.reporter, s.account, n);
            }
        });
    };
    churn(200);  // past each queue's bound
    const size_t before = heap_in_use();
    churn(400);
    const size_t after = heap_in_use();
    size_t total = 0;
    on_loop([&] {
        for (InterfaceLinkD* s : sessions) {
            EXPECT_LE(s->reporter.queued_bytes(), Reporter2::kQueueByteLimit);
            EXPECT_EQ(s->reporter.open_records(), 0u);
            total += s->reporter.queued_bytes();
        }
    });
    EXPECT_LT(total, 32u * 1000 * 1000);
    if (kHeapFigures) {
        EXPECT_LT(after, before + 1024 * 1024) << "before " << before << " after " << after;
    }
    // What the queues hold in the heap, slots and all: what they give back.
    on_loop([&] {
        for (InterfaceLinkD* s : sessions) s->reporter.drop_queued();
    });
    const size_t emptied = heap_in_use();
    if (kHeapFigures) {
        EXPECT_LT(after - std::min(after, emptied), 32u * 1000 * 1000) << "full " << after << " emptied " << emptied;
    }
    for (InterfaceLinkD* s : sessions) testing_support::delete_session_on_loop(s);
}

}  // namespace
