#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/wait.h"
#include "sdk2/zuvrosdk/discovery_codec.h"
#include "sdk2/zuvrosdk/json.h"

using zuvro_sdk::ServerAddr;

namespace zuvro_sdk {
// For readable failures.
std::ostream& operator<<(std::ostream& os, const ServerAddr& s) { return os << s.host << ":" << s.port; }
}  // namespace zuvro_sdk

namespace {

using namespace std::string_literals;

// A zlib stream made with zlib itself, so the reply tests do not lean on the
// library's own encoder.
std::string zlib_of(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    const int rc = compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uLong>(text.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(size);
    return out;
}

// Bytes that do not compress: the stream is longer than its text.
std::string noise(size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// ---- the ulbs request ----

struct RequestCase {
    const char* name;
    std::string app_id;
    std::string fake_ip;
    std::string text;
};

class UlbsRequestText : public ::testing::TestWithParam<RequestCase> {};

TEST_P(UlbsRequestText, IsGetaddrAndACompactObject) {
    const RequestCase& c = GetParam();
    const std::string text = zuvro_sdk::ulbs_request_text(c.app_id, c.fake_ip);
    EXPECT_EQ(text, c.text);

    // Whatever the values hold, the object keeps its shape and its values.
    ASSERT_EQ(text.compare(0, 8, "getaddr "), 0);
    Json::Value object;
    ASSERT_TRUE(zuvro_sdk::json_parse(text.substr(8), object));
    ASSERT_TRUE(object.isObject());
    EXPECT_EQ(object.size(), c.fake_ip.empty() ? 1u : 2u);
    std::string app_id, ip;
    ASSERT_TRUE(zuvro_sdk::text_member(object, "appid", app_id));
    EXPECT_EQ(app_id, c.app_id);
    EXPECT_EQ(zuvro_sdk::text_member(object, "ip", ip), !c.fake_ip.empty());
    EXPECT_EQ(ip, c.fake_ip);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UlbsRequestText,
    ::testing::Values(
        RequestCase{"plain", "abc", "", R"(getaddr {"appid":"abc"})"},
        RequestCase{"with_fake_ip", "abc", "10.0.0.1", R"(getaddr {"appid":"abc","ip":"10.0.0.1"})"},
        RequestCase{"empty_app_id", "", "", R"(getaddr {"appid":""})"},
        RequestCase{"quote_in_app_id", "a\"b", "", R"(getaddr {"appid":"a\"b"})"},
        RequestCase{"backslash_and_controls", "a\\b\n\t\x01", "", R"(getaddr {"appid":"a\\b\n\t\u0001"})"},
        RequestCase{"structure_in_app_id", "x\",\"ip\":\"6.6.6.6", "", R"(getaddr {"appid":"x\",\"ip\":\"6.6.6.6"})"},
        RequestCase{"quote_and_brace_in_ip", "app", "1.2.3.4\"}", R"(getaddr {"appid":"app","ip":"1.2.3.4\"}"})"},
        RequestCase{"nul_in_app_id", "a\0b"s, "", R"(getaddr {"appid":"a\u0000b"})"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- the ulbs reply ----

struct ReplyCase {
    const char* name;
    std::string datagram;
    std::string error;
    std::string body;
};

class UlbsReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UlbsReply, GivesTheBodyOrTheError) {
    const ReplyCase& c = GetParam();
    // Inflation shares one scratch buffer and belongs on the network thread.
    const zuvro_sdk::UlbsReply reply = testing_support::on_loop([&] { return zuvro_sdk::read_ulbs_reply(c.datagram); });
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.body, c.body);
}

const std::string kGoodBody = R"({"http":[["127.0.0.9",80]],"tcp":[["127.0.0.9",9000]]})";
const std::string kBig = "ok " + noise(3000);

INSTANTIATE_TEST_SUITE_P(
    Datagrams, UlbsReply,
    ::testing::Values(ReplyCase{"ok_and_json", zlib_of("ok " + kGoodBody), "", kGoodBody},
                      ReplyCase{"ok_and_nothing", zlib_of("ok "), "", ""},
                      ReplyCase{"ok_and_no_json", zlib_of("ok hello"), "", "hello"},
                      ReplyCase{"ok_keeps_further_blanks", zlib_of("ok  x "), "", " x "},
                      ReplyCase{"ok_without_blank", zlib_of("ok"), "ok", ""},
                      ReplyCase{"upper_case_ok", zlib_of("OK {}"), "OK {}", ""},
                      ReplyCase{"refusal", zlib_of("no such app"), "no such app", ""},
                      ReplyCase{"inflates_to_nothing", zlib_of(""), "wrong resp", ""},
                      ReplyCase{"not_zlib", "ok {\"tcp\":[]}", "wrong resp", ""},
                      ReplyCase{"empty_datagram", "", "wrong resp", ""},
                      ReplyCase{"cut_stream", zlib_of("ok " + kGoodBody).substr(0, 20), "wrong resp", ""},
                      ReplyCase{"cut_at_2048_bytes", zlib_of(kBig).substr(0, 2048), "wrong resp", ""},
                      ReplyCase{"whole_big_reply", zlib_of(kBig), "", kBig.substr(3)}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(UlbsReplyInput, TheBigCaseReallyExceeds2048Bytes) { EXPECT_GT(zlib_of(kBig).size(), 2048u); }

// ---- the discovery reply ----

struct ListsCase {
    const char* name;
    std::string text;
    std::optional<std::vector<ServerAddr>> servers;  // empty: unusable
};

class ServerLists : public ::testing::TestWithParam<ListsCase> {};

TEST_P(ServerLists, ReadsTheTcpListOrCountsTheReplyUnusable) {
    const ListsCase& c = GetParam();
    std::optional<std::vector<ServerAddr>> got;
    ASSERT_NO_THROW(got = zuvro_sdk::parse_server_lists(c.text));
    ASSERT_EQ(got.has_value(), c.servers.has_value());
    if (got) {
        EXPECT_EQ(*got, *c.servers);
    }
}

using Servers = std::vector<ServerAddr>;
const std::nullopt_t bad = std::nullopt;

const std::string deep_tcp = R"({"http":[],"tcp":)" + std::string(5000, '[') + std::string(5000, ']') + "}";

INSTANTIATE_TEST_SUITE_P(
    Good, ServerLists,
    ::testing::Values(
        ListsCase{"two_servers_in_order",
                  R"({"http":[["h.example",80]],"tcp":[["127.0.0.2",9000],["srv.example",9001]]})",
                  Servers{{"127.0.0.2", 9000}, {"srv.example", 9001}}},
        ListsCase{"empty_lists", R"({"http":[],"tcp":[]})", Servers{}},
        ListsCase{"members_in_any_order_and_extra_ones", R"({"x":{"y":1},"tcp":[["a",1]],"http":[]})",
                  Servers{{"a", 1}}},
        ListsCase{"comments_allowed", "/* lists */ {\"http\":[], // none\n \"tcp\":[[\"a\",2]]}", Servers{{"a", 2}}},
        ListsCase{"string_number_bool_null_lists_are_empty", R"({"http":"x","tcp":5})", Servers{}},
        ListsCase{"null_and_bool_lists_are_empty", R"({"http":true,"tcp":null})", Servers{}},
        ListsCase{"null_entry", R"({"http":[],"tcp":[null]})", Servers{{"", 0}}},
        ListsCase{"short_entries", R"({"http":[],"tcp":[[],["h"]]})", Servers{{"", 0}, {"h", 0}}},
        ListsCase{"long_entry", R"({"http":[],"tcp":[["h",7,"x",[]]]})", Servers{{"h", 7}}},
        ListsCase{"null_elements", R"({"http":[],"tcp":[[null,null]]})", Servers{{"", 0}}},
        ListsCase{"number_and_bool_hosts", R"({"http":[],"tcp":[[1234,true],[false,false],[1.5,0]]})",
                  Servers{{"1234", 1}, {"false", 0}, {"1.5", 0}}},
        ListsCase{"port_limits_and_integral_real", R"({"http":[],"tcp":[["a",0],["b",65535],["c",8080.0]]})",
                  Servers{{"a", 0}, {"b", 65535}, {"c", 8080}}},
        ListsCase{"http_entries_not_kept", R"({"http":[["h",1],null],"tcp":[["t",2]]})", Servers{{"t", 2}}}),
    [](const ::testing::TestParamInfo<ListsCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Bad, ServerLists,
    ::testing::Values(
        ListsCase{"empty_text", "", bad}, ListsCase{"blanks", "  \n", bad}, ListsCase{"no_json", "hello", bad},
        ListsCase{"cut_json", R"({"http":[],"tcp":[["a",1])", bad}, ListsCase{"array", "[]", bad},
        ListsCase{"string", R"("tcp")", bad}, ListsCase{"number", "42", bad}, ListsCase{"null", "null", bad},
        ListsCase{"no_http", R"({"tcp":[["a",1]]})", bad}, ListsCase{"no_tcp", R"({"http":[]})", bad},
        ListsCase{"tcp_object", R"({"http":[],"tcp":{"a":1}})", bad},
        ListsCase{"http_object", R"({"http":{},"tcp":[]})", bad},
        ListsCase{"entry_number", R"({"http":[],"tcp":[5]})", bad},
        ListsCase{"entry_string", R"({"http":[],"tcp":["a:1"]})", bad},
        ListsCase{"entry_object", R"({"http":[],"tcp":[{"host":"a","port":1}]})", bad},
        ListsCase{"entry_bool", R"({"http":[],"tcp":[true]})", bad},
        ListsCase{"host_array", R"({"http":[],"tcp":[[["a"],1]]})", bad},
        ListsCase{"host_object", R"({"http":[],"tcp":[[{},1]]})", bad},
        ListsCase{"port_negative", R"({"http":[],"tcp":[["a",-1]]})", bad},
        ListsCase{"port_string", R"({"http":[],"tcp":[["a","80"]]})", bad},
        ListsCase{"port_above_65535", R"({"http":[],"tcp":[["a",65536]]})", bad},
        ListsCase{"port_beyond_32_bits", R"({"http":[],"tcp":[["a",4294967296]]})", bad},
        ListsCase{"port_beyond_64_bits", R"({"http":[],"tcp":[["a",18446744073709551615]]})", bad},
        ListsCase{"port_huge_real", R"({"http":[],"tcp":[["a",1e300]]})", bad},
        ListsCase{"port_fraction", R"({"http":[],"tcp":[["a",80.5]]})", bad},
        ListsCase{"port_array", R"({"http":[],"tcp":[["a",[80]]]})", bad},
        ListsCase{"port_object", R"({"http":[],"tcp":[["a",{}]]})", bad},
        ListsCase{"bad_entry_after_good_one", R"({"http":[],"tcp":[["a",1],["b",-2]]})", bad},
        ListsCase{"bad_http_entry", R"({"http":[["h","80"]],"tcp":[["a",1]]})", bad},
        ListsCase{"nesting_beyond_the_reader_limit", deep_tcp, bad}),
    [](const ::testing::TestParamInfo<ListsCase>& info) { return std::string(info.param.name); });

// ---- the DNS answer ----

struct DnsCase {
    const char* name;
    std::vector<std::string> answers;
    bool force_ipv4;
    std::string prefix_before;
    int state;
    std::string prefix_after;
    bool learnt;
    std::vector<std::string> addresses;
};

class DnsAnswer : public ::testing::TestWithParam<DnsCase> {};

TEST_P(DnsAnswer, SetsTheNat64StatePrefixAndAddresses) {
    const DnsCase& c = GetParam();
    const zuvro_sdk::DnsAnswer got = zuvro_sdk::dns_result(c.answers, c.prefix_before, c.force_ipv4);
    EXPECT_EQ(got.nat64_state, c.state);
    EXPECT_EQ(got.nat64_prefix, c.prefix_after);
    EXPECT_EQ(got.prefix_learnt, c.learnt);
    EXPECT_EQ(got.addresses, c.addresses);
}

const std::string kWellKnown = "64:ff9b::";

INSTANTIATE_TEST_SUITE_P(
    Answers, DnsAnswer,
    ::testing::Values(
        DnsCase{"ipv4_only", {"10.0.0.1", "10.0.0.2"}, false, kWellKnown, 0, kWellKnown, false,
                {"10.0.0.1", "10.0.0.2"}},
        DnsCase{"ipv6_only", {"64:ff9b::c000:201"}, false, kWellKnown, 2, kWellKnown, true, {"192.0.2.1"}},
        DnsCase{"ipv4_then_ipv6", {"10.0.0.1", "64:ff9b::c000:201"}, false, kWellKnown, 1, kWellKnown, true,
                {"10.0.0.1", "192.0.2.1"}},
        DnsCase{"ipv6_then_ipv4", {"64:ff9b::c000:201", "10.0.0.1"}, false, kWellKnown, 2, kWellKnown, true,
                {"192.0.2.1", "10.0.0.1"}},
        DnsCase{"eight_groups_prefix_keeps_its_last_colon", {"2001:db8:1:2:3:4:c000:201"}, false, kWellKnown, 2,
                "2001:db8:1:2:3:4:", true, {"192.0.2.1"}},
        DnsCase{"other_prefix_replaces_the_old", {"2001:db8:aa::c633:6401"}, false, kWellKnown, 2, "2001:db8:aa::",
                true, {"198.51.100.1"}},
        DnsCase{"only_the_first_ipv6_gives_the_prefix", {"2001:db8::1", "64:ff9b::2"}, false, kWellKnown, 2,
                "2001:db8::", true, {"0.0.0.1", "0.0.0.2"}},
        DnsCase{"embedded_ipv4_text", {"64:ff9b::192.0.2.33"}, false, "2001:db8::", 2, kWellKnown, true,
                {"192.0.2.33"}},
        DnsCase{"ipv4_only_keeps_a_learnt_prefix", {"10.0.0.1"}, false, "2001:db8::", 0, "2001:db8::", false,
                {"10.0.0.1"}},
        DnsCase{"force_ipv4_on_ipv6_only", {"64:ff9b::c000:201"}, true, "2001:db8::", 0, kWellKnown, true,
                {"192.0.2.1"}},
        DnsCase{"force_ipv4_on_mixed", {"10.0.0.1", "2001:db8::5"}, true, kWellKnown, 0, "2001:db8::", true,
                {"10.0.0.1", "0.0.0.5"}},
        DnsCase{"names_count_as_ipv4", {"lbs.example", "64:ff9b::1"}, false, kWellKnown, 1, kWellKnown, true,
                {"lbs.example", "0.0.0.1"}},
        DnsCase{"no_answers", {}, false, kWellKnown, 0, kWellKnown, false, {}}),
    [](const ::testing::TestParamInfo<DnsCase>& info) { return std::string(info.param.name); });

TEST(Ipv4OfIpv6, GivesTheLast32BitsOfAnIpv6Literal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2001:db8::1", "0.0.0.1"},
        {"64:ff9b::c000:201", "192.0.2.1"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
        {"::", "0.0.0.0"},
        {"2001:db8:1:2:3:4:ffff:fffe", "255.255.255.254"},
        {"10.1.2.3", ""},
        {"lbs.example", ""},
        {"", ""},
        {"2001:db8::1::2", ""},
        {"[2001:db8::1]", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(zuvro_sdk::ipv4_of_ipv6(text), expected) << text;
}

// ---- ports and the NAT64 draw ----

TEST(UlbsPort, StaysWithinTheSpreadAndReachesEveryPort) {
    for (const int spread : {2, 8}) {
        std::set<int> ports;
        for (int r = 0; r <= 32767; ++r) ports.insert(zuvro_sdk::ulbs_port_of(r, spread));
        EXPECT_EQ(ports.size(), static_cast<size_t>(spread));
        EXPECT_EQ(*ports.begin(), 8180);
        EXPECT_EQ(*ports.rbegin(), 8180 + spread - 1);
    }
    EXPECT_EQ(zuvro_sdk::ulbs_port_of(5, 2), 8181);
    EXPECT_EQ(zuvro_sdk::ulbs_port_of(13, 8), 8185);
    // A spread that is no count of ports gives the first port, never a division by zero.
    EXPECT_EQ(zuvro_sdk::ulbs_port_of(7, 0), 8180);
    EXPECT_EQ(zuvro_sdk::ulbs_port_of(7, -3), 8180);
}

TEST(Nat64Draw, AlwaysInState2NeverIn0AndHalfTheTimeIn1) {
    int chosen = 0;
    for (int r = 0; r <= 32767; ++r) {
        EXPECT_TRUE(zuvro_sdk::nat64_chosen(2, r));
        EXPECT_FALSE(zuvro_sdk::nat64_chosen(0, r));
        EXPECT_FALSE(zuvro_sdk::nat64_chosen(3, r));
        chosen += zuvro_sdk::nat64_chosen(1, r) ? 1 : 0;
    }
    EXPECT_NEAR(chosen, 16384, 100);
    EXPECT_TRUE(zuvro_sdk::nat64_chosen(1, 149));
    EXPECT_FALSE(zuvro_sdk::nat64_chosen(1, 150));
}

}  // namespace
