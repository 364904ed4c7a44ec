// The fetch calls' arguments, the reading of their results and the rules for
// another fetch at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/compress.h"
#include "sdk2/zuvrosdk/call_codec.h"
#include "sdk2/zuvrosdk/fetch_codec.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

namespace {

Json::Value parsed(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(json_parse(text, v)) << text;
    return v;
}

TEST(FetchCodec, ArgumentsOfBothFetches) {
    EXPECT_EQ(json_write_compact(getmsg_params("L1", 0)), R"({"line":"L1","max":30,"ver_clear":0})");
    EXPECT_EQ(json_write_compact(getmsg_params("L1", 4294967295u)), R"({"line":"L1","max":30,"ver_clear":4294967295})");
    // No ids to acknowledge: null, not an empty array.
    EXPECT_EQ(json_write_compact(getmsg2_params("L2", {})), R"({"clear_msgs":null,"line":"L2","max":30})");
    // The ids in ascending byte order.
    EXPECT_EQ(json_write_compact(getmsg2_params("L2", ack_batch({"b", "a", "B", "a10"}))),
              R"({"clear_msgs":["B","a","a10","b"],"line":"L2","max":30})");
    EXPECT_EQ(fetch_max_of(getmsg_params("L", 1)), 30u);
    EXPECT_EQ(fetch_max_of(Json::Value()), 30u);
}

TEST(FetchCodec, AnAcknowledgementTakesTheFirstIdsWithinItsCountAndBytes) {
    EXPECT_TRUE(ack_batch({}).empty());
    EXPECT_EQ(ack_batch({"c", "a", "b"}, 2, 100), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ack_batch({"aaa", "bb", "c"}, 10, 5), (std::vector<std::string>{"aaa", "bb"}));
    // An id longer than a whole batch is never in one; the rest still go.
    EXPECT_EQ(ack_batch({"a", "bbbbbbb", "c"}, 10, 3), (std::vector<std::string>{"a", "c"}));

    std::set<std::string> many;
    for (int i = 0; i < 2500; ++i) many.insert("id" + std::to_string(100000 + i));
    const std::vector<std::string> batch = ack_batch(many);
    ASSERT_EQ(batch.size(), kAckBatchIds);
    EXPECT_EQ(batch.front(), "id100000");
    EXPECT_EQ(batch.back(), "id100999");
    EXPECT_TRUE(fills_ack_batch(kAckBatchIds, 0));
    EXPECT_TRUE(fills_ack_batch(1, kAckBatchBytes));
    EXPECT_FALSE(fills_ack_batch(kAckBatchIds - 1, kAckBatchBytes - 1));

    Json::Value params = getmsg2_params("L", batch);
    EXPECT_EQ(acknowledged_ids(params), batch);
    params["clear_msgs"] = Json::Value();
    EXPECT_TRUE(acknowledged_ids(params).empty());
    EXPECT_TRUE(acknowledged_ids(parsed(R"({"clear_msgs":["a",7,"b"]})")) == (std::vector<std::string>{"a", "b"}));
}

// The worst a batch can be, ids whose every byte JSON escapes, still makes a
// request text that compression accepts: the request always goes out whole. A
// list of all the ids a server may leave, sent at once, would not.
TEST(FetchCodec, TheLargestAcknowledgementStillCompresses) {
    std::set<std::string> worst;
    const size_t id_bytes = kAckBatchBytes / kAckBatchIds;
    for (size_t i = 0; worst.size() < kAckBatchIds * 3; ++i) {
        std::string id(id_bytes, '\x01');
        for (size_t k = 0, v = i; k < 4; ++k, v /= 31) id[k] = static_cast<char>(1 + v % 31);
        worst.insert(id);
    }
    const std::vector<std::string> batch = ack_batch(worst);
    ASSERT_EQ(batch.size(), kAckBatchIds);
    const std::string text = call_request_text("user_getmsg2", 2147483647,
                                               json_write_compact(getmsg2_params(std::string(1024, 'L'), batch)));
    EXPECT_GT(text.size(), 5 * id_bytes * kAckBatchIds);  // every byte escaped
    EXPECT_FALSE(compress_string(text).empty());

    // 100000 ordinary ids in one list: too long to compress.
    std::set<std::string> all;
    for (int i = 0; i < 100000; ++i) all.insert("msgid-" + std::to_string(1000000 + i));
    const std::vector<std::string> everything(all.begin(), all.end());
    EXPECT_TRUE(compress_string(call_request_text("user_getmsg2", 1, json_write_compact(getmsg2_params("L", everything))))
                    .empty());
    EXPECT_FALSE(compress_string(call_request_text("user_getmsg2", 1, json_write_compact(getmsg2_params("L", ack_batch(all)))))
                     .empty());
}

TEST(FetchCodec, GetmsgResultsTakeWellFormedElementsAndCountThemAll) {
    struct Case {
        std::string result;
        bool has_ver_clear;
        uint32_t ver_clear;
        std::vector<std::pair<uint32_t, std::string>> messages;
        size_t elements;
    };
    const std::vector<Case> cases = {
        {R"({"result":"ok","ver_clear":4,"msgs":[[5,"msg a"],[6,"msg b"]]})", true, 4, {{5, "msg a"}, {6, "msg b"}}, 2},
        {R"({"ver_clear":4})", true, 4, {}, 0},  // no "msgs": none
        {R"({"msgs":[[5,"m"]]})", false, 0, {{5, "m"}}, 1},
        {R"({"ver_clear":"4","msgs":"x"})", false, 0, {}, 0},
        {R"({"ver_clear":-1,"msgs":{"a":[5,"m"]}})", false, 0, {}, 0},
        {R"({"ver_clear":1.5,"msgs":null})", false, 0, {}, 0},
        // Elements of another shape are skipped.
        {R"({"ver_clear":0,"msgs":[[5],["6","m"],[7,8],"msg x",null,[8,"m8",1],[-1,"m"],[9,"m9"]]})", true, 0,
         {{8, "m8"}, {9, "m9"}}, 8},
        {"[]", false, 0, {}, 0},
        {"null", false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const GetmsgResult r = read_getmsg_result(parsed(c.result));
        EXPECT_EQ(r.has_ver_clear, c.has_ver_clear);
        EXPECT_EQ(r.ver_clear, c.ver_clear);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.elements, c.elements);
    }
}

TEST(FetchCodec, Getmsg2ResultsTakeTextElements) {
    struct Case {
        std::string result;
        std::vector<std::string> envelopes;
        size_t elements;
    };
    const std::vector<Case> cases = {
        {R"({"msgs":["msg-v3 a","msg-v3 b"]})", {"msg-v3 a", "msg-v3 b"}, 2},
        {R"({"msgs":["x",1,["y"],{"z":1},null,"w"]})", {"x", "w"}, 6},
        {R"({"msgs":"x"})", {}, 0},
        {R"({})", {}, 0},
        {"7", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const Getmsg2Result r = read_getmsg2_result(parsed(c.result));
        EXPECT_EQ(r.envelopes, c.envelopes);
        EXPECT_EQ(r.elements, c.elements);
    }
}

TEST(FetchCodec, AnotherFetchFollowsAFullBatchOrAnAnnouncedGap) {
    struct Case {
        size_t elements;
        uint32_t last;
        uint32_t newest;
        bool getmsg_more;
        bool getmsg2_more;
    };
    const std::vector<Case> cases = {
        {30, 30, 0, true, true},    // a full batch
        {30, 30, 30, true, true},
        {29, 29, 40, true, false},  // the server announced more
        {29, 29, 29, false, false},
        {29, 29, 10, false, false},
        {0, 0, 1, false, false},  // an empty batch ends the run below the announced id
        {0, 0, 0, false, false},
        {1, 5, 9, true, false},
        {31, 31, 0, false, true},  // more than asked for: only the id rule counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.elements) + " " + std::to_string(c.last) + " " + std::to_string(c.newest));
        EXPECT_EQ(getmsg_wants_more(c.elements, kFetchMax, c.last, c.newest), c.getmsg_more);
        EXPECT_EQ(getmsg2_wants_more(c.elements, kFetchMax), c.getmsg2_more);
    }
}

}  // namespace
