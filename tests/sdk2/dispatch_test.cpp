#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "common/log_ring.h"
#include "common/wait.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/zuvrosdk/session.h"

using testing_support::clear_ring;
using testing_support::on_loop;
using testing_support::ring_count;
using testing_support::ring_text;
using zuvro_sdk::ICallBack;
using zuvro_sdk::InterfaceLinkD;

namespace {

std::string u(uint32_t v) { return std::to_string(v); }

// Writes every event as one text: its name and its arguments, "|" between.
class Recorder : public ICallBack {
public:
    std::vector<std::string> events;

    void add(std::string text) { events.push_back(std::move(text)); }

    void onReconnecting(uint32_t n) override { add("onReconnecting|" + u(n)); }
    void onReconnected(int r) override { add("onReconnected|" + std::to_string(r)); }
    void onLoginSuccess(uint32_t uid, int r) override { add("onLoginSuccess|" + u(uid) + "|" + std::to_string(r)); }
    void onLogout(int e) override { add("onLogout|" + std::to_string(e)); }
    void onLoginFailed(int e) override { add("onLoginFailed|" + std::to_string(e)); }
    void onChannelJoined(std::string c) override { add("onChannelJoined|" + c); }
    void onChannelJoinFailed(std::string c, int e) override { add("onChannelJoinFailed|" + c + "|" + std::to_string(e)); }
    void onChannelLeaved(std::string c, int e) override { add("onChannelLeaved|" + c + "|" + std::to_string(e)); }
    void onChannelUserJoined(std::string a, uint32_t uid) override { add("onChannelUserJoined|" + a + "|" + u(uid)); }
    void onChannelUserLeaved(std::string a, uint32_t uid) override { add("onChannelUserLeaved|" + a + "|" + u(uid)); }
    void onChannelUserList(int n, char** accounts, uint32_t* uids) override {
        std::string t = "onChannelUserList|" + std::to_string(n);
        for (int i = 0; i < n; ++i) t += std::string("|") + accounts[i] + ":" + u(uids[i]);
        add(t);
    }
    void onChannelQueryUserNumResult(std::string c, int e, int n) override {
        add("onChannelQueryUserNumResult|" + c + "|" + std::to_string(e) + "|" + std::to_string(n));
    }
    void onChannelQueryUserIsIn(std::string c, std::string a, int in) override {
        add("onChannelQueryUserIsIn|" + c + "|" + a + "|" + std::to_string(in));
    }
    void onChannelAttrUpdated(std::string c, std::string n, std::string v, std::string t) override {
        add("onChannelAttrUpdated|" + c + "|" + n + "|" + v + "|" + t);
    }
    void onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) override {
        add("onInviteReceived|" + c + "|" + a + "|" + u(uid) + "|" + x);
    }
    void onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) override {
        add("onInviteReceivedByPeer|" + c + "|" + a + "|" + u(uid));
    }
    void onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        add("onInviteAcceptedByPeer|" + c + "|" + a + "|" + u(uid) + "|" + x);
    }
    void onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        add("onInviteRefusedByPeer|" + c + "|" + a + "|" + u(uid) + "|" + x);
    }
    void onInviteFailed(std::string c, std::string a, uint32_t uid, int e, std::string x) override {
        add("onInviteFailed|" + c + "|" + a + "|" + u(uid) + "|" + std::to_string(e) + "|" + x);
    }
    void onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        add("onInviteEndByPeer|" + c + "|" + a + "|" + u(uid) + "|" + x);
    }
    void onInviteEndByMyself(std::string c, std::string a, uint32_t uid) override {
        add("onInviteEndByMyself|" + c + "|" + a + "|" + u(uid));
    }
    void onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d,
                     std::string x) override {
        add("onInviteMsg|" + c + "|" + a + "|" + u(uid) + "|" + t + "|" + d + "|" + x);
    }
    void onMessageSendError(std::string m, int e) override { add("onMessageSendError|" + m + "|" + std::to_string(e)); }
    void onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) override {
        add("onMessageSendProgress|" + a + "|" + m + "|" + t + "|" + i);
    }
    void onMessageSendSuccess(std::string m) override { add("onMessageSendSuccess|" + m); }
    void onMessageAppReceived(std::string m) override { add("onMessageAppReceived|" + m); }
    void onMessageInstantReceive(std::string a, uint32_t uid, std::string m) override {
        add("onMessageInstantReceive|" + a + "|" + u(uid) + "|" + m);
    }
    void onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) override {
        add("onMessageChannelReceive|" + c + "|" + a + "|" + u(uid) + "|" + m);
    }
    void onInvokeRet(std::string c, std::string e, std::string r) override { add("onInvokeRet|" + c + "|" + e + "|" + r); }
    void onUserAttrResult(std::string a, std::string n, std::string v) override {
        add("onUserAttrResult|" + a + "|" + n + "|" + v);
    }
    void onUserAttrAllResult(std::string a, std::string v) override { add("onUserAttrAllResult|" + a + "|" + v); }
    void onError(std::string n, int e, std::string d) override { add("onError|" + n + "|" + std::to_string(e) + "|" + d); }
    void onQueryUserStatusResult(std::string a, std::string s) override { add("onQueryUserStatusResult|" + a + "|" + s); }
    void onBCCall_result(std::string r, std::string j, std::string c) override {
        add("onBCCall_result|" + r + "|" + j + "|" + c);
    }
};

// The text a dispatch log line carries after the time.
std::string cb_line(const std::string& rest) { return " : usr.cb          " + rest; }

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::log_set_console_off(true);
        clear_ring();
        session_ = testing_support::new_session_on_loop(&builtin_);
        on_loop([this] {
            session_->callback = &rec_;
            session_->account = "me";
        });
    }
    void TearDown() override {
        testing_support::delete_session_on_loop(session_);
    }
    // Runs one dispatch on the network thread and returns the events it raised.
    std::vector<std::string> raise(const std::function<void(InterfaceLinkD&)>& fn) {
        rec_.events.clear();
        on_loop([&] { fn(*session_); });
        return rec_.events;
    }

    ICallBack builtin_;
    Recorder rec_;
    InterfaceLinkD* session_ = nullptr;
};

using Events = std::vector<std::string>;

struct PassCase {
    std::function<void(InterfaceLinkD&)> dispatch;
    std::string event;    // what the host receives
    std::string logged;   // the log line after the time
};

TEST_F(DispatchTest, EveryDispatchLogsAndReachesTheCallback) {
    char a0[] = "alice";
    char a1[] = "bob";
    char* accounts[] = {a0, a1};
    uint32_t uids[] = {11, 12};
    const std::vector<PassCase> cases = {
        // The five log-in events depend on the log-in state: login_test.cpp.
        {[](InterfaceLinkD& s) { s.onChannelJoined("ch"); }, "onChannelJoined|ch", "onChannelJoined ch"},
        {[](InterfaceLinkD& s) { s.onChannelJoinFailed("ch", 300); }, "onChannelJoinFailed|ch|300",
         "onChannelJoinFailed ch 300"},
        {[](InterfaceLinkD& s) { s.onChannelLeaved("ch", 602); }, "onChannelLeaved|ch|602", "onChannelLeaved ch 602"},
        {[](InterfaceLinkD& s) { s.onChannelUserJoined("you", 5); }, "onChannelUserJoined|you|5",
         "onChannelUserJoined you 5"},
        {[](InterfaceLinkD& s) { s.onChannelUserLeaved("me", 6); }, "onChannelUserLeaved|me|6",
         "onChannelUserLeaved me 6"},
        {[&](InterfaceLinkD& s) { s.onChannelUserList(2, accounts, uids); }, "onChannelUserList|2|alice:11|bob:12",
         "onChannelUserList 2"},
        {[](InterfaceLinkD& s) { s.onChannelUserList(0, nullptr, nullptr); }, "onChannelUserList|0",
         "onChannelUserList 0"},
        {[](InterfaceLinkD& s) { s.onChannelQueryUserNumResult("ch", 0, 9); }, "onChannelQueryUserNumResult|ch|0|9",
         "onChannelQueryUserNumResult ch 0 9"},
        {[](InterfaceLinkD& s) { s.onChannelQueryUserIsIn("ch", "you", 1); }, "onChannelQueryUserIsIn|ch|you|1",
         "onChannelQueryUserIsIn ch you 1"},
        {[](InterfaceLinkD& s) { s.onChannelAttrUpdated("ch", "n", "v", "update"); },
         "onChannelAttrUpdated|ch|n|v|update", "onChannelAttrUpdated ch update n v"},
        {[](InterfaceLinkD& s) { s.onInviteReceived("ch", "you", 5, "x"); }, "onInviteReceived|ch|you|5|x",
         "onInviteReceived ch you 5 x"},
        {[](InterfaceLinkD& s) { s.onInviteReceivedByPeer("ch", "you", 5); }, "onInviteReceivedByPeer|ch|you|5",
         "onInviteReceivedByPeer ch you 5"},
        {[](InterfaceLinkD& s) { s.onInviteAcceptedByPeer("ch", "you", 5, "x"); },
         "onInviteAcceptedByPeer|ch|you|5|x", "onInviteAcceptedByPeer ch you 5 x"},
        {[](InterfaceLinkD& s) { s.onInviteRefusedByPeer("ch", "you", 5, "x"); }, "onInviteRefusedByPeer|ch|you|5|x",
         "onInviteRefusedByPeer ch you 5 x"},
        {[](InterfaceLinkD& s) { s.onInviteEndByPeer("ch", "you", 5, "x"); }, "onInviteEndByPeer|ch|you|5|x",
         "onInviteEndByPeer ch you 5 x"},
        {[](InterfaceLinkD& s) { s.onInviteEndByMyself("ch", "you", 5); }, "onInviteEndByMyself|ch|you|5",
         "onInviteEndByMyself ch you 5"},
        {[](InterfaceLinkD& s) { s.onMessageSendError("m1", 400); }, "onMessageSendError|m1|400",
         "onMessageSendError m1 400"},
        {[](InterfaceLinkD& s) { s.onMessageSendProgress("you", "m1", "t", "i"); },
         "onMessageSendProgress|you|m1|t|i", "onMessageSendProgress you m1 t i"},
        {[](InterfaceLinkD& s) { s.onMessageSendSuccess("m1"); }, "onMessageSendSuccess|m1",
         "onMessageSendSuccess m1"},
        {[](InterfaceLinkD& s) { s.onMessageAppReceived("hi"); }, "onMessageAppReceived|hi", "onMessageAppReceived hi"},
        {[](InterfaceLinkD& s) { s.onMessageInstantReceive("you", 5, "hi"); }, "onMessageInstantReceive|you|5|hi",
         "onMessageInstantReceive you 5 hi"},
        {[](InterfaceLinkD& s) { s.onMessageChannelReceive("ch", "me", 5, "hi"); },
         "onMessageChannelReceive|ch|me|5|hi", "onMessageChannelReceive ch me 5 hi"},
        {[](InterfaceLinkD& s) { s.onInvokeRet("c1", "", "{}"); }, "onInvokeRet|c1||{}", "onInvokeRet c1  {}"},
        {[](InterfaceLinkD& s) { s.onUserAttrResult("you", "n", "v"); }, "onUserAttrResult|you|n|v",
         "onUserAttrResult you n v"},
        {[](InterfaceLinkD& s) { s.onUserAttrAllResult("you", "{}"); }, "onUserAttrAllResult|you|{}",
         "onUserAttrAllResult you {}"},
        {[](InterfaceLinkD& s) { s.onError("login", 208, "bad"); }, "onError|login|208|bad", "onError login 208 bad"},
        {[](InterfaceLinkD& s) { s.onQueryUserStatusResult("you", "1"); }, "onQueryUserStatusResult|you|1",
         "onQueryUserStatusResult you 1"},
        // Logged as callID, reason, json_ret; passed as reason, json_ret, callID.
        {[](InterfaceLinkD& s) { s.onBCCall_result("ok", "{}", "c9"); }, "onBCCall_result|ok|{}|c9",
         "onBCCall_result c9 ok {}"},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(raise(c.dispatch), Events{c.event});
        EXPECT_EQ(ring_count(cb_line(c.logged) + "\n"), 1) << ring_text();
    }
}

TEST_F(DispatchTest, FiltersDropEventAndLogLine) {
    struct DropCase {
        const char* name;
        std::function<void(InterfaceLinkD&)> dispatch;
        const char* never_logged;
    };
    const std::vector<DropCase> cases = {
        {"attribute set", [](InterfaceLinkD& s) { s.onChannelAttrUpdated("ch", "n", "v", "set"); },
         "onChannelAttrUpdated"},
        {"own account joined", [](InterfaceLinkD& s) { s.onChannelUserJoined("me", 1); }, "onChannelUserJoined"},
        {"own instant message", [](InterfaceLinkD& s) { s.onMessageInstantReceive("me", 1, "hi"); },
         "onMessageInstantReceive"},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(raise(c.dispatch).empty());
        EXPECT_EQ(ring_text().find(c.never_logged), std::string::npos);
    }
    // Only exactly "set" is dropped.
    EXPECT_EQ(raise([](InterfaceLinkD& s) { s.onChannelAttrUpdated("ch", "n", "v", "Set"); }).size(), 1u);
}

TEST_F(DispatchTest, InviteFailedRewritesExtraAndCode) {
    struct Case {
        std::string reason;
        int ecode;
        std::string extra;
        std::string expected;  // the event
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"peer is not online", 700, "{\"a\":1}", "onInviteFailed|ch|you|5|703|{\"reason\":\"peer is not online\"}",
         "onInviteFailed ch you 5 703"},
        {"busy", 700, "orig", "onInviteFailed|ch|you|5|700|{\"reason\":\"busy\"}", "onInviteFailed ch you 5 700"},
        {"", 704, "orig", "onInviteFailed|ch|you|5|704|orig", "onInviteFailed ch you 5 704"},
        {"say \"no\"\n", 700, "", "onInviteFailed|ch|you|5|700|{\"reason\":\"say \\\"no\\\"\\n\"}",
         "onInviteFailed ch you 5 700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(raise([&](InterfaceLinkD& s) { s.onInviteFailed("ch", "you", 5, c.ecode, c.reason, c.extra); }),
                  Events{c.expected});
        EXPECT_NE(ring_text().find(cb_line(c.logged) + "\n"), std::string::npos);
    }
}

TEST_F(DispatchTest, InviteMsgDerivesTypeAndDataFromExtra) {
    struct Case {
        std::string extra;
        std::string type;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"{\"msgtype\":\"dtmf\",\"msgdata\":\"5\"}", "dtmf", "5"},
        {"{\"msgtype\":\"t\"}", "t", ""},
        {"{\"msgdata\":\"d\"}", "", "d"},
        {"{\"other\":1}", "", ""},
        {"not json", "", ""},
        {"", "", ""},
        {"[1,2]", "", ""},
        {"\"text\"", "", ""},
        {"{\"msgtype\":5,\"msgdata\":{\"b\":[1],\"a\":null}}", "5", "{\"a\":null,\"b\":[1]}"},
        {"{\"msgtype\":[\"x\"],\"msgdata\":true}", "[\"x\"]", "true"},
        {std::string("{\"msgtype\":\"a\\u0000b\"}"), std::string("a\0b", 3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(raise([&](InterfaceLinkD& s) { s.onInviteMsg("ch", "you", 5, c.extra); }),
                  Events{"onInviteMsg|ch|you|5|" + c.type + "|" + c.data + "|" + c.extra});
    }
    EXPECT_EQ(ring_count(cb_line("onInviteMsg ch you 5\n")), static_cast<int>(cases.size()));
}

TEST_F(DispatchTest, LongTextsAreCutInTheLogOnly) {
    const std::string msg(300, 'x');
    EXPECT_EQ(raise([&](InterfaceLinkD& s) { s.onMessageAppReceived(msg); }), Events{"onMessageAppReceived|" + msg});
    const std::string dump = ring_text();
    EXPECT_NE(dump.find(cb_line("onMessageAppReceived " + std::string(100, 'x') + "\n")), std::string::npos);
    EXPECT_EQ(dump.find(std::string(101, 'x')), std::string::npos);

    EXPECT_EQ(raise([&](InterfaceLinkD& s) { s.onUserAttrResult("you", "n", msg); }),
              Events{"onUserAttrResult|you|n|" + msg});
    EXPECT_NE(ring_text().find(cb_line("onUserAttrResult you n " + std::string(100, 'x') + "\n")), std::string::npos);
}

TEST_F(DispatchTest, EventsGoToTheCurrentCallback) {
    Recorder other;
    on_loop([&] { session_->callback = &other; });
    EXPECT_TRUE(raise([](InterfaceLinkD& s) { s.onChannelJoined("ch"); }).empty());
    EXPECT_EQ(other.events, Events{"onChannelJoined|ch"});
    // The built-in object drops events, but their lines are still written.
    on_loop([&] { session_->callback = &builtin_; });
    EXPECT_TRUE(raise([](InterfaceLinkD& s) { s.onChannelJoined("lost"); }).empty());
    EXPECT_NE(ring_text().find(cb_line("onChannelJoined lost\n")), std::string::npos);
}

TEST_F(DispatchTest, HostTextsAreNeverFormats) {
    const std::string nasty = "%s%s%n%x";
    EXPECT_EQ(raise([&](InterfaceLinkD& s) { s.onError(nasty, 1, nasty); }),
              Events{"onError|" + nasty + "|1|" + nasty});
    EXPECT_NE(ring_text().find(cb_line("onError " + nasty + " 1 " + nasty + "\n")), std::string::npos);
}

TEST_F(DispatchTest, NullCallbackDoesNotCrash) {
    on_loop([&] {
        session_->callback = nullptr;
        session_->onChannelJoined("ch");
        session_->onInviteMsg("ch", "you", 1, "{}");
    });
    EXPECT_NE(ring_text().find(cb_line("onChannelJoined ch\n")), std::string::npos);
}

TEST_F(DispatchTest, InviteReceivedByPeerWithOpenRecord) {
    on_loop([&] {
        session_->invite_records.add("ch+1555", std::make_shared<zuvro_sdk::Reporter2::T>());
        session_->invite_records.add("chnull", nullptr);
    });
    EXPECT_EQ(raise([](InterfaceLinkD& s) { s.onInviteReceivedByPeer("ch", "+1555", 0); }),
              Events{"onInviteReceivedByPeer|ch|+1555|0"});
    EXPECT_EQ(raise([](InterfaceLinkD& s) { s.onInviteReceivedByPeer("ch", "null", 0); }),
              Events{"onInviteReceivedByPeer|ch|null|0"});
    // The record stays open.
    EXPECT_TRUE(on_loop([&] { return session_->invite_records.record("ch+1555") != nullptr; }));
}

}  // namespace
