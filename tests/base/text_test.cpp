#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

using Pieces = std::vector<std::string>;

constexpr int kNoLimit = -1;

struct SplitCase {
    const char* name;
    std::string text;
    std::string sep;
    int maxcount;
    Pieces expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Results the parsers of line texts, envelopes and settings rely on.
const SplitCase kSplitCases[] = {
    {"limit one", "a b c", " ", 1, {"a", "b c"}},
    {"no limit", "a b c", " ", kNoLimit, {"a", "b", "c"}},
    {"large limit", "a b c", " ", 100, {"a", "b", "c"}},
    {"adjacent separators give an empty piece", "a  b", " ", kNoLimit, {"a", "", "b"}},
    {"trailing separator gives an empty last piece", "a b ", " ", kNoLimit, {"a", "b", ""}},
    {"leading separator gives an empty first piece", " a", " ", kNoLimit, {"", "a"}},
    {"empty text gives one empty piece", "", " ", kNoLimit, {""}},
    {"only a separator", " ", " ", kNoLimit, {"", ""}},
    {"limit zero keeps the whole text", "a b c", " ", 0, {"a b c"}},
    {"no separator in the text", "abc", ",", kNoLimit, {"abc"}},
    {"separator longer than the text", "ab", "abc", kNoLimit, {"ab"}},
    {"multi-byte separator", "a::b::::c", "::", kNoLimit, {"a", "b", "", "c"}},
    {"multi-byte separator, limit two", "a::b::c::d", "::", 2, {"a", "b", "c::d"}},
    {"overlapping candidates are taken from the left", "aaa", "aa", kNoLimit, {"", "a"}},
    {"last piece keeps further separators", "call_ret x 12 0 {\"a\": 1}", " ", 4,
     {"call_ret", "x", "12", "0", "{\"a\": 1}"}},
    {"empty separator splits on white space", " a \t b\n", "", kNoLimit, {"a", "b"}},
    {"empty separator with a limit", "a  b  c ", "", 1, {"a", "b  c "}},
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesThePieces) {
    const SplitCase& c = GetParam();
    Pieces out = {"stale"};
    split(c.text, out, c.sep, c.maxcount);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Split, ::testing::ValuesIn(kSplitCases));

const SplitCase kRsplitCases[] = {
    {"limit one", "a b c", " ", 1, {"a b", "c"}},
    {"limit two", "a b c d", " ", 2, {"a b", "c", "d"}},
    {"limit zero keeps the whole text", "a b c", " ", 0, {"a b c"}},
    {"large limit", "a b c", " ", 100, {"a", "b", "c"}},
    {"trailing separator", "a b ", " ", 1, {"a b", ""}},
    {"leading separator", " a", " ", 5, {"", "a"}},
    {"adjacent separators", "a  b", " ", 5, {"a", "", "b"}},
    {"empty text gives one empty piece", "", " ", 3, {""}},
    {"overlapping candidates are taken from the right", "aaa", "aa", 5, {"a", ""}},
    {"multi-byte separator", "a::b::c", "::", 1, {"a::b", "c"}},
    {"negative limit is a left split", "aaa", "aa", kNoLimit, {"", "a"}},
    {"negative limit, empty text", "", " ", kNoLimit, {""}},
    {"empty separator splits on white space", "  a b", "", 1, {"  a", "b"}},
    {"empty separator, no limit", " a  b ", "", kNoLimit, {"a", "b"}},
    {"empty separator, all white", " \t ", "", 2, {}},
};

class Rsplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Rsplit, GivesThePiecesInTextOrder) {
    const SplitCase& c = GetParam();
    Pieces out = {"stale"};
    rsplit(c.text, out, c.sep, c.maxcount);
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Rsplit, ::testing::ValuesIn(kRsplitCases));

TEST(Rsplit, NegativeLimitEqualsSplit) {
    for (const SplitCase& c : kSplitCases) {
        Pieces left;
        Pieces right;
        split(c.text, left, c.sep, kNoLimit);
        rsplit(c.text, right, c.sep, kNoLimit);
        EXPECT_EQ(left, right) << c.name;
    }
}

struct WhiteCase {
    const char* name;
    std::string text;
    int maxcount;
    Pieces left;   // split_on_whitespace
    Pieces right;  // rsplit_on_whitespace
};

void PrintTo(const WhiteCase& c, std::ostream* os) { *os << c.name; }

const WhiteCase kWhiteCases[] = {
    {"limit one", "a b c", 1, {"a", "b c"}, {"a b", "c"}},
    {"runs of white space are one separator", " a  b ", kNoLimit, {"a", "b"}, {"a", "b"}},
    {"every white space byte", "a\tb\nc\vd\fe\rf g", kNoLimit, {"a", "b", "c", "d", "e", "f", "g"},
     {"a", "b", "c", "d", "e", "f", "g"}},
    {"empty text", "", kNoLimit, {}, {}},
    {"all white text", " \t\r\n ", 3, {}, {}},
    {"limit zero keeps the text from the first word on", "  a b  ", 0, {"a b  "}, {"  a b"}},
    {"rest keeps its outer white space", "  a b c  ", 1, {"a", "b c  "}, {"  a b", "c"}},
    {"limit equal to the word count", "a b", 2, {"a", "b"}, {"a", "b"}},
    {"limit reached right before trailing white space", "a b ", 1, {"a", "b "}, {"a", "b"}},
    {"leading white space kept from the right", "  a b", 1, {"a", "b"}, {"  a", "b"}},
    {"high bytes are never white space", "\xA0x\x85 y", kNoLimit, {"\xA0x\x85", "y"}, {"\xA0x\x85", "y"}},
    {"a trailing blank makes no empty piece", "a b ", kNoLimit, {"a", "b"}, {"a", "b"}},
};

class WhiteSpaceSplit : public ::testing::TestWithParam<WhiteCase> {};

TEST_P(WhiteSpaceSplit, FromTheLeft) {
    const WhiteCase& c = GetParam();
    Pieces out;
    split_on_whitespace(c.text, out, c.maxcount);
    EXPECT_EQ(out, c.left);
}

TEST_P(WhiteSpaceSplit, FromTheRight) {
    const WhiteCase& c = GetParam();
    Pieces out;
    rsplit_on_whitespace(c.text, out, c.maxcount);
    EXPECT_EQ(out, c.right);
}

TEST_P(WhiteSpaceSplit, EmptySeparatorGivesTheSame) {
    const WhiteCase& c = GetParam();
    Pieces out;
    split(c.text, out, "", c.maxcount);
    EXPECT_EQ(out, c.left);
    if (c.maxcount >= 0) {
        rsplit(c.text, out, "", c.maxcount);
        EXPECT_EQ(out, c.right);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WhiteSpaceSplit, ::testing::ValuesIn(kWhiteCases));

TEST(WhiteSpaceSplit, AppendsAfterExistingItems) {
    Pieces out = {"x", "y"};
    split_on_whitespace("a b", out, kNoLimit);
    EXPECT_EQ(out, (Pieces{"x", "y", "a", "b"}));

    out = {"x", "y"};
    rsplit_on_whitespace("a b c", out, 1);
    EXPECT_EQ(out, (Pieces{"x", "y", "a b", "c"}));
}

TEST(SplitCompare, TrailingBlankDiffersBetweenSeparatorAndWhiteSpace) {
    Pieces on_blank;
    Pieces on_white;
    split("a b ", on_blank, " ", kNoLimit);
    split_on_whitespace("a b ", on_white, kNoLimit);
    ASSERT_FALSE(on_blank.empty());
    EXPECT_EQ(on_blank.back(), "");
    EXPECT_EQ(on_white, (Pieces{"a", "b"}));
}

TEST(ReverseItems, ReversesInPlace) {
    const std::vector<std::pair<Pieces, Pieces>> cases = {
        {{}, {}},
        {{"a"}, {"a"}},
        {{"a", "b"}, {"b", "a"}},
        {{"a", "b", "c"}, {"c", "b", "a"}},
        {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}},
    };
    for (const auto& [in, expected] : cases) {
        Pieces items = in;
        reverse_items(items);
        EXPECT_EQ(items, expected);
    }
}

struct FindCase {
    const char* name;
    std::string text;
    std::string part;
    int start;
    int end;
    int expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

const FindCase kFindCases[] = {
    {"no colon in an IPv4 text", "192.168.1.20", ":", 0, INT_MAX, -1},
    {"first colon of an IPv6 text", "2001:db8::1", ":", 0, INT_MAX, 4},
    {"search begins at start", "a:b:c", ":", 2, INT_MAX, 3},
    {"occurrence must end by end", "abcdef", "cd", 0, 3, -1},
    {"occurrence ending exactly at end", "abcdef", "cd", 0, 4, 2},
    {"negative end counts from the end", "abcdef", "ef", 0, -1, -1},
    {"negative end, earlier part", "abcdef", "de", 0, -1, 3},
    {"negative start counts from the end", "abcabc", "a", -3, INT_MAX, 3},
    {"start below minus the length clamps to 0", "abc", "a", -100, INT_MAX, 0},
    {"end below minus the length clamps to 0", "abc", "a", 0, -100, -1},
    {"start beyond the text finds nothing", "abc", "", 4, INT_MAX, -1},
    {"empty part is found at start", "abc", "", 1, INT_MAX, 1},
    {"empty part at the length", "abc", "", 3, INT_MAX, 3},
    {"empty part past end", "abc", "", 2, 1, -1},
    {"only the first occurrence counts", "xaxa", "a", 0, 3, 1},
    {"first occurrence too late", "xxxa a", "a", 0, 3, -1},
    {"missing part", "abc", "z", 0, INT_MAX, -1},
    {"empty text, empty part", "", "", 0, INT_MAX, 0},
};

class FindInRange : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindInRange, GivesTheIndex) {
    const FindCase& c = GetParam();
    EXPECT_EQ(find_in_range(c.text, c.part, c.start, c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FindInRange, ::testing::ValuesIn(kFindCases));

struct StartsCase {
    const char* name;
    std::string text;
    std::string prefix;
    int start;
    int end;
    bool expected;
};

void PrintTo(const StartsCase& c, std::ostream* os) { *os << c.name; }

const StartsCase kStartsCases[] = {
    {"plain prefix", "login_res ok", "login_res", 0, INT_MAX, true},
    {"other text", "line_login_res ok", "login_res", 0, INT_MAX, false},
    {"empty prefix", "abc", "", 0, INT_MAX, true},
    {"empty prefix on empty text", "", "", 0, INT_MAX, true},
    {"empty prefix at the length", "abc", "", 3, INT_MAX, true},
    {"empty prefix beyond the length", "abc", "", 4, INT_MAX, false},
    {"prefix longer than the text", "ab", "abc", 0, INT_MAX, false},
    {"prefix equal to the text", "abc", "abc", 0, INT_MAX, true},
    {"from a start", "xxabc", "ab", 2, INT_MAX, true},
    {"negative start", "xxabc", "bc", -2, INT_MAX, true},
    {"range shorter than the prefix", "abcdef", "abc", 0, 2, false},
    {"range exactly the prefix", "abcdef", "abc", 0, 3, true},
    {"negative end", "abcdef", "abcdef", 0, -1, false},
    {"end before start", "abcdef", "", 3, 1, false},
};

class StartsWith : public ::testing::TestWithParam<StartsCase> {};

TEST_P(StartsWith, Answers) {
    const StartsCase& c = GetParam();
    EXPECT_EQ(startswith(c.text, c.prefix, c.start, c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StartsWith, ::testing::ValuesIn(kStartsCases));

TEST(HexEncode, UpperCaseHighDigitFirst) {
    EXPECT_EQ(hex_encode(std::string("\x0F\xA0", 2)), "0FA0");
    EXPECT_EQ(hex_encode(std::string("\x00\xFF\x7f\x80", 4)), "00FF7F80");
    EXPECT_EQ(hex_encode(""), "");
}

TEST(DecimalTexts, ConcatenateWithoutPadding) {
    EXPECT_EQ(uint_to_string(0), "0");
    EXPECT_EQ(uint_to_string(4294967295u), "4294967295");
    EXPECT_EQ(concat_int("tcp.", 7), "tcp.7");
    EXPECT_EQ(concat_int("x", -5), "x-5");
    EXPECT_EQ(concat_int("", INT32_MIN), "-2147483648");
    EXPECT_EQ(concat_uint("id=", 4294967295u), "id=4294967295");
    EXPECT_EQ(concat_uint("n", 1234567), "n1234567");
    EXPECT_EQ(concat_int64("t", 1700000000123LL), "t1700000000123");
    EXPECT_EQ(concat_int64("t", INT64_MIN), "t-9223372036854775808");
}

}  // namespace
