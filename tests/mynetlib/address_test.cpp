/*
 * Checks how address text becomes socket addresses and back, and how error codes become text.
 * Literals are first told from names, then parsed into a sockaddr_storage of the matching family,
 * while anything else is refused with one log line. Other tests put a NAT64 prefix before IPv4
 * text and read address and port back out of a sockaddr. Tests that count log lines start the
 * capture before they parse.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/un.h>
#include <uv.h>

#include <string>

#include "common/log_capture.h"
#include "mynetlib/address.h"

namespace {

// Far longer than any textual IPv4 or IPv6 address, though made of digits only.
const std::string kTooLong(300, '1');

}  // namespace

TEST(Address, LiteralsAreToldFromNames) {
    struct Case {
        std::string text;
        bool ip;
        bool ipv6;
    };
    // An IPv4-mapped literal counts as IPv6. An octet of 256, a three-part address and an attached
    // port each make the text no literal at all.
    const Case cases[] = {
        {"127.0.0.1", true, false},  {"10.1.2.3", true, false},   {"::1", true, true},
        {"64:ff9b::a00:1", true, true}, {"::ffff:1.2.3.4", true, true}, {"example.net", false, false},
        {"", false, false},           {"127.0.0.256", false, false}, {"1.2.3", false, false},
        {"fe80::zz", false, false},   {kTooLong, false, false},   {"1.2.3.4:80", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mynet::is_ip(c.text), c.ip);
        EXPECT_EQ(mynet::is_ipv6(c.text), c.ipv6);
    }
}

TEST(Address, ParseAddressFillsEitherFamily) {
    testing_support::capture_logs();
    sockaddr_storage out{};
    ASSERT_EQ(mynet::parse_address("127.4.0.1", 8180, "udp send", out), 0);
    ASSERT_EQ(out.ss_family, AF_INET);
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&out);
    EXPECT_EQ(ntohs(in4->sin_port), 8180);
    // In host order the bytes 7F 04 00 01 read as 127.4.0.1.
    EXPECT_EQ(ntohl(in4->sin_addr.s_addr), 0x7F040001u);

    // The same storage is reused, so the family left by the IPv4 parse has to be replaced.
    ASSERT_EQ(mynet::parse_address("::1", 443, "udp send", out), 0);
    ASSERT_EQ(out.ss_family, AF_INET6);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&out);
    EXPECT_EQ(ntohs(in6->sin6_port), 443);
    EXPECT_EQ(in6->sin6_addr.s6_addr[15], 1);
    EXPECT_EQ(testing_support::count_logged("wrong addr"), 0);
}

TEST(Address, ParseAddressRefusesAnythingButALiteral) {
    testing_support::capture_logs();
    // Even "localhost" is refused: no name is looked up here.
    for (const std::string& text : {std::string("localhost"), std::string(""), kTooLong, std::string("1.2.3.4.5")}) {
        SCOPED_TRACE(text);
        // Cleared for each text, so the count of one below belongs to this text alone.
        testing_support::clear_logged();
        sockaddr_storage out{};
        EXPECT_EQ(mynet::parse_address(text, 1, "udp bind", out), -1);
        // The caller's label, "udp bind", leads the logged message.
        EXPECT_EQ(testing_support::count_logged("[ net  ] udp bind wrong addr : " + text), 1);
    }
}

TEST(Address, Nat64AddressPrefixesAllButIpv6) {
    struct Case {
        const char* text;
        const char* prefix;
        const char* expected;
    };
    // IPv4 text is appended to the prefix in dotted form, while IPv6 text comes back unchanged
    // whatever the prefix.
    const Case cases[] = {
        {"10.0.0.1", "64:ff9b::", "64:ff9b::10.0.0.1"},
        {"2001:db8::5", "64:ff9b::", "2001:db8::5"},
        {"::1", "2001:db8:64::", "::1"},
        {"192.0.2.33", "2001:db8:64::", "2001:db8:64::192.0.2.33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string out = mynet::nat64_address(c.text, c.prefix);
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(mynet::is_ipv6(out));
    }
}

TEST(Address, ErrorNames) {
    EXPECT_STREQ(mynet::error_name(UV_ECONNREFUSED), "ECONNREFUSED");
    EXPECT_STREQ(mynet::error_name(UV_ETIMEDOUT), "ETIMEDOUT");
    // Neither an unlisted negative code nor a positive one has a name; both give the same fallback
    // text.
    EXPECT_STREQ(mynet::error_name(-123456), "unknown error");
    EXPECT_STREQ(mynet::error_name(1), "unknown error");
    EXPECT_EQ(mynet::error_text(UV_ECONNREFUSED), "connection refused");
}

TEST(Address, InetSocketAddressOfEitherFamily) {
    sockaddr_in in4{};
    ASSERT_EQ(uv_ip4_addr("127.4.0.9", 5060, &in4), 0);
    const mynet::InetSocketAddress a(reinterpret_cast<const sockaddr*>(&in4));
    EXPECT_EQ(a.ip, "127.4.0.9");
    EXPECT_EQ(a.port(), 5060);

    sockaddr_in6 in6{};
    ASSERT_EQ(uv_ip6_addr("2001:db8::1:0:0:1", 65535, &in6), 0);
    const mynet::InetSocketAddress b(reinterpret_cast<const sockaddr*>(&in6));
    // The address has two zero runs of equal length, 2001:db8:0:0:1:0:0:1, and the first is the
    // one shortened.
    EXPECT_EQ(b.ip, "2001:db8::1:0:0:1");
    EXPECT_EQ(b.port(), 65535);

    // A family that is neither IPv4 nor IPv6 yields an empty ip and port 0.
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    const mynet::InetSocketAddress c(reinterpret_cast<const sockaddr*>(&un));
    EXPECT_EQ(c.ip, "");
    EXPECT_EQ(c.port(), 0);
}
