// Attributes, status queries, bc_call, the background flag, the generic invoke,
// the network status and the ping, on a session without a network.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sdk2/support/user_op_fixture.h"
#include "sdk2/zuvrosdk/invoke_request.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/zuvrosdk/line.h"

using namespace user_op_support;
using op_support::compact;
using testing_support::on_loop;

namespace {

Json::Value object_of(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(zuvro_sdk::json_parse(text, v)) << text;
    return v;
}

struct QueryCase {
    const char* what;
    std::function<void(InterfaceLinkD&)> run;
    const char* call;
    const char* request;
    const char* reply;  // the members of an "ok" reply
    Events on_ok;
    Events on_failed;     // after the reply {"result":"failed","reason":"busy"}
    Events on_timed_out;  // after the time-out
};

const std::vector<QueryCase>& query_cases() {
    static const std::vector<QueryCase> cases = {
        {"set_attr", [](InterfaceLinkD& s) { s.user_set_attr("color", "blue"); }, "user_set_attr",
         R"({"line":"L-9","name":"color","value":"blue"})", "{}", {}, {"onError|set_attr|1001|busy"},
         {"onError|set_attr|1002|time out"}},
        // An empty account names the own one, in the request and in the events.
        {"get_attr own", [](InterfaceLinkD& s) { s.user_get_attr("", "color"); }, "user_get_attr",
         R"({"account":"alice","line":"L-9","name":"color"})", R"({"value":"blue"})",
         {"onUserAttrResult|alice|color|blue"}, {"onError|get_attr|1001|busy"}, {"onError|get_attr|1002|time out"}},
        {"get_attr other, no value", [](InterfaceLinkD& s) { s.user_get_attr("bob", "color"); }, "user_get_attr",
         R"({"account":"bob","line":"L-9","name":"color"})", "{}", {"onUserAttrResult|bob|color|"}, {}, {}},
        {"get_attr_all own", [](InterfaceLinkD& s) { s.user_get_attr_all(""); }, "user_get_attr_all",
         R"({"account":"alice","line":"L-9"})", R"({"json":"{\"a\":\"1\"}"})",
         {"onUserAttrAllResult|alice|{\"a\":\"1\"}"}, {"onError|get_attr_all|1001|busy"},
         {"onError|get_attr_all|1002|time out"}},
        {"query_user_status", [](InterfaceLinkD& s) { s.user_query_user_status("bob"); }, "user_query_user_status",
         R"({"account":"bob","line":"L-9"})", R"({"status":1})", {"onQueryUserStatusResult|bob|1"},
         {"onError|query_user_status|1001|busy"}, {"onError|query_user_status|1002|time out"}},
        // The debug setting's query of several accounts, passed on as one text.
        {"query_user_status_temp", [](InterfaceLinkD& s) { s.user_dbg("query_user_status", "bob,carol"); },
         "user_query_user_status2", R"({"accounts":"bob,carol","line":"L-9"})", R"({"status":"[1,0]"})",
         {"onQueryUserStatusResult|bob,carol|[1,0]"}, {"onError|query_user_status|1001|busy"},
         {"onError|query_user_status|1002|time out"}},
        // The failure event comes first, and a time-out also gives 1001.
        {"bc_call", [](InterfaceLinkD& s) { s.user_bc_call("mix", R"({"x":1})", "c-1"); }, "user_ext_call",
         R"({"args":"{\"x\":1}","callid":"c-1","func":"mix","line":"L-9","package":"io.zuvro.media.bc"})",
         R"({"ret":"done"})", {"onBCCall_result||done|c-1"},
         {"onBCCall_result|busy||c-1", "onError|bc_call|1001|busy"},
         {"onBCCall_result|time out||c-1", "onError|bc_call|1001|time out"}},
        {"set_background", [](InterfaceLinkD& s) { s.user_set_background(true); }, "user_setfg",
         R"({"isfg":false,"line":"L-9"})", "{}", {}, {"onError|set_background|1001|busy"},
         {"onError|set_background|1002|time out"}},
        {"set_foreground", [](InterfaceLinkD& s) { s.user_set_background(false); }, "user_setfg",
         R"({"isfg":true,"line":"L-9"})", "{}", {}, {}, {}},
    };
    return cases;
}

class QueryTest : public UserOpTest {};

TEST_F(QueryTest, EachOperationsRequestAndOutcomes) {
    online();
    for (const QueryCase& c : query_cases()) {
        SCOPED_TRACE(c.what);
        with(c.run);
        QueuedCall call = last_call();
        EXPECT_EQ(call.name, c.call);
        EXPECT_EQ(compact(call.params), c.request);
        answer_ok(call.id, object_of(c.reply));
        EXPECT_EQ(take_events(), c.on_ok);

        if (!c.on_failed.empty()) {
            with(c.run);
            answer_failed(last_call().id, "busy");
            EXPECT_EQ(take_events(), c.on_failed);
        }
        if (!c.on_timed_out.empty()) {
            with(c.run);
            time_out_call(last_call().id);
            EXPECT_EQ(take_events(), c.on_timed_out);
        }
    }
}

TEST_F(QueryTest, RepliedMembersOfAnyTypeAreReadAsText) {
    online();
    const struct {
        const char* value;  // the JSON of the reply's "value"
        const char* text;   // what the event carries
    } cases[] = {
        {R"("blue")", "blue"}, {"7", "7"},         {"-3", "-3"},         {"true", "true"}, {"false", "false"},
        {"null", ""},          {"[1,\"a\"]", "[1,\"a\"]"}, {R"({"k":{"n":1}})", R"({"k":{"n":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        with([](InterfaceLinkD& s) {
            s.user_get_attr("bob", "n");
            s.user_get_attr_all("bob");
            s.user_query_user_status("bob");
            s.user_bc_call("f", "", "c");
        });
        const std::vector<QueuedCall> calls = queued();
        ASSERT_EQ(calls.size(), 4u);
        const std::string v = c.value;
        answer_call(calls[0].id, R"({"result":"ok","value":)" + v + "}");
        answer_call(calls[1].id, R"({"result":"ok","json":)" + v + "}");
        answer_call(calls[2].id, R"({"result":"ok","status":)" + v + "}");
        answer_call(calls[3].id, R"({"result":"ok","ret":)" + v + "}");
        const std::string t = c.text;
        EXPECT_EQ(take_events(), (Events{"onUserAttrResult|bob|n|" + t, "onUserAttrAllResult|bob|" + t,
                                         "onQueryUserStatusResult|bob|" + t, "onBCCall_result||" + t + "|c"}));
    }
}

TEST_F(QueryTest, LoggedOutNothingIsSent) {
    logged_out();
    with([](InterfaceLinkD& s) {
        s.user_set_attr("n", "v");
        s.user_get_attr("", "n");
        s.user_get_attr_all("");
        s.user_query_user_status("bob");
        s.user_query_user_status_temp("bob,carol");
        s.user_bc_call("f", "{}", "c-2");
        s.user_set_background(false);
    });
    EXPECT_EQ(take_events(), (Events{"onError|set_attr|1003|not login", "onError|get_attr|1003|not login",
                                     "onError|get_attr_all|1003|not login",
                                     "onError|query_user_status|1003|not login",
                                     "onError|query_user_status|1003|not login", "onBCCall_result|not login||c-2",
                                     "onError|bc_call|1003|not login", "onError|set_background|1003|not login"}));
    EXPECT_EQ(queued_count(), 0u);
}

TEST_F(QueryTest, BackgroundFlagAndActivityTimeChangeAlsoWhenLoggedOut) {
    logged_out();
    with([](InterfaceLinkD& s) { s.last_activity_time = 0; });
    with([](InterfaceLinkD& s) { s.user_set_background(true); });
    EXPECT_EQ(take_events(), (Events{"onError|set_background|1003|not login"}));
    const auto state = on_loop([this] { return std::make_pair(session_->background, session_->last_activity_time); });
    EXPECT_TRUE(state.first);
    EXPECT_GE(state.second, now_ms() - 1000);
    with([](InterfaceLinkD& s) { s.user_set_background(false); });
    EXPECT_FALSE(on_loop([this] { return session_->background; }));
    EXPECT_EQ(logged("user_set_background"),
              (std::vector<std::string>{"usr             user_set_background is_background=1",
                                        "usr             user_set_background is_background=0"}));
}

TEST_F(QueryTest, InvokeRefusesNamesAndArgumentsBeforeAnyCall) {
    for (const int state : {0, 2}) {
        SCOPED_TRACE(state);
        set_state(state);
        const struct {
            const char* name;
            const char* req;
            const char* err;
        } cases[] = {
            {"user_getinfo", "{}", "unsupported method name"},
            {"io.zuvro.signa.x", "{}", "unsupported method name"},
            {"IO.ZUVRO.SIGNAL.x", "{}", "unsupported method name"},
            // A blank or a control character would change how the request is read.
            {"io.zuvro.signal.a b", "{}", "unsupported method name"},
            {"io.zuvro.signal.a\tb", "{}", "unsupported method name"},
            {"io.zuvro.signal.a\nline_ping:1", "{}", "unsupported method name"},
            {"io.zuvro.signal.a\x7f", "{}", "unsupported method name"},
            // The name is checked before the arguments.
            {"nope", "[1]", "unsupported method name"},
            {"io.zuvro.signal.get", "[1,2]", "args is not JSON"},
            {"io.zuvro.signal.get", "not json", "args is not JSON"},
            {"io.zuvro.signal.get", "", "args is not JSON"},
            {"io.zuvro.signal.get", "\"text\"", "args is not JSON"},
            {"io.zuvro.signal.get", "12", "args is not JSON"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            with([&c](InterfaceLinkD& s) { s.user_invoke(c.name, c.req, "id-1"); });
            EXPECT_EQ(take_events(), (Events{std::string("onInvokeRet|id-1|") + c.err + "|"}));
        }
        EXPECT_EQ(queued_count(), 0u);
    }
    // Invoke writes no log line of its own.
    EXPECT_TRUE(logged("invoke").empty());
}

TEST_F(QueryTest, InvokeSendsTheRestOfTheNameWithTheHostsObjectAndTheLine) {
    online();
    with([](InterfaceLinkD& s) {
        s.user_invoke("io.zuvro.signal.user_getinfo", R"({"line":"host's","who":["bob"],"n":1})", "id-2");
        s.user_invoke("io.zuvro.signal.", "{}", "id-3");  // the prefix alone: an empty call name
        s.user_invoke("io.zuvro.signal.caf\xc3\xa9", "{}", "id-4");  // non-ASCII bytes pass
    });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "user_getinfo");
    EXPECT_EQ(compact(calls[0].params), R"({"line":"L-9","n":1,"who":["bob"]})");
    EXPECT_EQ(calls[1].name, "");
    EXPECT_EQ(calls[2].name, "caf\xc3\xa9");
    EXPECT_TRUE(take_events().empty());
}

TEST_F(QueryTest, InvokeReportsEveryOutcomeThroughItsOwnEventOnly) {
    online();
    for (int i = 0; i < 4; ++i) with([](InterfaceLinkD& s) { s.user_invoke("io.zuvro.signal.f", "{}", "k"); });
    const std::vector<QueuedCall> calls = queued();
    ASSERT_EQ(calls.size(), 4u);
    answer_call(calls[0].id, R"({"result":"ok","data":{"b":2,"a":1}})");
    answer_failed(calls[1].id, "no such function");
    answer_call(calls[2].id, "not json");
    time_out_call(calls[3].id);
    EXPECT_EQ(take_events(),
              (Events{R"(onInvokeRet|k||{"data":{"a":1,"b":2},"result":"ok"})",
                      R"(onInvokeRet|k|no such function|{"reason":"no such function","result":"failed"})",
                      "onInvokeRet|k|wrong response json : 1|null", "onInvokeRet|k|time out|null"}));
}

TEST_F(QueryTest, InvokeWhileLoggedOutWaitsInTheQueue) {
    logged_out();
    with([](InterfaceLinkD& s) { s.user_invoke("io.zuvro.signal.f", "{}", "q"); });
    const QueuedCall call = last_call();
    EXPECT_EQ(call.name, "f");
    EXPECT_EQ(compact(call.params), R"({"line":""})");
    EXPECT_TRUE(take_events().empty());
    time_out_call(call.id);
    EXPECT_EQ(take_events(), (Events{"onInvokeRet|q|time out|null"}));
}

TEST_F(QueryTest, InvokeCallNames) {
    std::string name;
    EXPECT_TRUE(zuvro_sdk::invoke_call_name("io.zuvro.signal.user_x", name));
    EXPECT_EQ(name, "user_x");
    EXPECT_FALSE(zuvro_sdk::invoke_call_name("io.zuvro.signal", name));
    EXPECT_FALSE(zuvro_sdk::invoke_call_name(std::string("io.zuvro.signal.a\0b", 19), name));
    Json::Value args;
    EXPECT_TRUE(zuvro_sdk::invoke_arguments(R"({"a":1})", "L", args));
    EXPECT_EQ(compact(args), R"({"a":1,"line":"L"})");
    EXPECT_FALSE(zuvro_sdk::invoke_arguments("null", "L", args));
}

TEST_F(QueryTest, NetworkStatusClosesTheLineOnlyWhenInvalid) {
    online();
    auto line = on_loop([this] {
        auto l = std::make_shared<InterfaceLinkD::ConnInfo>();
        l->start_timer();
        session_->current_line = l;
        return l;
    });
    with([](InterfaceLinkD& s) { s.user_setNetworkStatus(true); });
    EXPECT_TRUE(on_loop([&] { return session_->network_valid && line->timer != nullptr; }));
    with([](InterfaceLinkD& s) { s.user_setNetworkStatus(false); });
    // Closing stops the line's timer; the stream's close handler does the rest.
    EXPECT_TRUE(on_loop([&] { return !session_->network_valid && line->timer == nullptr; }));
    // Without a line there is nothing to close.
    with([](InterfaceLinkD& s) {
        s.current_line.reset();
        s.user_setNetworkStatus(false);
    });
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(queued_count(), 0u);
    EXPECT_EQ(logged("user_setNetworkStatus"),
              (std::vector<std::string>{"usr             user_setNetworkStatus isvalid=1",
                                        "usr             user_setNetworkStatus isvalid=0",
                                        "usr             user_setNetworkStatus isvalid=0"}));
}

TEST_F(QueryTest, PingGoesOutOnlyOnAReadyLine) {
    // Before any log-in: no line at all.
    with([](InterfaceLinkD& s) { s.user_ping(); });
    auto line = on_loop([this] {
        auto l = std::make_shared<InterfaceLinkD::ConnInfo>();
        session_->current_line = l;
        session_->line_ready = false;
        session_->user_ping();  // a line that is not ready
        return l;
    });
    EXPECT_EQ(on_loop([&] { return line->ping_counter; }), 0u);
    with([](InterfaceLinkD& s) {
        s.line_ready = true;
        s.user_ping();
    });
    EXPECT_EQ(on_loop([&] { return line->ping_counter; }), 1u);
    EXPECT_EQ(logged("user_ping"), (std::vector<std::string>(3, "usr             1.2.0.908 user_ping")));
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(queued_count(), 0u);
}

TEST_F(QueryTest, LogLines) {
    online();
    with([](InterfaceLinkD& s) {
        s.user_set_attr("n", std::string(100, 'v') + "TAIL");
        s.user_get_attr("", "n");
        s.user_get_attr_all("");
        s.user_query_user_status("bob");
        s.user_query_user_status_temp("bob,carol");
        s.user_bc_call("f", "{\"a\":1}", "c-9");
    });
    const std::string usr = "usr             ";
    EXPECT_EQ(logged(usr + "user_"),
              (std::vector<std::string>{usr + "user_set_attr name=\"n\" value=\"" + std::string(100, 'v') + "\"",
                                        usr + "user_get_attr account=\"\" name=\"n\"",
                                        usr + "user_get_attr_all account=\"\"",
                                        usr + "user_query_user_status account=\"bob\"",
                                        usr + "user_query_user_status_temp accounts=\"bob,carol\"",
                                        usr + "user_bc_call func=\"f\" accjson_argsount=\"{\"a\":1}\" callID=c-9"}));
    // The value is sent whole.
    EXPECT_EQ(queued().front().params["value"].asString().size(), 104u);
}

}  // namespace
