/*
 * Checks how report records are built, shortened, packed and acknowledged. A ReportHead holds what
 * end and phase records share; report_end_record and report_phase_record add their own members and
 * cut long texts. The sender then sets "now" and report_datagram compresses the compact JSON,
 * giving an empty string when it is too large. read_report_ack takes the sequence number out of
 * the answer. Two smaller helpers are covered last: averages over a set of sends, and the choice
 * between IPv4 and IPv6 addresses.
 */
#include "sdk2/zuvrosdk/report_codec.h"

#include <gtest/gtest.h>

#include "base/compress.h"
#include "sdk2/zuvrosdk/json.h"

using namespace zuvro_sdk;

namespace {

// Only the sequence number varies. The other values are fixed, so that tests can compare a whole
// record as text.
ReportHead head_of(uint32_t seq) {
    ReportHead head;
    head.seq = seq;
    head.time = 1700000000123ull;
    head.duration = 250;
    head.type = "login";
    head.key = "appalice1700000000000";
    head.param_start = Json::Value(Json::objectValue);
    head.param_start["rmc"] = 3;
    head.common = report_common_block(1010200908, "dev", "info", "app", "alice", 0);
    return head;
}

}  // namespace

TEST(ReportCommonBlock, SixMembersInTheWritersOrder) {
    // Json::Value keeps object members sorted by key, so the text starts with "account" whatever
    // order they were set in. The largest uid must stay unsigned.
    EXPECT_EQ(json_write_compact(report_common_block(1010200908, "unknown_device_id", "unknown_device_info",
                                                     "zuvro-app", "alice", 4294967295u)),
              "{\"account\":\"alice\",\"deviceid\":\"unknown_device_id\",\"deviceinfo\":\"unknown_device_info\","
              "\"sdk\":1010200908,\"uid\":4294967295,\"vid\":\"zuvro-app\"}");
}

TEST(ReportRecords, EndAndPhaseCarryTheirOwnMembers) {
    Json::Value end_params(Json::objectValue);
    end_params["uid"] = 42;
    // The whole text is compared, so a member that is renamed, added or given another type fails
    // here.
    EXPECT_EQ(json_write_compact(report_end_record(head_of(0), true, "success", end_params)),
              "{\"cmd\":\"end\",\"common\":{\"account\":\"alice\",\"deviceid\":\"dev\",\"deviceinfo\":\"info\","
              "\"sdk\":1010200908,\"uid\":0,\"vid\":\"app\"},\"duration\":250,\"isok\":true,"
              "\"key\":\"appalice1700000000000\",\"param_end\":{\"uid\":42},\"param_start\":{\"rmc\":3},"
              "\"result\":\"success\",\"seq\":0,\"time\":1700000000123,\"type\":\"login\"}");

    // A phase record carries "phase" and "param_phase" in place of the result members of an end
    // record, so a reader can tell the two apart by their members as well as by "cmd".
    const Json::Value phase = report_phase_record(head_of(7), "ack", Json::Value(Json::objectValue));
    EXPECT_EQ(phase["cmd"].asString(), "phase");
    EXPECT_EQ(phase["phase"].asString(), "ack");
    EXPECT_EQ(phase["seq"].asUInt(), 7u);
    EXPECT_TRUE(phase["param_phase"].isObject());
    EXPECT_FALSE(phase.isMember("isok"));
    EXPECT_FALSE(phase.isMember("result"));
    EXPECT_FALSE(phase.isMember("param_end"));
    EXPECT_FALSE(phase.isMember("now"));  // set at each send
}

TEST(ReportRecords, MissingParametersBecomeEmptyObjects) {
    ReportHead head = head_of(1);
    // A default Json::Value is null and would be written as null; the records must hold an object
    // there.
    head.param_start = Json::Value();
    const Json::Value end = report_end_record(head, false, "recall", Json::Value());
    EXPECT_EQ(json_write_compact(end["param_start"]), "{}");
    EXPECT_EQ(json_write_compact(end["param_end"]), "{}");
    EXPECT_FALSE(end["isok"].asBool());
    EXPECT_EQ(json_write_compact(report_phase_record(head, "ack", Json::Value())["param_phase"]), "{}");
}

TEST(CutReportTexts, TextsAreCutAtACharacterBoundaryAtAnyDepth) {
    // The limit counts bytes, not characters. With the three-byte sign starting at limit - 1, only
    // its first byte would fit, so the cut moves back to limit - 1. Starting at limit - 3 it ends
    // exactly at the limit and stays.
    const size_t limit = kReportTextLimit;
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const struct {
        const char* what;
        std::string text;
        std::string cut;
    } cases[] = {
        {"short", "abc", "abc"},
        {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one over", std::string(limit + 1, 'a'), std::string(limit, 'a')},
        // The character across the limit goes whole.
        {"a character across the limit", std::string(limit - 1, 'a') + euro, std::string(limit - 1, 'a')},
        {"a character ending at the limit", std::string(limit - 3, 'a') + euro + "b",
         std::string(limit - 3, 'a') + euro},
        {"a text with a zero byte", std::string(limit, '\0') + "tail", std::string(limit, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value record(Json::objectValue);
        // Assigned as a std::string, so the length is kept and the case with zero bytes is not
        // ended at the first one.
        record["top"] = c.text;
        record["obj"]["inner"] = c.text;
        record["list"].append(c.text);
        record["n"] = 5;
        // Changes the record in place, going down through objects and arrays; the number must come
        // out untouched.
        cut_report_texts(record);
        EXPECT_EQ(record["top"].asString(), c.cut);
        EXPECT_EQ(record["obj"]["inner"].asString(), c.cut);
        EXPECT_EQ(record["list"][0].asString(), c.cut);
        EXPECT_EQ(record["n"].asInt(), 5);
    }
    // Records are made cut: the head's key and blocks and the end's parameters.
    ReportHead head = head_of(1);
    // 1000 bytes are over the limit, so each text below must come back at exactly the limit, all
    // being one-byte characters.
    head.key = std::string(1000, 'k');
    head.common["deviceinfo"] = std::string(1000, 'd');
    Json::Value end(Json::objectValue);
    end["why"] = std::string(1000, 'w');
    const Json::Value record = report_end_record(head, false, "failed", end);
    EXPECT_EQ(record["key"].asString().size(), limit);
    EXPECT_EQ(record["common"]["deviceinfo"].asString().size(), limit);
    EXPECT_EQ(record["param_end"]["why"].asString().size(), limit);
    EXPECT_EQ(report_phase_record(head, "ack", end)["param_phase"]["why"].asString().size(), limit);
}

TEST(ReportDatagram, IsTheZlibStreamOfTheCompactText) {
    Json::Value record = report_end_record(head_of(3), true, "ok", Json::Value());
    // Added after the record is built, because it belongs to one send. A time in milliseconds
    // needs 64 bits.
    record["now"] = Json::Value::UInt64(1700000000999ull);
    const std::string datagram = report_datagram(record);
    ASSERT_FALSE(datagram.empty());
    EXPECT_EQ(uncompress_string(datagram), json_write_compact(record));
    // Too large to compress: nothing to send.
    record["param_end"]["big"] = std::string(kCompressScratchSize, 'x');
    EXPECT_EQ(report_datagram(record), "");
}

TEST(ReadReportAck, OnlyAnObjectWithAnUnsigned32BitSeq) {
    // The number must be a whole one from 0 to 4294967295. 2.0 passes because its value is whole,
    // while 1.5, -1 and 4294967296 do not. The name is matched with its case, and a cut-off object
    // is refused even though its number is readable.
    const struct {
        const char* text;
        bool ok;
        uint32_t seq;
    } cases[] = {
        {R"({"seq":0})", true, 0},
        {R"({"seq":5,"other":"x"})", true, 5},
        {R"({"seq":4294967295})", true, 4294967295u},
        {R"({"seq":2.0})", true, 2},
        {R"({"seq":4294967296})", false, 0},
        {R"({"seq":-1})", false, 0},
        {R"({"seq":1.5})", false, 0},
        {R"({"seq":"0"})", false, 0},
        {R"({"seq":null})", false, 0},
        {R"({"seq":[0]})", false, 0},
        {R"({"Seq":0})", false, 0},
        {R"({})", false, 0},
        {R"([0])", false, 0},
        {R"(0)", false, 0},
        {"not json", false, 0},
        {"", false, 0},
        {R"({"seq":0)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case carries 99, so an accepted answer that left the variable unwritten would show
        // up.
        uint32_t seq = 99;
        EXPECT_EQ(read_report_ack(c.text, seq), c.ok);
        // For a refused text the test says nothing about the value left in seq, so callers should
        // look at the result first.
        if (c.ok) {
            EXPECT_EQ(seq, c.seq);
        }
    }
}

TEST(ChrpParams, CountsAndAverages) {
    // Three sends: two succeeded in 40 and 60 ms, one failed after 10000 ms.
    EXPECT_EQ(json_write_compact(chrp_params(3, 2, 1, 100, 10000)),
              "{\"c\":3,\"cf\":1,\"cs\":2,\"ctf\":10000,\"cts\":50}");
    // No success or failure: averages 0, never a division by zero.
    EXPECT_EQ(json_write_compact(chrp_params(4, 0, 0, 0, 0)), "{\"c\":4,\"cf\":0,\"cs\":0,\"ctf\":0,\"cts\":0}");
    // Integer division.
    EXPECT_EQ(json_write_compact(chrp_params(3, 3, 0, 100, 0)), "{\"c\":3,\"cf\":0,\"cs\":3,\"ctf\":0,\"cts\":33}");
}

TEST(SelectReportAddresses, IPv6AnswersKeepOnlyTheIPv6Ones) {
    const struct {
        std::vector<std::string> found;
        bool ipv6;
        std::vector<std::string> kept;
        std::vector<std::string> ignored;
    } cases[] = {
        {{"10.0.0.1", "10.0.0.2"}, false, {"10.0.0.1", "10.0.0.2"}, {}},
        {{"10.0.0.1", "2001:db8::1"}, true, {"2001:db8::1"}, {"10.0.0.1"}},
        {{"2001:db8::1", "10.0.0.1", "2001:db8::2"}, true, {"2001:db8::1", "2001:db8::2"}, {"10.0.0.1"}},
        {{"::1"}, true, {"::1"}, {}},
        {{}, false, {}, {}},
    };
    for (const auto& c : cases) {
        const ReportAddresses out = select_report_addresses(c.found);
        EXPECT_EQ(out.ipv6, c.ipv6);
        EXPECT_EQ(out.kept, c.kept);
        EXPECT_EQ(out.ignored, c.ignored);
    }
}
