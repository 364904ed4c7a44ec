// One-shot zlib compression of byte strings, for line packets, discovery
// datagrams, reports and the log upload.
//
// Threading: both functions work in one shared static scratch buffer and are
// not re-entrant. Call them on the network thread only.
#pragma once

#include <cstddef>
#include <string>

// Size of the shared scratch: no compressed or inflated result is larger.
constexpr std::size_t kCompressScratchSize = 1048576;

// The longest input compress_string accepts: the largest n whose worst-case
// compressed size, max(128 + n * 110 / 100, n + 5 * (n / 31744) + 133), stays
// below the scratch size. A text that must go out compressed stays within it.
constexpr std::size_t kCompressMaxInput = 953134;

// A zlib stream (header and Adler-32) of the input at the default level, or ""
// when the input is longer than kCompressMaxInput or compression fails.
std::string compress_string(const std::string& input);

// The inflated bytes of a zlib stream, or "" when the stream is truncated,
// corrupt or would inflate to more than kCompressScratchSize bytes. A valid
// stream of nothing also gives "": an empty result is the only failure sign.
std::string uncompress_string(const std::string& stream);
// The same over size bytes at data, for a stream inside a larger buffer.
std::string uncompress_string(const char* data, std::size_t size);
