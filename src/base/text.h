// Text helpers shared across the library: hexadecimal and decimal texts, and
// splitting and searching with the conventions of a scripting language's
// string methods (negative indices count from the end; a negative split count
// means no limit). The line-text, envelope, settings and discovery parsers
// depend on the exact pieces these give. No shared state: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Upper-case hexadecimal, two digits per byte, high digit first.
std::string hex_encode(const std::string& bytes);

// Decimal texts, no padding or grouping.
std::string uint_to_string(std::uint32_t value);
std::string concat_int(const std::string& text, std::int32_t value);
std::string concat_uint(const std::string& text, std::uint32_t value);
std::string concat_int64(const std::string& text, std::int64_t value);

// Replaces out with the pieces of text between occurrences of sep, from the
// left, splitting at most maxcount times (negative: no limit); the last piece
// keeps any further separators. Adjacent separators, or one at either end,
// give empty pieces; the result has at least one piece. An empty sep splits
// on white space instead (see split_on_whitespace).
void split(const std::string& text, std::vector<std::string>& out, const std::string& sep, int maxcount);

// As split, but counts the splits from the right; the pieces stay in text
// order. With a negative maxcount it is exactly split. An empty sep splits on
// white space (see rsplit_on_whitespace).
void rsplit(const std::string& text, std::vector<std::string>& out, const std::string& sep, int maxcount);

// Appends the words of text, white space being blank, \t, \n, \v, \f and \r.
// Runs of white space are one separator and never make empty pieces. Once
// maxcount words are taken (negative: no limit), the rest of the text from the
// next word on, trailing white space included, is the last piece.
void split_on_whitespace(const std::string& text, std::vector<std::string>& out, int maxcount);

// The mirror of split_on_whitespace: words are counted from the right, and
// the unsplit rest keeps its leading white space. Appended in text order.
void rsplit_on_whitespace(const std::string& text, std::vector<std::string>& out, int maxcount);

// Reverses the list in place.
void reverse_items(std::vector<std::string>& items);

// Index of the first occurrence of part at or after start that ends at or
// before end, or -1. Negative start and end count from the end of the text; an
// end beyond the text means its end. An empty part is found at start.
int find_in_range(const std::string& text, const std::string& part, int start, int end);

// True when the text's range [start, end), adjusted as for find_in_range,
// begins with prefix. An empty prefix is found at any start up to the length.
bool startswith(const std::string& text, const std::string& prefix, int start, int end);
