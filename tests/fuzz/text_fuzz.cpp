// The split and search helpers every text parser stands on, with counts and
// indices from the input, checked against what their header promises.
//
// Input (from the end): the split count, start and end indices; then the
// separator's length; the rest is the separator and the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string join(const std::vector<std::string>& pieces, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += sep;
        out += pieces[i];
    }
    return out;
}

// The index adjustment the header describes, in wide arithmetic.
void adjust(long long len, long long& start, long long& end) {
    if (end > len) end = len;
    else if (end < 0) end = std::max(0LL, end + len);
    if (start < 0) start = std::max(0LL, start + len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Counts and indices near the interesting values more often than not.
    const int maxcount = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, 8) : in.ConsumeIntegral<int>();
    const int start = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-20, 20) : in.ConsumeIntegral<int>();
    const int end = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-20, 20) : in.ConsumeIntegral<int>();
    const std::string sep = in.ConsumeRandomLengthString(8);
    const std::string text = in.ConsumeRemainingBytesAsString();

    std::vector<std::string> pieces{"left over"};
    split(text, pieces, sep, maxcount);
    FUZZ_CHECK(!pieces.empty() || sep.empty());
    if (!sep.empty()) {
        FUZZ_CHECK(join(pieces, sep) == text);
        if (maxcount >= 0) FUZZ_CHECK(pieces.size() <= size_t(maxcount) + 1);
        // Every piece but the last holds no separator.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) FUZZ_CHECK(pieces[i].find(sep) == std::string::npos);
    }
    std::vector<std::string> rpieces{"left over"};
    rsplit(text, rpieces, sep, maxcount);
    FUZZ_CHECK(!rpieces.empty() || sep.empty());
    if (!sep.empty()) {
        FUZZ_CHECK(join(rpieces, sep) == text);
        if (maxcount >= 0) FUZZ_CHECK(rpieces.size() <= size_t(maxcount) + 1);
        for (size_t i = 1; i < rpieces.size(); ++i) FUZZ_CHECK(rpieces[i].find(sep) == std::string::npos);
        // With no limit, or enough splits for every separator, both agree.
        if (maxcount < 0) FUZZ_CHECK(rpieces == pieces);
    }
    if (sep.empty()) {
        // The white-space forms never make an empty piece.
        for (const std::string& p : pieces) FUZZ_CHECK(!p.empty());
        for (const std::string& p : rpieces) FUZZ_CHECK(!p.empty());
    }

    const long long len = static_cast<long long>(text.size());
    long long s = start;
    long long e = end;
    adjust(len, s, e);
    const int at = find_in_range(text, sep, start, end);
    if (at >= 0) {
        FUZZ_CHECK(at >= s);
        FUZZ_CHECK(static_cast<long long>(at) + static_cast<long long>(sep.size()) <= e);
        FUZZ_CHECK(text.compare(size_t(at), sep.size(), sep) == 0);
    } else if (s <= len && s + static_cast<long long>(sep.size()) <= e) {
        // Not found: no occurrence lies wholly inside the range.
        const std::string range = text.substr(size_t(s), size_t(e - s));
        FUZZ_CHECK(range.find(sep) == std::string::npos);
    }
    const bool starts = startswith(text, sep, start, end);
    FUZZ_CHECK(starts == (s <= len && s + static_cast<long long>(sep.size()) <= e &&
                          text.compare(size_t(s), sep.size(), sep) == 0));
    return 0;
}
