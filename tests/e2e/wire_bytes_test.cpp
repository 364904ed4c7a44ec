// Texts given by the host reach the server as the very bytes given: an app id
// in UTF-8 and an account whose bytes are no UTF-8 at all, seen byte for byte
// as the stand-in received them in the discovery request and the log-in packet.
#include <gtest/gtest.h>

#include <string>

#include "common/test_net.h"
#include "standin/codec.h"
#include "support/host_fixture.h"

using testing_support::test_ip;

namespace {

using e2e::Credentials;
using e2e::HostTest;

std::string header(uint8_t flag, size_t length) {
    std::string h(4, '\0');
    h[0] = static_cast<char>(flag);
    h[1] = static_cast<char>((length >> 16) & 0xFF);
    h[2] = static_cast<char>((length >> 8) & 0xFF);
    h[3] = static_cast<char>(length & 0xFF);
    return h;
}

TEST_F(HostTest, NonAsciiAppIdAndAccountReachTheServerUnchanged) {
    ASSERT_NO_FATAL_FAILURE(start(test_ip(62, 1)));
    const std::string app_id = "v\xc3\xa9\xe4\xb8\xad";  // v, e acute, a CJK character
    const std::string account = "\xd6\xd0";              // two bytes that are no UTF-8
    standin_.add_app_id(app_id);
    Credentials c;
    c.vid = app_id;
    c.account = account;
    c.uid = 9;
    ASSERT_NE(login_online(c), 0);

    const auto asked = standin_.discovery_requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].ok) << asked[0].error;
    std::string inflated;
    ASSERT_TRUE(standin::zlib_inflate(asked[0].raw, inflated));
    EXPECT_EQ(inflated, "getaddr {\"appid\":\"" + app_id + "\"}");
    EXPECT_EQ(asked[0].request.app_id, app_id);

    const auto logins = packets_with("login ");
    ASSERT_EQ(logins.size(), 1u);
    const std::string text = "login {\"account\":\"" + account +
                             "\",\"device\":\"dev-1\",\"ip\":\"\",\"token\":\"tok-7Hq2-secret\","
                             "\"uid\":9,\"ver\":1010200908,\"vid\":\"" + app_id + "\"}";
    EXPECT_EQ(logins[0].raw, header(0x80, text.size() + 4) + text);
    // The server took it as that account of that app.
    const standin::ConnectionRecord line = connection(line_connection());
    EXPECT_EQ(line.account, account);
    EXPECT_EQ(line.vid, app_id);
}

}  // namespace
