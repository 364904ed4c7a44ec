#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>

#include "base/compress.h"

namespace {

constexpr std::size_t kLargestAccepted = 953134;
constexpr std::size_t kMiB = 1048576;

// Bytes that do not compress: the worst case for the size rule.
std::string noise(std::size_t n, std::uint32_t seed = 12345) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// A zlib stream made without compress_string, for inflated sizes it refuses.
std::string deflate_directly(const std::string& input) {
    uLongf room = compressBound(static_cast<uLong>(input.size()));
    std::string out(room, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(&out[0]), &room,
                             reinterpret_cast<const Bytef*>(input.data()),
                             static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION);
    EXPECT_EQ(rc, Z_OK);
    out.resize(room);
    return out;
}

TEST(Compress, RoundTrips) {
    const std::string cases[] = {
        "a",
        "call user_login 1 0 {\"account\":\"alice\"}",
        std::string("\x00\x01\x00\xFF", 4),
        std::string(5000, 'x'),
        noise(70000),
    };
    for (const std::string& input : cases) {
        const std::string stream = compress_string(input);
        ASSERT_FALSE(stream.empty()) << input.size();
        EXPECT_EQ(uncompress_string(stream), input) << input.size();
    }
}

TEST(Compress, WritesAZlibStreamAtTheDefaultLevel) {
    const std::string input = "getaddr {\"key\":\"value\"} getaddr {\"key\":\"value\"}";
    const std::string stream = compress_string(input);
    EXPECT_EQ(stream, deflate_directly(input));
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(stream[1]), 0x9C);
}

// The deflate and inflate states are kept between calls: each call must still
// give what a fresh one-shot call gives, also after a large input, a refused
// input and a stream that failed to inflate.
TEST(Compress, EveryCallStartsFresh) {
    const std::string inputs[] = {noise(200000, 7), "line_ping:1", std::string(kLargestAccepted + 1, 'z'),
                                  "line_ping:2", std::string(3000, 'k'), "call x 1 0 {}"};
    for (const std::string& input : inputs) {
        const std::string stream = compress_string(input);
        if (input.size() > kLargestAccepted) {
            EXPECT_EQ(stream, "");
            continue;
        }
        EXPECT_EQ(stream, deflate_directly(input)) << input.size();
        EXPECT_EQ(uncompress_string(stream.substr(0, stream.size() / 2)), "");
        EXPECT_EQ(uncompress_string("not a stream"), "");
        EXPECT_EQ(uncompress_string(stream), input) << input.size();
    }
}

TEST(Compress, SizeRuleAcceptsUpTo953134Bytes) {
    const std::string largest = noise(kLargestAccepted);
    const std::string stream = compress_string(largest);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(uncompress_string(stream), largest);

    // Refused by size alone: even input that would compress to almost nothing.
    EXPECT_EQ(compress_string(noise(kLargestAccepted + 1)), "");
    EXPECT_EQ(compress_string(std::string(kLargestAccepted + 1, '\0')), "");
    EXPECT_EQ(compress_string(std::string(4 * kMiB, 'a')), "");
}

TEST(Compress, EmptyInput) {
    const std::string stream = compress_string("");
    EXPECT_FALSE(stream.empty());  // a valid stream of nothing ...
    EXPECT_EQ(uncompress_string(stream), "");  // ... inflates to "", like a failure
    EXPECT_EQ(uncompress_string(""), "");
}

TEST(Uncompress, StopsAtOneMebibyteOfOutput) {
    std::string exact = noise(kMiB, 777);
    exact[0] = 'A';
    exact[kMiB - 1] = 'Z';
    EXPECT_EQ(uncompress_string(deflate_directly(exact)), exact);
    EXPECT_EQ(uncompress_string(deflate_directly(std::string(kMiB, 'q'))), std::string(kMiB, 'q'));

    EXPECT_EQ(uncompress_string(deflate_directly(std::string(kMiB + 1, 'q'))), "");
    EXPECT_EQ(uncompress_string(deflate_directly(noise(kMiB + 1, 777))), "");
}

TEST(Uncompress, RefusesWhatIsNotAWholeValidStream) {
    const std::string good = compress_string("some text that is long enough to matter, some text");
    ASSERT_GT(good.size(), 8u);

    std::string bad_checksum = good;
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 0x01);
    std::string bad_header = good;
    bad_header[0] = 0x00;

    const std::string cases[] = {
        "plain text, no zlib header",
        std::string("\x78\x9C", 2),
        good.substr(0, good.size() - 1),
        good.substr(0, good.size() / 2),
        bad_checksum,
        bad_header,
        noise(300),
    };
    for (const std::string& input : cases) {
        EXPECT_EQ(uncompress_string(input), "") << input.size();
    }
}

TEST(Uncompress, ResultHoldsOnlyItsOwnBytesAfterALargerOne) {
    // The scratch is shared: a small result must not carry bytes of an earlier one.
    EXPECT_EQ(uncompress_string(deflate_directly(std::string(kMiB, 'L'))).size(), kMiB);
    EXPECT_EQ(uncompress_string(compress_string("small")), "small");
    EXPECT_EQ(uncompress_string("not a stream"), "");
    EXPECT_EQ(uncompress_string(compress_string("after a failure")), "after a failure");
}

}  // namespace

// A stream inside a larger buffer inflates from its bytes alone.
TEST(Compress, InflatesAStreamInsideALargerBuffer) {
    const std::string text = "call_ret user_invoke 5 0 {\"result\":\"ok\"}";
    const std::string stream = compress_string(text);
    const std::string around = "head" + stream + "tail";
    EXPECT_EQ(uncompress_string(around.data() + 4, stream.size()), text);
    EXPECT_EQ(uncompress_string(around.data() + 4, stream.size() - 1), "");  // cut short
    EXPECT_EQ(uncompress_string(around.data(), 0), "");
}
