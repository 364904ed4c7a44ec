// What a session reports and what its tick does against the stand-in: the
// log-in records (success and failure), the records of reported calls and of a
// telephone invitation, each received by the report server in seq order and
// acknowledged; no report and no log hand-over carries the token; the
// acknowledgement fetch after a message; the ring trimmed after "log_put".
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common/log_ring.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "sdk2/support/session_fixture.h"
#include "sdk2/zuvrosdk/session.h"
#include "standin/codec.h"
#include "standin/event_loop.h"  // steady_ms, the clock of its records
#include "standin/service.h"

using testing_support::test_ip;

namespace {

using std::chrono::milliseconds;
using testing_support::wait_until;
using zuvro_sdk::InterfaceLinkD;

constexpr const char* kToken = "ToKeN-never-4-reports";

// Takes the log hand-over.
class HandOver : public zuvro_sdk::ICallBack {
public:
    void onDbg(std::string a, std::string b) override {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.emplace_back(std::move(a), std::move(b));
    }
    std::vector<std::pair<std::string, std::string>> values() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> values_;
};

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

class SessionReportsTest : public login_support::SessionFixture {
protected:
    void start(const std::string& addr) {
        addr_ = addr;
        ASSERT_TRUE(service_.start(addr)) << service_.last_error();
        with([addr](InterfaceLinkD& s) {
            s.user_dbg("lbss", addr);
            s.reporter.set_host_for_tests(addr);
        });
    }
    void TearDown() override {
        with([](InterfaceLinkD& s) {
            s.set_login_state(0);
            s.set_line_id("");
            ++s.attempt_seq;
        });
        SessionFixture::TearDown();
        service_.stop();
    }
    void login(const std::string& token = kToken) {
        with([&](InterfaceLinkD& s) { s.user_login(standin::kDefaultAppId, "alice", token, 0, "dev-1", 30, 3); });
    }
    uint32_t online() {
        login();
        EXPECT_TRUE(wait_until([&] { return with([](InterfaceLinkD& s) { return s.login_state() == 2; }); },
                               milliseconds(10000)));
        return with([](InterfaceLinkD& s) { return s.server_uid; });
    }
    // The distinct records of a type that the report server got, in seq order
    // (a lost acknowledgement may bring one twice).
    std::vector<Json::Value> reports_of(const std::string& type) {
        std::vector<Json::Value> out;
        for (const standin::ReportRecord& r : service_.reports()) {
            if (!r.ok || r.report["type"].asString() != type) continue;
            if (!out.empty() && out.back()["seq"] == r.report["seq"]) continue;
            out.push_back(r.report);
        }
        return out;
    }
    bool wait_reports(const std::string& type, size_t n) {
        return wait_until([&] { return reports_of(type).size() >= n; }, milliseconds(10000));
    }
    bool wait_queue_empty() {
        return wait_until([&] { return with([](InterfaceLinkD& s) { return s.reporter.queued().empty(); }); },
                          milliseconds(10000));
    }
    // No report the server received holds the token anywhere.
    void expect_no_token_in_reports() {
        for (const standin::ReportRecord& r : service_.reports()) {
            EXPECT_EQ(r.text.find(kToken), std::string::npos) << r.text;
            EXPECT_EQ(r.raw.find(kToken), std::string::npos);
        }
    }

    standin::Service service_;
    std::string addr_;
};

TEST_F(SessionReportsTest, ASuccessfulLogInIsReportedWithItsStepsAndWithoutTheToken) {
    start(test_ip(23, 1));
    const uint64_t before = now_ms();
    const uint32_t uid = online();
    ASSERT_NE(uid, 0u);
    ASSERT_TRUE(wait_reports("login", 1));
    ASSERT_TRUE(wait_queue_empty());
    const Json::Value login = reports_of("login").at(0);
    EXPECT_EQ(login["seq"].asUInt(), 0u);  // the session's first record
    EXPECT_EQ(login["cmd"].asString(), "end");
    EXPECT_TRUE(login["isok"].asBool());
    EXPECT_EQ(login["result"].asString(), "success");
    const std::string key = login["key"].asString();
    const std::string prefix = std::string(standin::kDefaultAppId) + "alice";
    ASSERT_EQ(key.rfind(prefix, 0), 0u) << key;
    ASSERT_TRUE(all_digits(key.substr(prefix.size()))) << key;
    EXPECT_GE(std::stoull(key.substr(prefix.size())), before);
    EXPECT_EQ(standin::json_compact(login["param_start"]), "{\"reserve\":0,\"rmc\":3,\"rmt\":30}");
    const Json::Value& end = login["param_end"];
    EXPECT_EQ(end["uid"].asUInt(), uid);
    EXPECT_EQ(end["step"].asString(), "done");
    EXPECT_TRUE(end["t4"].isUInt64());
    // The common block holds the uid the server gave.
    EXPECT_EQ(standin::json_compact(login["common"]),
              "{\"account\":\"alice\",\"deviceid\":\"unknown_device_id\",\"deviceinfo\":\"unknown_device_info\","
              "\"sdk\":1010200908,\"uid\":" +
                  std::to_string(uid) + ",\"vid\":\"" + standin::kDefaultAppId + "\"}");
    expect_no_token_in_reports();

    // Nor does the log hand-over carry it.
    HandOver hand_over;
    with([&](InterfaceLinkD& s) {
        zuvro_sdk::ICallBack* was = s.callback;
        s.callback = &hand_over;
        s.log_upload_percent = 100;  // "lbss" pointed the session here and set it to 0
        s.upload_log();
        s.callback = was;
    });
    const auto values = hand_over.values();
    ASSERT_EQ(values.size(), 2u);
    std::string dump;
    ASSERT_TRUE(standin::zlib_inflate(values[1].second, dump));
    EXPECT_NE(dump.find("user_login"), std::string::npos);
    EXPECT_EQ(dump.find(kToken), std::string::npos);
    EXPECT_EQ(values[0].second.find(kToken), std::string::npos);
}

TEST_F(SessionReportsTest, ARefusedLogInIsReportedAsFailedWithItsCode) {
    start(test_ip(23, 2));
    service_.set_login_reply(standin::LoginReply::refusal("kick"));
    login();
    ASSERT_TRUE(wait_until([&] { return events_.count("onLoginFailed|207") == 1; }, milliseconds(10000)));
    ASSERT_TRUE(wait_reports("login", 1));
    const Json::Value login = reports_of("login").at(0);
    EXPECT_FALSE(login["isok"].asBool());
    EXPECT_EQ(login["result"].asString(), "failed");
    EXPECT_EQ(login["param_end"]["ecode"].asInt(), 207);
    EXPECT_EQ(login["common"]["uid"].asUInt(), 0u);
    EXPECT_EQ(with([](InterfaceLinkD& s) { return s.reporter.open_records(); }), 0u);
    expect_no_token_in_reports();
}

TEST_F(SessionReportsTest, SendMessageAndExtCallsAreReportedOtherCallsAreNot) {
    start(test_ip(23, 3));
    const uint32_t uid = online();
    Json::Value result(Json::objectValue);
    result["msgid"] = "m-77";
    service_.set_call_reply("user_sendmsg", standin::CallReply::ok(result));
    service_.set_call_reply("user_ext_call", standin::CallReply::silent());
    with([](InterfaceLinkD& s) {
        Json::Value args(Json::objectValue);
        args["line"] = s.line_id();
        const auto ignore = [](int, const std::string&, const Json::Value&) {};
        s.call_api("user_sendmsg", args, ignore);
        s.call_api("user_ext_call", args, ignore);
        s.call_api("user_getattr", args, ignore);
    });
    ASSERT_TRUE(wait_reports("call", 1));
    // The unanswered call times out after 10 s.
    base::clock_shift_for_tests(10001);
    ASSERT_TRUE(wait_reports("call", 2)) << [&] {
        std::string out;
        for (const auto& r : service_.reports()) out += r.text + "\n";
        return out;
    }();
    ASSERT_TRUE(wait_queue_empty());
    const auto calls = reports_of("call");
    ASSERT_EQ(calls.size(), 2u);
    const Json::Value& sent = calls[0];
    EXPECT_EQ(standin::json_compact(sent["param_start"]), "{\"method\":\"user_sendmsg\"}");
    EXPECT_TRUE(sent["isok"].asBool());
    EXPECT_EQ(sent["result"].asString(), "success");
    EXPECT_EQ(standin::json_compact(sent["param_end"]),
              "{\"callip\":\"" + addr_ + "\",\"msgid\":\"m-77\",\"way\":2}");
    const std::string uid_text = std::to_string(uid);
    EXPECT_EQ(sent["key"].asString().rfind(uid_text, 0), 0u);
    EXPECT_TRUE(all_digits(sent["key"].asString().substr(uid_text.size())));

    const Json::Value& ext = calls[1];
    EXPECT_EQ(standin::json_compact(ext["param_start"]), "{\"method\":\"user_ext_call\"}");
    EXPECT_FALSE(ext["isok"].asBool());
    EXPECT_EQ(ext["result"].asString(), "timeout");
    EXPECT_EQ(standin::json_compact(ext["param_end"]), "{\"callip\":\"\",\"error\":\"time out\",\"way\":0}");
    EXPECT_GT(ext["seq"].asUInt(), sent["seq"].asUInt());
    EXPECT_GE(ext["duration"].asUInt64(), 10000u);
    expect_no_token_in_reports();
}

TEST_F(SessionReportsTest, ATelephoneInvitationGetsItsAckPhaseAndARecallEndsIt) {
    start(test_ip(24, 4));
    // The stand-in answers each "pstn_invite" with a "pstn_ring" message for
    // the same channel and number: the peer's telephone rings.
    service_.set_phone_steps({"pstn_ring"});
    const uint32_t uid = online();
    ASSERT_TRUE(wait_reports("login", 1));
    const auto invite = [&] {
        return with([](InterfaceLinkD& s) {
            s.user_invite_phone2("room", "5550100", "5550199", "");
            return s.invite_records.record("room5550100")->key;
        });
    };
    const std::string first = invite();
    ASSERT_TRUE(wait_reports("invite", 1));
    // The same number again, a moment later (the record's key holds the time).
    base::clock_shift_for_tests(2);
    const std::string second = invite();
    ASSERT_NE(first, second);
    ASSERT_TRUE(wait_reports("invite", 3));
    ASSERT_TRUE(wait_queue_empty());

    const auto invites = reports_of("invite");
    ASSERT_EQ(invites.size(), 3u);
    const uint32_t login_seq = reports_of("login").at(0)["seq"].asUInt();
    // The first invitation: its "ack" phase, then its recall.
    EXPECT_EQ(invites[0]["cmd"].asString(), "phase");
    EXPECT_EQ(invites[0]["phase"].asString(), "ack");
    EXPECT_EQ(invites[0]["key"].asString(), first);
    EXPECT_EQ(standin::json_compact(invites[0]["param_phase"]), "{}");
    EXPECT_FALSE(invites[0].isMember("isok"));
    EXPECT_EQ(invites[1]["cmd"].asString(), "end");
    EXPECT_EQ(invites[1]["key"].asString(), first);
    EXPECT_EQ(invites[1]["result"].asString(), "recall");
    EXPECT_FALSE(invites[1]["isok"].asBool());
    EXPECT_EQ(standin::json_compact(invites[1]["param_end"]), "{}");
    // The second one rang too, and stays open.
    EXPECT_EQ(invites[2]["cmd"].asString(), "phase");
    EXPECT_EQ(invites[2]["key"].asString(), second);
    for (size_t i = 0; i < invites.size(); ++i) EXPECT_EQ(invites[i]["seq"].asUInt(), login_seq + 1 + i);

    const Json::Value& start_params = invites[1]["param_start"];
    ASSERT_TRUE(start_params["start_time"].isUInt64());
    EXPECT_EQ(standin::json_compact(start_params),
              "{\"callee\":\"5550100\",\"caller\":\"5550199\",\"callid\":\"" + first +
                  "\",\"channel\":\"room\",\"ct\":\"p\",\"start_time\":" +
                  std::to_string(start_params["start_time"].asUInt64()) + "}");
    EXPECT_EQ(first.rfind(std::to_string(uid) + "_", 0), 0u) << first;
    EXPECT_EQ(with([](InterfaceLinkD& s) { return s.reporter.open_records(); }), 1u);
}

TEST_F(SessionReportsTest, AnAnsweredTelephoneInvitationThatHangsUpEndsItsRecordAsASuccess) {
    start(testing_support::test_ip(212, 4));
    service_.set_phone_steps({"pstn_ring", "pstn_answer", "pstn_bye"});
    online();
    ASSERT_TRUE(wait_reports("login", 1));
    const std::string callid = with([](InterfaceLinkD& s) {
        s.user_invite_phone2("room", "5550100", "5550199", "");
        return s.invite_records.record("room5550100")->key;
    });
    ASSERT_TRUE(wait_reports("invite", 2));
    ASSERT_TRUE(wait_queue_empty());
    const auto invites = reports_of("invite");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(invites[0]["phase"].asString(), "ack");
    EXPECT_EQ(invites[1]["cmd"].asString(), "end");
    EXPECT_EQ(invites[1]["key"].asString(), callid);
    EXPECT_EQ(invites[1]["result"].asString(), "bye");
    EXPECT_TRUE(invites[1]["isok"].asBool());
    EXPECT_EQ(invites[1]["param_start"]["callee"].asString(), "5550100");
    with([](InterfaceLinkD& s) {
        EXPECT_TRUE(s.invite_records.empty());
        EXPECT_EQ(s.reporter.open_records(), 0u);
    });
}

TEST_F(SessionReportsTest, AMessageTakenInOrderIsAcknowledgedByAFetchAboutHalfASecondLater) {
    start(test_ip(23, 5));
    online();
    // The log-in's own first fetch comes at the next tick.
    ASSERT_TRUE(wait_until([&] { return service_.message_acks().size() >= 1; }));
    const size_t acks = service_.message_acks().size();
    const uint64_t put_at = standin::steady_ms();
    ASSERT_EQ(service_.put_message("alice", "msg bob 0 0 appmsg hello"), 1u);
    ASSERT_TRUE(wait_until([&] { return service_.message_acks().size() > acks; }));
    const standin::MessageAck ack = service_.message_acks().at(acks);
    EXPECT_EQ(ack.call, "user_getmsg");
    EXPECT_EQ(ack.ver_clear, 1u);
    EXPECT_GE(ack.time_ms - put_at, 450u);
    EXPECT_TRUE(service_.stored_messages("alice").empty());
}

TEST_F(SessionReportsTest, AMessageTakenByIdIsAcknowledgedByItsIdInTheMessageSetFetch) {
    start(test_ip(23, 6));
    Json::Value config(Json::objectValue);
    config["config_msg_set"] = 1;
    service_.set_login_config(config);
    online();
    ASSERT_TRUE(wait_until([&] { return service_.message_acks().size() >= 1; }));
    const size_t acks = service_.message_acks().size();
    const uint64_t put_at = standin::steady_ms();
    service_.put_message("alice", "msg-v3 m-1 bob 0 0 appmsg 0 hello", standin::Delivery::by_msgid, "m-1");
    ASSERT_TRUE(wait_until([&] { return service_.message_acks().size() > acks; }));
    const standin::MessageAck ack = service_.message_acks().at(acks);
    EXPECT_EQ(ack.call, "user_getmsg2");
    EXPECT_EQ(ack.clear_msgs, (std::vector<std::string>{"m-1"}));
    EXPECT_GE(ack.time_ms - put_at, 450u);
}

TEST_F(SessionReportsTest, TheServerAsksForTheLogAndASuccessfulLogPutTrimsTheRing) {
    start(test_ip(23, 7));
    online();
    ASSERT_NE(service_.request_log("alice"), 0u);
    ASSERT_TRUE(wait_until([&] { return service_.log_puts().size() == 1; }));
    const standin::LogPutRecord put = service_.log_puts().at(0);
    ASSERT_TRUE(put.hex_ok);
    ASSERT_FALSE(put.log.empty());
    // The number of the last line the call carried.
    const size_t start = put.log.rfind('\n', put.log.size() - 2);
    const std::string last_line = put.log.substr(start == std::string::npos ? 0 : start + 1);
    const std::string last = last_line.substr(0, last_line.find(' '));
    ASSERT_TRUE(all_digits(last)) << last_line;
    // Once the answer is in, the ring starts at that line.
    ASSERT_TRUE(wait_until([&] {
        const std::string ring = testing_support::ring_text();
        return ring.substr(0, ring.find(' ')) == last;
    })) << testing_support::ring_text().substr(0, 200);
}

}  // namespace
