#include "base/text.h"

#include <climits>
#include <cstddef>
#include <utility>

namespace {

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The index adjustment of find_in_range and startswith. long long so that
// index + length can never overflow.
void adjust_indices(long long len, long long& start, long long& end) {
    if (end > len) {
        end = len;
    } else if (end < 0) {
        end += len;
        if (end < 0) end = 0;
    }
    if (start < 0) {
        start += len;
        if (start < 0) start = 0;
    }
}

// The white-space splits treat a negative count as no limit, like split does.
int normalised_count(int maxcount) {
    return maxcount < 0 ? INT_MAX : maxcount;
}

void reverse_from(std::vector<std::string>& items, std::size_t first) {
    const std::size_t count = items.size() - first;
    for (std::size_t i = 0; i < count / 2; ++i) {
        std::swap(items[first + i], items[items.size() - 1 - i]);
    }
}

}  // namespace

std::string hex_encode(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// std::to_string always uses the "C" number format, whatever locale the host set.
std::string uint_to_string(std::uint32_t value) {
    return std::to_string(value);
}

std::string concat_int(const std::string& text, std::int32_t value) {
    return text + std::to_string(value);
}

std::string concat_uint(const std::string& text, std::uint32_t value) {
    return text + std::to_string(value);
}

std::string concat_int64(const std::string& text, std::int64_t value) {
    return text + std::to_string(static_cast<long long>(value));
}

void split(const std::string& text, std::vector<std::string>& out, const std::string& sep, int maxcount) {
    out.clear();
    if (maxcount < 0) maxcount = INT_MAX;
    if (sep.empty()) {
        split_on_whitespace(text, out, maxcount);
        return;
    }
    const std::size_t n = text.size();
    const std::size_t m = sep.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i + m <= n) {
        if (text.compare(i, m, sep) == 0) {
            if (maxcount == 0) break;
            out.push_back(text.substr(j, i - j));
            i = j = i + m;
            --maxcount;
        } else {
            ++i;
        }
    }
    out.push_back(text.substr(j));
}

void rsplit(const std::string& text, std::vector<std::string>& out, const std::string& sep, int maxcount) {
    if (maxcount < 0) {
        split(text, out, sep, maxcount);
        return;
    }
    out.clear();
    if (sep.empty()) {
        rsplit_on_whitespace(text, out, maxcount);
        return;
    }
    const std::size_t m = sep.size();
    std::size_t i = text.size();
    std::size_t j = text.size();
    while (i >= m) {
        if (text.compare(i - m, m, sep) == 0) {
            if (maxcount == 0) break;
            out.push_back(text.substr(i, j - i));
            i = j = i - m;
            --maxcount;
        } else {
            --i;
        }
    }
    out.push_back(text.substr(0, j));
    reverse_items(out);
}

void split_on_whitespace(const std::string& text, std::vector<std::string>& out, int maxcount) {
    maxcount = normalised_count(maxcount);
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n) {
        while (i < n && is_white(text[i])) ++i;
        j = i;
        while (i < n && !is_white(text[i])) ++i;
        if (i == j) continue;  // only white space was left
        if (maxcount == 0) break;
        out.push_back(text.substr(j, i - j));
        while (i < n && is_white(text[i])) ++i;
        j = i;
        --maxcount;
    }
    if (j < n) out.push_back(text.substr(j));
}

void rsplit_on_whitespace(const std::string& text, std::vector<std::string>& out, int maxcount) {
    maxcount = normalised_count(maxcount);
    const std::size_t first = out.size();
    std::size_t i = text.size();
    std::size_t j = text.size();
    while (i > 0) {
        while (i > 0 && is_white(text[i - 1])) --i;
        j = i;
        while (i > 0 && !is_white(text[i - 1])) --i;
        if (i == j) continue;  // only white space was left
        if (maxcount == 0) break;
        out.push_back(text.substr(i, j - i));
        while (i > 0 && is_white(text[i - 1])) --i;
        j = i;
        --maxcount;
    }
    if (j > 0) out.push_back(text.substr(0, j));
    // Only the pieces appended here: items the caller already had keep their order.
    reverse_from(out, first);
}

void reverse_items(std::vector<std::string>& items) {
    reverse_from(items, 0);
}

int find_in_range(const std::string& text, const std::string& part, int start, int end) {
    const long long len = static_cast<long long>(text.size());
    long long s = start;
    long long e = end;
    adjust_indices(len, s, e);
    if (s > len) return -1;
    const std::size_t at = text.find(part, static_cast<std::size_t>(s));
    if (at == std::string::npos) return -1;
    if (static_cast<long long>(at) + static_cast<long long>(part.size()) > e) return -1;
    return static_cast<int>(at);
}

bool startswith(const std::string& text, const std::string& prefix, int start, int end) {
    const long long len = static_cast<long long>(text.size());
    const long long plen = static_cast<long long>(prefix.size());
    long long s = start;
    long long e = end;
    adjust_indices(len, s, e);
    if (s + plen > len) return false;
    if (e - s < plen) return false;
    return text.compare(static_cast<std::size_t>(s), prefix.size(), prefix) == 0;
}
