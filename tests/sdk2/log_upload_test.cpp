#include "sdk2/zuvrosdk/log_upload.h"

#include <gtest/gtest.h>

using namespace zuvro_sdk;

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"zuvro-test_app.1~", "zuvro-test_app.1~"},
        {"a b", "a%20b"},
        {"x&appid=evil", "x%26appid%3Devil"},
        {"../#frag?q", "..%2F%23frag%3Fq"},
        {"100%", "100%25"},
        {"+", "%2B"},
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n", "%0D%0A"},
        {"\xC3\xA9\xFF", "%C3%A9%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(percent_encode(c.in), c.out);
    }
}

TEST(LogUploadUrl, HostPathAndTheEncodedAppId) {
    EXPECT_EQ(log_upload_url("logs.host", "zuvro-test-app"), "https://logs.host/upload?appid=zuvro-test-app");
    EXPECT_EQ(log_upload_url("logs.host", ""), "https://logs.host/upload?appid=");
    // No app id can add a query member, a fragment or another path.
    EXPECT_EQ(log_upload_url("logs.host", "a&b=c#d/e f"), "https://logs.host/upload?appid=a%26b%3Dc%23d%2Fe%20f");
}
