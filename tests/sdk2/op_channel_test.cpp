// The seven channel operations over the shared shape, without a network: the
// state-check rows, the requests and log lines, the result events of every
// code, the join reply's steps and the session's one channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk2/support/op_fixture.h"

using namespace zuvro_sdk;
using op_support::compact;
using op_support::Events;

namespace {

// A labelled call. The place of an Op in all_ops() is what ties it to the tests, because their
// tables are read with the same index.
struct Op {
    const char* what;
    std::function<void(InterfaceLinkD&)> run;
};

// One call of each operation, with the arguments the tables below expect.
const std::vector<Op>& all_ops() {
    // The order is a contract: row i of the expectation tables describes entry i here, and some
    // tests pass 0 for join and 1 for leave directly. A new operation belongs at the end, with a
    // row added to each table, since loops that run to all_ops().size() would otherwise read past
    // expected.
    static const std::vector<Op> ops = {
        {"join", [](InterfaceLinkD& s) { s.user_channel_join("room"); }},
        {"leave", [](InterfaceLinkD& s) { s.user_channel_leave("room"); }},
        {"query_num", [](InterfaceLinkD& s) { s.user_channel_query_num("room", "m-1"); }},
        {"isin", [](InterfaceLinkD& s) { s.user_query_channel_user_isin("room", "bob"); }},
        {"set_attr", [](InterfaceLinkD& s) { s.user_channel_set_attr("room", "topic", "v1"); }},
        {"del_attr", [](InterfaceLinkD& s) { s.user_channel_del_attr("room", "topic"); }},
        {"clear_attr", [](InterfaceLinkD& s) { s.user_channel_clear_attr("room"); }},
    };
    return ops;
}

class ChannelOpTest : public op_support::OpFixture {
protected:
    // Takes an index into all_ops(), so a loop can run an operation and look up its expected row
    // with one counter.
    void run(size_t op) {
        with([op](InterfaceLinkD& s) { all_ops()[op].run(s); });
    }
    // A session that holds a channel, to see what clears it.
    void hold_channel() {
        // Writes the fields directly instead of joining, so it needs no login, queues no call and
        // raises no event that a test would have to filter out.
        with([](InterfaceLinkD& s) {
            s.channel_name = "old";
            s.channel_id = "cid-old";
            s.last_channel_msg_num = 77;
        });
    }
    // Folds the three channel fields into one text, name|id|message number, so that a single
    // comparison covers them together. A session without a channel reads "||0".
    std::string channel() {
        return with([](InterfaceLinkD& s) {
            return s.channel_name + "|" + s.channel_id + "|" + std::to_string(s.last_channel_msg_num);
        });
    }
};

TEST_F(ChannelOpTest, LoggedOutEachOperationRaisesItsStateCheckRowAndSendsNothing) {
    // Join, leave and query_num report the refusal twice, first through their own result event and
    // then through onError, both with 1003. The other four have only the onError row.
    const std::vector<Events> expected = {
        {"onChannelJoinFailed|room|1003", "onError|channel_join|1003|channel join when logouted"},
        {"onChannelLeaved|room|1003", "onError|channel_leave|1003|channel leave when logouted"},
        {"onChannelQueryUserNumResult|room|1003|0", "onError|channel_query_num|1003|channel query_num when logouted"},
        {"onError|channel_query_user_isin|1003|channel leave when logouted"},
        {"onError|channel_set_attr|1003|not login"},
        {"onError|channel_del_attr|1003|not login"},
        {"onError|channel_clear_attr|1003|not login"},
    };
    // Set once before the loop and not renewed, so an operation that wrongly cleared the channel
    // would fail its own pass and the later ones too.
    hold_channel();
    for (size_t i = 0; i < all_ops().size(); ++i) {
        SCOPED_TRACE(all_ops()[i].what);
        events_.clear();
        run(i);
        EXPECT_EQ(events_.events(), expected[i]);
        EXPECT_TRUE(queued().empty());
        // A refused join or leave leaves the channel as it was.
        EXPECT_EQ(channel(), "old|cid-old|77");
    }
}

TEST_F(ChannelOpTest, EachOperationLogsItsLineAndSendsItsCallWithLineAndItsMembers) {
    // What one operation must leave behind: the log line, the name of the queued call and its
    // parameters as compact JSON text.
    struct Row {
        const char* log;
        const char* call;
        const char* params;
    };
    // Parameters are compared as text, so their members stand in the ascending name order in which
    // JsonCpp keeps an object. Note what "name" holds: for the first four operations it is the
    // channel, while the attribute operations put the channel in "channel" and, for set and
    // delete, the attribute in "name".
    const std::vector<Row> rows = {
        {"usr             user_channel_join room", "channel_join", R"({"line":"L-1","name":"room"})"},
        {"usr             user_channel_leave channelID=\"room\"", "channel_leave", R"({"line":"L-1","name":"room"})"},
        // The msgID reaches the log line only.
        {"usr             user_channel_query_num channelID=\"room\" msgID=\"m-1\"", "channel_query_num",
         R"({"line":"L-1","name":"room"})"},
        {"usr             user_query_channel_user_isin channelID=\"room\" account=\"bob\"", "channel_query_user_isin",
         R"({"account":"bob","line":"L-1","name":"room"})"},
        {"usr             user_channel_set_attr channelID=\"room\" name=\"topic\" value=\"v1\"", "channel_set_attr",
         R"({"channel":"room","line":"L-1","name":"topic","value":"v1"})"},
        {"usr             user_channel_del_attr channelID=\"room\" name=\"topic\"", "channel_del_attr",
         R"({"channel":"room","line":"L-1","name":"topic"})"},
        // The format ends in a blank.
        {"usr             user_channel_clear_attr channelID=\"room\" ", "channel_clear_attr",
         R"({"channel":"room","line":"L-1"})"},
    };
    set_state(2);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(all_ops()[i].what);
        // The log lines are compared as a whole vector, so lines left from the previous operation
        // would fail this one.
        testing_support::clear_logged();
        run(i);
        EXPECT_EQ(usr_lines(), std::vector<std::string>{rows[i].log});
        const op_support::QueuedCall call = only_call();
        EXPECT_EQ(call.name, rows[i].call);
        EXPECT_EQ(compact(call.params), rows[i].params);
        // Ends the call just inspected, so that the next pass again finds exactly one waiting for
        // only_call().
        time_out();
    }
}

TEST_F(ChannelOpTest, SetAttrLogsTheFirst100BytesOfTheValueAndSendsItWhole) {
    set_state(2);
    // Three times the logged length, so a cut applied to the request as well as to the log would
    // show: 100 characters are expected in the log and 300 in the call.
    const std::string value(300, 'v');
    with([value](InterfaceLinkD& s) { s.user_channel_set_attr("room", "big", value); });
    EXPECT_EQ(usr_lines(), std::vector<std::string>{"usr             user_channel_set_attr channelID=\"room\" "
                                                    "name=\"big\" value=\"" +
                                                    std::string(100, 'v') + "\""});
    std::string sent;
    EXPECT_TRUE(text_member(only_call().params, "value", sent));
    EXPECT_EQ(sent, value);
}

TEST_F(ChannelOpTest, EachCodeGivesTheOperationsEventsWithFailureEventsBeforeOnError) {
    // The complete event list for each of three outcomes of the same operation, in the order in
    // which the events must arrive.
    struct Row {
        Events ok;       // reply {"result":"ok","num":4,"isin":1}
        Events failed;   // "failed" with reason "denied"
        Events timeout;  // time-out
    };
    // Two sets of codes meet here. onError carries 1001 for a refusal and 1002 for a time-out,
    // while the operation's own event carries a fixed code for both: 300 for join, 602 for leave,
    // 500 for query_num. Leave reports 602 even on success, so its own event does not tell the
    // outcomes apart. Successful attribute operations raise nothing, hence the empty lists.
    const std::vector<Row> rows = {
        {{"onChannelJoined|room", "onChannelUserList|0"},
         {"onChannelJoinFailed|room|300", "onError|channel_join|1001|denied"},
         {"onChannelJoinFailed|room|300", "onError|channel_join|1002|time out"}},
        {{"onChannelLeaved|room|602"},
         {"onChannelLeaved|room|602", "onError|channel_leave|1001|denied"},
         {"onChannelLeaved|room|602", "onError|channel_leave|1002|time out"}},
        {{"onChannelQueryUserNumResult|room|0|4"},
         {"onChannelQueryUserNumResult|room|500|0", "onError|channel_query_num|1001|denied"},
         {"onChannelQueryUserNumResult|room|500|0", "onError|channel_query_num|1002|time out"}},
        {{"onChannelQueryUserIsIn|room|bob|1"},
         {"onChannelQueryUserIsIn|room|bob|0", "onError|channel_query_user_isin|1001|denied"},
         {"onChannelQueryUserIsIn|room|bob|0", "onError|channel_query_user_isin|1002|time out"}},
        {{}, {"onError|channel_set_attr|1001|denied"}, {"onError|channel_set_attr|1002|time out"}},
        {{}, {"onError|channel_del_attr|1001|denied"}, {"onError|channel_del_attr|1002|time out"}},
        {{}, {"onError|channel_clear_attr|1001|denied"}, {"onError|channel_clear_attr|1002|time out"}},
    };
    set_state(2);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(all_ops()[i].what);
        events_.clear();
        run(i);
        // One reply serves all seven operations, since each reads just the members it knows:
        // query_num takes num and reports 4, isin reports 1, and join finds no "list" and reports
        // 0 users.
        answer(R"({"result":"ok","num":4,"isin":1})");
        EXPECT_EQ(events_.events(), rows[i].ok);
        events_.clear();
        // Each outcome needs a new call, because a reply or a time-out uses up the one that was
        // waiting.
        run(i);
        answer(R"({"result":"failed","reason":"denied"})");
        EXPECT_EQ(events_.events(), rows[i].failed);
        events_.clear();
        run(i);
        time_out();
        EXPECT_EQ(events_.events(), rows[i].timeout);
    }
}

TEST_F(ChannelOpTest, AnUnknownAnswerOrAMalformedReplyGives1002WithItsReason) {
    set_state(2);
    run(0);
    answer(R"({"result":"unknown","reason":"busy"})");
    run(0);
    // Valid JSON, but an array where an object is expected. It takes the same failure path as the
    // "unknown" result, with a fixed text in place of the reply's reason.
    answer("[1,2]");
    // The events are not cleared between the two replies, so this also checks that each failure
    // stays a complete pair before the next begins.
    EXPECT_EQ(events_.events(),
              (Events{"onChannelJoinFailed|room|300", "onError|channel_join|1002|busy", "onChannelJoinFailed|room|300",
                      "onError|channel_join|1002|wrong response json : 1"}));
}

TEST_F(ChannelOpTest, AJoinReplyRaisesJoinedUsersAndAttributesInOrderAndRecordsTheChannel) {
    set_state(2);
    with([](InterfaceLinkD& s) { s.user_channel_join("room"); });
    // The attributes arrive out of order; they are raised by ascending name.
    answer(R"({"result":"ok","cid":"c-42","msgid":9,"list":[["bob",11],["carol",12]],)"
           R"("attrs":{"zeta":"z","alpha":"a","Mid":"m"}})");
    // The order is by byte value, not alphabetical: 'M' is 77 and 'a' is 97, so "Mid" comes before
    // "alpha".
    EXPECT_EQ(events_.events(),
              (Events{"onChannelJoined|room", "onChannelUserList|2|bob:11|carol:12",
                      "onChannelAttrUpdated|room|Mid|m|update", "onChannelAttrUpdated|room|alpha|a|update",
                      "onChannelAttrUpdated|room|zeta|z|update"}));
    EXPECT_EQ(channel(), "room|c-42|9");
}

TEST_F(ChannelOpTest, SendingAJoinOrLeaveClearsTheChannelAndAReplyWithoutCidOrMsgidLeavesItCleared) {
    // Indices 0 and 1 are join and leave, the two operations that change the session's channel.
    for (size_t op : {0u, 1u}) {
        SCOPED_TRACE(all_ops()[op].what);
        // Also while logging in: the call waits, the fields are cleared at once.
        set_state(1);
        hold_channel();
        run(op);
        // Checked before any reply is given, which shows that the request itself does the clearing
        // and not its answer.
        EXPECT_EQ(channel(), "||0");
        events_.clear();
        answer(R"({"result":"ok"})");
        // A successful join records the name even when the reply has no id or message number,
        // which then keep their cleared values. A leave records nothing.
        EXPECT_EQ(channel(), op == 0 ? "room||0" : "||0");
        // A join reply without "list" still lists no users, after the join.
        EXPECT_EQ(events_.events(), op == 0 ? (Events{"onChannelJoined|room", "onChannelUserList|0"})
                                            : (Events{"onChannelLeaved|room|602"}));
    }
}

// Three joins in one session with no leave between them. The last starts from "two|c-2|5", is
// cleared on sending and is refused, so the previous channel must not come back.
TEST_F(ChannelOpTest, AFailedJoinLeavesNoChannelAndASecondJoinReplacesTheFirst) {
    set_state(2);
    with([](InterfaceLinkD& s) { s.user_channel_join("one"); });
    answer(R"({"result":"ok","cid":"c-1","msgid":3})");
    EXPECT_EQ(channel(), "one|c-1|3");
    with([](InterfaceLinkD& s) { s.user_channel_join("two"); });
    answer(R"({"result":"ok","cid":"c-2","msgid":5})");
    EXPECT_EQ(channel(), "two|c-2|5");
    with([](InterfaceLinkD& s) { s.user_channel_join("three"); });
    answer(R"({"result":"failed","reason":"full"})");
    EXPECT_EQ(channel(), "||0");
}

// A reply that comes after the host asked for another join or a leave raises
// its events but leaves the channel to the last request.
TEST_F(ChannelOpTest, OnlyTheLastJoinOrLeaveAskedForSetsTheChannel) {
    // One interleaving of requests and replies. The indices in answer_order point into requests,
    // so {1, 0} answers the second request first.
    struct Case {
        const char* what;
        std::vector<std::string> requests;  // "join:<name>" or "leave:<name>", in order
        std::vector<size_t> answer_order;   // which request's reply comes when
        std::string channel;
    };
    const std::vector<Case> cases = {
        {"join then leave, join answered first", {"join:c1", "leave:c1"}, {0, 1}, "||0"},
        {"join then leave, leave answered first", {"join:c1", "leave:c1"}, {1, 0}, "||0"},
        {"two joins answered in order", {"join:c1", "join:c2"}, {0, 1}, "c2|cid-c2|2"},
        {"two joins answered in reverse order", {"join:c1", "join:c2"}, {1, 0}, "c2|cid-c2|2"},
        {"leave then join", {"leave:c1", "join:c2"}, {1, 0}, "c2|cid-c2|2"},
    };
    set_state(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Consecutive cases can expect the same final channel, such as "c2|cid-c2|2", so each
        // starts from a different one; otherwise a leftover could pass for a result.
        hold_channel();
        std::vector<int32_t> ids;
        for (const std::string& r : c.requests) {
            const std::string name = r.substr(r.find(':') + 1);
            const bool join = r.compare(0, 5, "join:") == 0;
            with([join, name](InterfaceLinkD& s) {
                if (join) {
                    s.user_channel_join(name);
                } else {
                    s.user_channel_leave(name);
                }
            });
            // Read straight after the request, while its call is the newest in the queue, so that
            // ids[k] belongs to requests[k].
            ids.push_back(queued().back().id);
        }
        for (size_t k : c.answer_order) {
            const std::string name = c.requests[k].substr(c.requests[k].find(':') + 1);
            // The id and number follow the name: c1 gives "cid-c1" and 1, c2 gives "cid-c2" and 2,
            // so the final channel shows whose reply was taken. Leave replies carry these members
            // too, and they must not reach the session.
            const std::string reply = R"({"result":"ok","cid":"cid-)" + name + R"(","msgid":)" +
                                      std::to_string(name == "c1" ? 1 : 2) + "}";
            const int32_t id = ids[k];
            // Finds the call by id because replies may come out of queue order, and stops as soon
            // as that call is completed.
            with([id, reply](InterfaceLinkD& s) {
                for (const auto& call : s.call_manager.pending()) {
                    if (call->id != id) continue;
                    s.call_manager.complete_call(call, 2, "127.0.0.1", 0, "", reply);
                    return;
                }
            });
        }
        EXPECT_EQ(channel(), c.channel);
        EXPECT_TRUE(queued().empty());
    }
    // Every join's success was still told to the host.
    size_t joined = 0;
    // Adds 1 for each event that starts with the 16 characters "onChannelJoined|". The events are
    // never cleared in this test, so the count spans all cases.
    for (const std::string& e : events_.events()) joined += e.compare(0, 16, "onChannelJoined|") == 0;
    // The cases hold 1 + 1 + 2 + 2 + 1 = 7 joins, including those overtaken by a later request.
    EXPECT_EQ(joined, 7u);
}

TEST_F(ChannelOpTest, ReplyMembersOfTheWrongTypeAreNotTakenAndThrowNothing) {
    // A join reply with unusable members, and what must remain of it: the join still succeeds, and
    // a bad member counts as absent.
    struct Case {
        const char* reply;
        const char* channel;  // name|cid|msgid afterwards
        Events events;
    };
    // In the last case three of nine list entries survive. 4294967295 is the largest 32-bit
    // unsigned number and passes, while 4294967296 does not; 3.0 passes because its value is
    // whole; a third element such as "extra" is ignored. A bad entry is skipped without ending the
    // list, and the reported count covers just the users kept.
    const std::vector<Case> cases = {
        {R"({"result":"ok","cid":5,"msgid":"9","list":"x","attrs":["a"]})", "room||0",
         {"onChannelJoined|room", "onChannelUserList|0"}},
        {R"({"result":"ok","cid":null,"msgid":-1,"list":{},"attrs":"a"})", "room||0",
         {"onChannelJoined|room", "onChannelUserList|0"}},
        // Past 32 bits the message number is not taken either.
        {R"({"result":"ok","cid":["c"],"msgid":4294967296,"list":null,"attrs":7})", "room||0",
         {"onChannelJoined|room", "onChannelUserList|0"}},
        // Only [string, unsigned] entries name users; only string values are attributes.
        {R"({"result":"ok","list":[["ok1",1],"bad",[2,"x"],["short"],["neg",-1],["ok2",4294967295,"extra"],)"
         R"(["big",4294967296],[["nested"],1],["ok3",3.0]],"attrs":{"a":1,"b":"B","c":{},"d":null,"e":"E"}})",
         "room||0",
         {"onChannelJoined|room", "onChannelUserList|3|ok1:1|ok2:4294967295|ok3:3",
          "onChannelAttrUpdated|room|b|B|update", "onChannelAttrUpdated|room|e|E|update"}},
    };
    set_state(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        events_.clear();
        with([](InterfaceLinkD& s) { s.user_channel_join("room"); });
        answer(c.reply);
        EXPECT_EQ(events_.events(), c.events);
        EXPECT_EQ(channel(), c.channel);
    }
}

TEST_F(ChannelOpTest, ACountOrIsInOfTheWrongTypeReadsZero) {
    set_state(2);
    // 2147483648 is one more than a signed 32-bit number can hold and must read as 0, not wrap to
    // a negative count. A JSON true does not stand for 1 either.
    for (const char* reply : {R"({"result":"ok","num":"5","isin":"1"})", R"({"result":"ok","num":2147483648,"isin":true})",
                              R"({"result":"ok"})", R"({"result":"ok","num":[1],"isin":{}})"}) {
        SCOPED_TRACE(reply);
        events_.clear();
        // Both calls wait together and get the same text, one answer() each; the expected events
        // follow the order of the requests.
        with([](InterfaceLinkD& s) {
            s.user_channel_query_num("room", "");
            s.user_query_channel_user_isin("room", "bob");
        });
        answer(reply);
        answer(reply);
        EXPECT_EQ(events_.events(), (Events{"onChannelQueryUserNumResult|room|0|0", "onChannelQueryUserIsIn|room|bob|0"}));
    }
}

TEST_F(ChannelOpTest, ThousandsOfUsersAndHundredsOfAttributesReachTheHostWholeAndInOrder) {
    Json::Value reply(Json::objectValue);
    reply["result"] = "ok";
    Json::Value list(Json::arrayValue);
    Events expected_list_args;
    std::string expected_list = "onChannelUserList|5000";
    // 7919 and 5000 share no factor, so the 5000 accounts are all different, though scattered: i =
    // 1 gives u2919 and i = 2 gives u838. The numbers rise with i, so a sorted, lost or repeated
    // entry changes the expected text.
    for (int i = 0; i < 5000; ++i) {
        Json::Value entry(Json::arrayValue);
        // Accounts in an order no sort would give.
        const std::string account = "u" + std::to_string((i * 7919) % 5000);
        entry.append(account);
        entry.append(Json::UInt(100000 + i));
        list.append(entry);
        expected_list += "|" + account + ":" + std::to_string(100000 + i);
    }
    reply["list"] = list;
    Events expected = {"onChannelJoined|room", expected_list};
    Json::Value attrs(Json::objectValue);
    // The zero padding makes name order equal to counting order, as "k002" sorts before "k010"
    // while "k2" would sort after "k10". The expected events can therefore be added in loop order.
    // Values cycle through the alphabet, so neighbouring attributes differ and a mix-up shows.
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "k%03d", i);
        attrs[name] = std::string(50, static_cast<char>('a' + i % 26));
        expected.push_back(std::string("onChannelAttrUpdated|room|") + name + "|" +
                           std::string(50, static_cast<char>('a' + i % 26)) + "|update");
    }
    reply["attrs"] = attrs;
    set_state(2);
    with([](InterfaceLinkD& s) { s.user_channel_join("room"); });
    answer(compact(reply));
    // Compares 302 events in full: the join, one user list holding all 5000 entries, and 300
    // attribute updates.
    EXPECT_EQ(events_.events(), expected);
}

}  // namespace
