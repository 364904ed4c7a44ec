// Attributes, status queries, the generic calls, the background flag, the
// network status and the ping end to end, with two hosts on one stand-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_net.h"
#include "e2e/support/event_texts.h"
#include "standin/codec.h"

using testing_support::test_ip;

namespace {

using namespace e2e;

class QueryTest : public PairTest {
protected:
    size_t texts_named(int line, const std::string& prefix) const { return texts_with(line, prefix).size(); }
};

TEST_F(QueryTest, AttributesAreSetForTheOwnAccountAndReadByAnyone) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(73, 1)));
    alice().api->set_attr("color", "blue");
    alice().api->set_attr("motto", std::string(300, 'm'));
    alice().api->get_attr("color");   // the own account
    // Answered after both sets: bob reads what they stored.
    expect_event(alice(), "onUserAttrResult");
    bob().api->get_user_attr("alice", "color");
    bob().api->get_user_attr("alice", "unset");
    bob().api->get_attr_all();        // bob has none
    bob().api->get_user_attr_all("alice");
    EXPECT_EQ(wait_event_texts(alice(), {"onUserAttrResult", "onError"}, 1),
              (Texts{"onUserAttrResult|alice|color|blue"}));
    EXPECT_EQ(wait_event_texts(bob(), {"onUserAttrResult", "onUserAttrAllResult", "onError"}, 4),
              (Texts{"onUserAttrResult|alice|color|blue", "onUserAttrResult|alice|unset|",
                     "onUserAttrAllResult|bob|{}",
                     "onUserAttrAllResult|alice|{\"color\":\"blue\",\"motto\":\"" + std::string(300, 'm') + "\"}"}));
    // An empty account went out as the own one.
    EXPECT_EQ(calls_named("user_get_attr").at(0)["account"], Json::Value("alice"));
    EXPECT_EQ(calls_named("user_get_attr_all").at(0)["account"], Json::Value("bob"));
    EXPECT_EQ(standin_.user_attributes("alice").at("motto").size(), 300u);
}

TEST_F(QueryTest, StatusOfOneAccountAndOfSeveral) {
    ASSERT_NO_FATAL_FAILURE(two_online(test_ip(73, 2)));
    alice().api->query_user_status("bob");
    alice().api->query_user_status("carol");
    alice().api->dbg("query_user_status", "bob,carol");
    EXPECT_EQ(wait_event_texts(alice(), {"onQueryUserStatusResult", "onError"}, 3),
              (Texts{"onQueryUserStatusResult|bob|1", "onQueryUserStatusResult|carol|0",
                     "onQueryUserStatusResult|bob,carol|{\"bob\":1,\"carol\":0}"}));
    EXPECT_EQ(calls_named("user_query_user_status2").at(0)["accounts"], Json::Value("bob,carol"));
}

TEST_F(QueryTest, BcCallAnswersAndItsFailuresAndTimeOutsGive1001) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 3)));
    standin_.set_login_config(short_call_timeout(300));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    api_->bc_call("mix", R"({"level":3})", "c-1");
    expect_event("onBCCall_result");
    standin_.push_call_reply("user_ext_call", standin::CallReply::failed("no mixer"));
    api_->bc_call("mix", "{}", "c-2");
    standin_.push_call_reply("user_ext_call", standin::CallReply::silent());
    api_->bc_call("mix", "{}", "c-3");
    EXPECT_EQ(wait_event_texts(host(0), {"onBCCall_result", "onError"}, 5),
              (Texts{R"(onBCCall_result||{"args":"{\"level\":3}","func":"mix"}|c-1)", "onBCCall_result|no mixer||c-2",
                     "onError|bc_call|1001|no mixer", "onBCCall_result|time out||c-3",
                     "onError|bc_call|1001|time out"}));
    const Json::Value first = calls_named("user_ext_call").at(0);
    EXPECT_EQ(first["package"], Json::Value("io.zuvro.media.bc"));
    EXPECT_EQ(first["args"], Json::Value(R"({"level":3})"));  // the host's text, as a string
    EXPECT_EQ(first["callid"], Json::Value("c-1"));
}

TEST_F(QueryTest, InvokeChecksTheNameAndArgumentsThenReportsEveryOutcome) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 4)));
    standin_.set_login_config(short_call_timeout(300));
    const int line = login_online(who("alice", 11));
    ASSERT_NE(line, 0);
    api_->invoke("echo", "{}", "i-1");
    api_->invoke("io.zuvro.signal.echo now", "{}", "i-2");
    api_->invoke("io.zuvro.signal.echo", "[1]", "i-3");
    api_->invoke("io.zuvro.signal.echo", R"({"n":1,"line":"mine"})", "i-4");
    standin_.push_call_reply("lookup", standin::CallReply::failed("no such user"));
    api_->invoke("io.zuvro.signal.lookup", "{}", "i-5");
    standin_.push_call_reply("lookup", standin::CallReply::silent());
    api_->invoke("io.zuvro.signal.lookup", "{}", "i-6");
    EXPECT_EQ(wait_event_texts(host(0), {"onInvokeRet", "onError"}, 6),
              (Texts{"onInvokeRet|i-1|unsupported method name|", "onInvokeRet|i-2|unsupported method name|",
                     "onInvokeRet|i-3|args is not JSON|", R"(onInvokeRet|i-4||{"echo":{"n":1},"result":"ok"})",
                     R"(onInvokeRet|i-5|no such user|{"reason":"no such user","result":"failed"})",
                     "onInvokeRet|i-6|time out|null"}));
    // Only the two good names went out, the host's "line" replaced.
    EXPECT_EQ(texts_named(line, "call echo "), 1u);
    EXPECT_EQ(texts_named(line, "call lookup "), 2u);
    EXPECT_EQ(calls_named("echo").at(0)["line"], Json::Value(standin_.connection(line).line_id));
}

TEST_F(QueryTest, AnInvokeHasNoStateCheckItsCallWaitsInTheQueue) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 5)));
    // Logged out: queued, and failed as every queued call by the next log-in.
    api_->invoke("io.zuvro.signal.echo", R"({"early":true})", "i-1");
    settle();
    EXPECT_TRUE(event_texts(host(0), {"onInvokeRet", "onError"}).empty());
    const int line = login_online(who("alice", 11));
    ASSERT_NE(line, 0);
    EXPECT_EQ(wait_event_texts(host(0), {"onInvokeRet", "onError"}, 1), (Texts{"onInvokeRet|i-1|time out|null"}));

    // Reconnecting: sent once the relogged line is ready.
    standin::ReloginReply slow;
    slow.delay_ms = 300;
    standin_.set_relogin_reply(slow);
    ASSERT_TRUE(standin_.drop(line));
    expect_event("onReconnecting");
    api_->invoke("io.zuvro.signal.echo", R"({"later":true})", "i-2");
    EXPECT_EQ(wait_event_texts(host(0), {"onInvokeRet", "onError"}, 2),
              (Texts{"onInvokeRet|i-1|time out|null", R"(onInvokeRet|i-2||{"echo":{"later":true},"result":"ok"})"}));
    EXPECT_EQ(calls_named("echo").size(), 1u);
}

TEST_F(QueryTest, LoggedOutTheOperationsWithAStateCheckFailWith1003) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 6)));
    api_->set_attr("n", "v");
    api_->get_attr("n");
    api_->get_user_attr("bob", "n");
    api_->get_attr_all();
    api_->query_user_status("bob");
    api_->dbg("query_user_status", "bob");
    api_->bc_call("f", "{}", "c-1");
    api_->set_background(1);
    EXPECT_EQ(wait_event_texts(host(0), {"onError", "onBCCall_result"}, 9),
              (Texts{"onError|set_attr|1003|not login", "onError|get_attr|1003|not login",
                     "onError|get_attr|1003|not login", "onError|get_attr_all|1003|not login",
                     "onError|query_user_status|1003|not login", "onError|query_user_status|1003|not login",
                     "onBCCall_result|not login||c-1", "onError|bc_call|1003|not login",
                     "onError|set_background|1003|not login"}));
    EXPECT_TRUE(standin_.connections().empty());
}

TEST_F(QueryTest, FailedAndTimedOutAttributeAndStatusCalls) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 7)));
    standin_.set_login_config(short_call_timeout(300));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    const std::vector<OpCall> ops = {
        {"set_attr", "user_set_attr", [](zuvro_sdk::IZuvroAPI* a) { a->set_attr("n", "v"); }},
        {"get_attr", "user_get_attr", [](zuvro_sdk::IZuvroAPI* a) { a->get_attr("n"); }},
        {"get_attr_all", "user_get_attr_all", [](zuvro_sdk::IZuvroAPI* a) { a->get_attr_all(); }},
        {"query_user_status", "user_query_user_status", [](zuvro_sdk::IZuvroAPI* a) { a->query_user_status("b"); }},
        {"set_background", "user_setfg", [](zuvro_sdk::IZuvroAPI* a) { a->set_background(0); }},
    };
    run_refused_then_unanswered(ops);
    Texts expected;
    for (const auto& o : ops) expected.push_back(std::string("onError|") + o.op + "|1001|no");
    for (const auto& o : ops) expected.push_back(std::string("onError|") + o.op + "|1002|time out");
    EXPECT_EQ(wait_event_texts(host(0), {"onError", "onUserAttrResult", "onUserAttrAllResult",
                                         "onQueryUserStatusResult"},
                               expected.size()),
              expected);
}

TEST_F(QueryTest, BackgroundSendsIsfgTheOtherWayRound) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 8)));
    ASSERT_NE(login_online(who("alice", 11)), 0);
    api_->set_background(1);
    api_->set_background(0);
    api_->query_user_status("alice");  // after both: they have been answered
    expect_event("onQueryUserStatusResult");
    const std::vector<Json::Value> sent = calls_named("user_setfg");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["isfg"], Json::Value(false));
    EXPECT_EQ(sent[1]["isfg"], Json::Value(true));
    EXPECT_TRUE(event_texts(host(0), {"onError"}).empty());
}

TEST_F(QueryTest, AnInvalidNetworkClosesTheLineAndTheSessionReconnects) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 9)));
    const int line = login_online(who("alice", 11));
    ASSERT_NE(line, 0);
    api_->setNetworkStatus(1);  // changes nothing
    settle();
    EXPECT_TRUE(standin_.connection(line).open);
    api_->setNetworkStatus(0);
    ASSERT_TRUE(standin_.wait_for_close(line));
    expect_event("onReconnecting");
    expect_event("onReconnected");
    EXPECT_NE(line_connection(), line);
    EXPECT_EQ(api_->get_status(), 2);
}

TEST_F(QueryTest, APingGoesOutAtOnceOnlyOnAReadyLine) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(73, 10)));
    api_->ping();  // no line at all: only its log line
    settle();
    EXPECT_TRUE(standin_.connections().empty());
    const int line = login_online(who("alice", 11));
    ASSERT_NE(line, 0);
    // The line's own first ping, then ours long before the next one is due.
    ASSERT_TRUE(standin_.wait_for_texts(line, 2));
    const size_t pings = texts_named(line, "line_ping:");
    api_->ping();
    ASSERT_TRUE(standin_.wait_for([&](const standin::Record& r) {
        size_t n = 0;
        for (const std::string& t : r.connections.at(line - 1).texts) n += t.compare(0, 10, "line_ping:") == 0;
        return n == pings + 1;
    }, Millis(2000)));
}

}  // namespace
