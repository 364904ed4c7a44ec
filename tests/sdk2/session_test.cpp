#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "build_settings.h"
#include "common/log_ring.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "mynetlib/timer.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/session.h"

using testing_support::test_ip;
using testing_support::clear_ring;
using testing_support::on_loop;
using testing_support::ring_count;
using testing_support::ring_text;
using testing_support::wait_until;
using zuvro_sdk::ICallBack;
using zuvro_sdk::InterfaceLinkD;

namespace {

// Counts the user_dbg lines in the log ring.
int user_dbg_lines() { return ring_count("user_dbg a="); }

// A session made and destroyed on the network thread, as the API object does.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        clear_ring();
        session_ = testing_support::new_session_on_loop(&builtin_);
    }
    void TearDown() override {
        testing_support::delete_session_on_loop(session_);
    }
    void dbg(const std::string& a, const std::string& b) {
        on_loop([&] { session_->user_dbg(a, b); });
    }

    ICallBack builtin_;
    InterfaceLinkD* session_ = nullptr;
};

TEST_F(SessionTest, NewSessionHasItsInitialValues) {
    on_loop([&] {
        const InterfaceLinkD& s = *session_;
        EXPECT_EQ(s.login_state(), 0);
        EXPECT_TRUE(s.line_id().empty());
        EXPECT_FALSE(s.is_online());
        EXPECT_EQ(s.callback, &builtin_);
        EXPECT_EQ(s.queue, &testing_support::test_queue());
        EXPECT_EQ(s.call_manager.owner(), session_);
        EXPECT_EQ(s.nat64_state, 0);
        EXPECT_EQ(s.nat64_prefix, "64:ff9b::");
        EXPECT_EQ(s.default_line_flags, 1);
        EXPECT_EQ(s.lbs_host, ZUVRO_LBS_HOST);
        EXPECT_EQ(s.lbs_fallback,
                  (std::vector<std::string>{ZUVRO_LBS_FALLBACK_1, ZUVRO_LBS_FALLBACK_2, ZUVRO_LBS_FALLBACK_3}));
        EXPECT_TRUE(s.lbs_resolved.empty());
        EXPECT_EQ(s.config_call_mode, 0);
        EXPECT_EQ(s.config_call_timeout, 60000);
        EXPECT_EQ(s.config_msg_set, 0);
        EXPECT_EQ(s.config_channel_msgid, 0);
        EXPECT_EQ(s.config_call_concurrent, 60);
        EXPECT_EQ(s.config_ping_time, 10000);
        EXPECT_EQ(s.config_line_login3, 0);
        EXPECT_EQ(s.config_msgid_cache_time, 120000);
        EXPECT_EQ(s.config_inst_msg_with_msgid, 0);
        EXPECT_EQ(s.retry_limit, 1);
        EXPECT_EQ(s.retry_window_ms, 0);
        EXPECT_EQ(s.backoff_current_ms, 100);
        EXPECT_EQ(s.backoff_initial_ms, 100);
        EXPECT_EQ(s.backoff_cap_ms, 2000);
        EXPECT_TRUE(s.network_valid);
        EXPECT_FALSE(s.server_mode);
        EXPECT_FALSE(s.line_ready);
        EXPECT_EQ(s.current_line, nullptr);
        EXPECT_EQ(s.login_record, nullptr);
        EXPECT_EQ(s.step_report_params, nullptr);
        EXPECT_EQ(s.report_device_id, "unknown_device_id");
        EXPECT_EQ(s.report_device_info, "unknown_device_info");
        EXPECT_FALSE(s.force_ipv4);
        EXPECT_FALSE(s.reduced_resends);
        EXPECT_EQ(s.fallback_delay_ms, 500);
        EXPECT_EQ(s.port_spread, 2);
        EXPECT_EQ(s.log_upload_percent, 100);
        EXPECT_TRUE(s.dbg_server_host.empty());
        EXPECT_EQ(s.dbg_server_port, 0);
        EXPECT_TRUE(s.reporter.enabled);
        ASSERT_NE(s.login_tick, nullptr);
        ASSERT_NE(s.session_tick, nullptr);
        EXPECT_FALSE(s.login_tick->stopped());
        EXPECT_FALSE(s.session_tick->stopped());
    });
    EXPECT_EQ(InterfaceLinkD::get_sdk_version(), 1010200908);
}

TEST_F(SessionTest, OnlineFlagFollowsTheLineIdAndStateWordFollowsTheState) {
    on_loop([&] {
        session_->set_line_id("line-1");
        session_->last_activity_time = now_ms();  // a live line, not an idle one
        session_->set_login_state(2);
    });
    EXPECT_TRUE(session_->is_online());
    EXPECT_EQ(session_->login_state(), 2);
    on_loop([&] {
        session_->set_line_id("");
        session_->set_login_state(3);
    });
    EXPECT_FALSE(session_->is_online());
    EXPECT_EQ(session_->login_state(), 3);
}

struct DbgCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int log_lines;  // user_dbg lines the settings write
    std::function<void(const InterfaceLinkD&)> check;
};

TEST_F(SessionTest, EveryDebugSettingRow) {
    const std::string alt_host = ZUVRO_LBS_ALT_HOST;
    const std::vector<std::string> alt_fallback = {ZUVRO_LBS_ALT_FALLBACK};
    const std::vector<DbgCase> cases = {
        {"device id", {{"_device_id", "dev-1"}}, 0,
         [](const InterfaceLinkD& s) { EXPECT_EQ(s.report_device_id, "dev-1"); }},
        {"device info", {{"_device_info", "phone"}}, 0,
         [](const InterfaceLinkD& s) { EXPECT_EQ(s.report_device_info, "phone"); }},
        {"force_ipv4 1", {{"force_ipv4", "1"}}, 1, [](const InterfaceLinkD& s) { EXPECT_TRUE(s.force_ipv4); }},
        {"force_ipv4 true", {{"force_ipv4", "true"}}, 1,
         [](const InterfaceLinkD& s) { EXPECT_FALSE(s.force_ipv4); }},
        {"force_ipv4 off again", {{"force_ipv4", "1"}, {"force_ipv4", "0"}}, 2,
         [](const InterfaceLinkD& s) { EXPECT_FALSE(s.force_ipv4); }},
        {"lbs_100", {{"lbs_100", ""}}, 1,
         [&](const InterfaceLinkD& s) {
             EXPECT_TRUE(s.reduced_resends);
             EXPECT_EQ(s.fallback_delay_ms, 6000);
             EXPECT_EQ(s.port_spread, 8);
             EXPECT_EQ(s.lbs_host, alt_host);
             EXPECT_EQ(s.lbs_fallback, alt_fallback);
             EXPECT_EQ(s.log_upload_percent, 5);
         }},
        {"fake_lbs_ip", {{"fake_lbs_ip", "10.0.0.9"}}, 1,
         [](const InterfaceLinkD& s) { EXPECT_EQ(s.fake_lbs_ip, "10.0.0.9"); }},
        {"lbs_result", {{"lbs_result", "anything"}}, 0, [](const InterfaceLinkD&) {}},
        {"mode sdkserver", {{"mode", "sdkserver"}}, 0, [](const InterfaceLinkD& s) { EXPECT_TRUE(s.server_mode); }},
        {"mode other", {{"mode", "client"}}, 1, [](const InterfaceLinkD& s) { EXPECT_FALSE(s.server_mode); }},
        {"mode never off", {{"mode", "sdkserver"}, {"mode", "client"}}, 1,
         [](const InterfaceLinkD& s) { EXPECT_TRUE(s.server_mode); }},
        {"vid", {{"_vid", "app-7"}}, 0, [](const InterfaceLinkD& s) { EXPECT_EQ(s.app_id, "app-7"); }},
        {"dbg_ap", {{"_dbg_ap", "127.0.4.1:5000"}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "127.0.4.1");
             EXPECT_EQ(s.dbg_server_port, 5000);
         }},
        {"dbg_ap splits at the first colon", {{"_dbg_ap", "h:12x:7"}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "h");
             EXPECT_EQ(s.dbg_server_port, 12);
         }},
        {"dbg_ap highest port", {{"_dbg_ap", "h:65535"}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "h");
             EXPECT_EQ(s.dbg_server_port, 65535);
         }},
        {"dbg_ap port above 65535 keeps the setting before", {{"_dbg_ap", "127.0.4.1:5000"}, {"_dbg_ap", "127.0.4.7:73636"}},
         0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "127.0.4.1");
             EXPECT_EQ(s.dbg_server_port, 5000);
         }},
        {"dbg_ap without a number", {{"_dbg_ap", "h:abc"}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "");
             EXPECT_EQ(s.dbg_server_port, 0);
         }},
        {"dbg_ap without a colon", {{"_dbg_ap", "hostonly"}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "");
             EXPECT_EQ(s.dbg_server_port, 0);
         }},
        {"dbg_ap empty value clears it", {{"_dbg_ap", "127.0.4.1:5000"}, {"_dbg_ap", ""}}, 0,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.dbg_server_host, "");
             EXPECT_EQ(s.dbg_server_port, 0);
         }},
        {"tcpflag 0", {{"tcpflag", "0"}}, 1, [](const InterfaceLinkD& s) { EXPECT_EQ(s.default_line_flags, 0); }},
        {"tcpflag no number", {{"tcpflag", "x"}}, 1,
         [](const InterfaceLinkD& s) { EXPECT_EQ(s.default_line_flags, 0); }},
        {"tcpflag 3", {{"tcpflag", "3"}}, 1, [](const InterfaceLinkD& s) { EXPECT_EQ(s.default_line_flags, 3); }},
        {"lbss", {{"lbss", "127.0.9.9"}}, 1,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.lbs_host, "127.0.9.9");
             EXPECT_EQ(s.lbs_fallback, std::vector<std::string>{"127.0.9.9"});
             EXPECT_EQ(s.log_upload_percent, 0);
         }},
        {"lbss then lbs_100", {{"lbss", "127.0.9.9"}, {"lbs_100", ""}}, 2,
         [&](const InterfaceLinkD& s) {
             EXPECT_EQ(s.lbs_host, alt_host);
             EXPECT_EQ(s.lbs_fallback, alt_fallback);
             EXPECT_EQ(s.log_upload_percent, 5);
         }},
        {"lbs_100 then lbss", {{"lbs_100", ""}, {"lbss", "127.0.9.9"}}, 2,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.lbs_host, "127.0.9.9");
             EXPECT_EQ(s.lbs_fallback, std::vector<std::string>{"127.0.9.9"});
             EXPECT_EQ(s.log_upload_percent, 0);
             EXPECT_EQ(s.fallback_delay_ms, 6000);
             EXPECT_EQ(s.port_spread, 8);
             EXPECT_TRUE(s.reduced_resends);
         }},
        {"norpt 1", {{"norpt", "1"}}, 1, [](const InterfaceLinkD& s) { EXPECT_FALSE(s.reporter.enabled); }},
        {"norpt then empty", {{"norpt", "1"}, {"norpt", ""}}, 2,
         [](const InterfaceLinkD& s) { EXPECT_TRUE(s.reporter.enabled); }},
        {"query_user_status", {{"query_user_status", "a,b"}}, 1, [](const InterfaceLinkD&) {}},
        {"unknown key", {{"no_such_key", "1"}}, 1,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.default_line_flags, 1);
             EXPECT_EQ(s.lbs_host, ZUVRO_LBS_HOST);
             EXPECT_TRUE(s.reporter.enabled);
         }},
        {"empty key and value", {{"", ""}}, 1, [](const InterfaceLinkD&) {}},
        {"value with NUL bytes", {{"_vid", std::string("a\0b", 3)}, {"fake_lbs_ip", std::string("x\0y", 3)}}, 1,
         [](const InterfaceLinkD& s) {
             EXPECT_EQ(s.app_id, std::string("a\0b", 3));
             EXPECT_EQ(s.fake_lbs_ip, std::string("x\0y", 3));
         }},
        {"last value wins", {{"_vid", "one"}, {"_vid", "two"}}, 0,
         [](const InterfaceLinkD& s) { EXPECT_EQ(s.app_id, "two"); }},
        {"format characters are text", {{"%s%n%x", "%s%s%s"}}, 1, [](const InterfaceLinkD&) {}},
    };
    for (const DbgCase& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceLinkD* s = testing_support::new_session_on_loop(&builtin_);
        const int before = user_dbg_lines();
        for (const auto& setting : c.settings) on_loop([&, s] { s->user_dbg(setting.first, setting.second); });
        EXPECT_EQ(user_dbg_lines() - before, c.log_lines);
        on_loop([&, s] { c.check(*s); });
        testing_support::delete_session_on_loop(s);
    }
}

// A debug server whose port no socket can take is ignored with a line of its
// own, and the setting before it stays.
TEST_F(SessionTest, DebugServerPortOutsideOneTo65535IsIgnoredWithALogLine) {
    struct Case {
        std::string value;
        bool ignored;
        std::string host;  // when taken
        int32_t port;
    };
    const std::vector<Case> cases = {
        {test_ip(27, 7) + ":1", false, test_ip(27, 7), 1},
        {test_ip(27, 7) + ":65535", false, test_ip(27, 7), 65535},
        {test_ip(27, 7) + ":65536", true, "", 0},
        {test_ip(27, 7) + ":73636", true, "", 0},
        {test_ip(27, 7) + ":0", true, "", 0},
        {test_ip(27, 7) + ":-1", true, "", 0},
        {test_ip(27, 7) + ":99999999999", true, "", 0},
        {test_ip(27, 7) + ":-99999999999", true, "", 0},
        {test_ip(27, 7), true, "", 0},
        {test_ip(27, 7) + ":", true, "", 0},
        // An empty host is no debug server, whatever the port.
        {"", false, "", 0},
        {":73636", false, "", 73636},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        InterfaceLinkD* s = testing_support::new_session_on_loop(&builtin_);
        on_loop([s] { s->user_dbg("_dbg_ap", "127.0.4.1:5000"); });
        const std::string line = "usr             _dbg_ap b=\"" + c.value + "\" ignored : wrong port";
        const int before = ring_count(line);
        const int before_user_dbg = user_dbg_lines();
        on_loop([&, s] { s->user_dbg("_dbg_ap", c.value); });
        EXPECT_EQ(ring_count(line) - before, c.ignored ? 1 : 0);
        EXPECT_EQ(user_dbg_lines(), before_user_dbg);
        on_loop([&, s] {
            EXPECT_EQ(s->dbg_server_host, c.ignored ? "127.0.4.1" : c.host);
            EXPECT_EQ(s->dbg_server_port, c.ignored ? 5000 : c.port);
        });
        testing_support::delete_session_on_loop(s);
    }
}

TEST_F(SessionTest, UserDbgLineShowsKeyAndValue) {
    dbg("fake_lbs_ip", "127.0.0.5");
    const std::string dump = ring_text();
    EXPECT_NE(dump.find(" : usr             user_dbg a=\"fake_lbs_ip\" b=\"127.0.0.5\""), std::string::npos) << dump;
}

TEST(SessionHelpers, JoinStrings) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"a"}, "a;"},
        {{"127.0.0.1", "127.0.0.2"}, "127.0.0.1;127.0.0.2;"},
        {{"", ""}, ";;"},
    };
    for (const auto& [items, expected] : cases) EXPECT_EQ(InterfaceLinkD::join_strings(items), expected);
}

TEST_F(SessionTest, RunLaterCallsOnceAndNeverBeforeItReturns) {
    std::atomic<int> calls{0};
    bool ran_inside = true;
    on_loop([&] {
        session_->run_later(0, [&] { ++calls; });
        ran_inside = calls.load() != 0;
    });
    EXPECT_FALSE(ran_inside);
    EXPECT_TRUE(wait_until([&] { return calls.load() == 1; }));
    // A later turn of the loop still sees exactly one call.
    on_loop([] {});
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
