// The message fetch on the wire: the arguments of "user_getmsg" (stored
// messages after the last one taken in order, acknowledging it as "ver_clear")
// and "user_getmsg2" (stored messages by id, acknowledging the ids taken as
// "clear_msgs"), the reading of their results, and when another fetch follows
// at once. Pure.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/compress.h"

namespace zuvro_sdk {

// The batch size every fetch asks for.
constexpr uint32_t kFetchMax = 30;

// What one "user_getmsg2" acknowledges at most: the first ids in ascending
// order, up to this many and this many bytes of id text. A JSON string takes at
// most six bytes per byte of text (\u00XX) and three more (quotes, comma), so
// the ids take at most 6 * 65536 + 3 * 1000 = 396216 bytes of the request text:
// well below the largest text that compression accepts (kCompressMaxInput), so
// the request always goes out whole, with room left for the rest of it.
constexpr size_t kAckBatchIds = 1000;
constexpr size_t kAckBatchBytes = 65536;
static_assert(6 * kAckBatchBytes + 3 * kAckBatchIds < kCompressMaxInput / 2,
              "an acknowledgement must fit one compressed packet");

// {"line", "ver_clear", "max"}.
Json::Value getmsg_params(const std::string& line_id, uint32_t ver_clear, uint32_t max = kFetchMax);
// {"line", "clear_msgs", "max"}: the ids as an array of strings in the order
// given, or JSON null when there are none.
Json::Value getmsg2_params(const std::string& line_id, const std::vector<std::string>& clear,
                           uint32_t max = kFetchMax);

// The ids the next "user_getmsg2" acknowledges: the first of ids (ascending)
// within max_ids ids and max_bytes bytes of id text; an id longer than
// max_bytes is never in a batch.
std::vector<std::string> ack_batch(const std::set<std::string>& ids, size_t max_ids = kAckBatchIds,
                                   size_t max_bytes = kAckBatchBytes);
// True when ids (count, bytes of id text) fill a whole acknowledgement, so
// that waiting for more would only make the list longer.
inline bool fills_ack_batch(size_t count, size_t bytes) { return count >= kAckBatchIds || bytes >= kAckBatchBytes; }
// The ids a "user_getmsg2" acknowledged: the texts of its "clear_msgs".
std::vector<std::string> acknowledged_ids(const Json::Value& params);

// A "user_getmsg" result. "msgs" is an array of [id, envelope]; an element of
// another shape is skipped but still counts towards the batch size.
struct GetmsgResult {
    bool has_ver_clear = false;  // false: absent or no integer that fits 32 bits unsigned
    uint32_t ver_clear = 0;
    std::vector<std::pair<uint32_t, std::string>> messages;
    size_t elements = 0;  // every element of "msgs", skipped ones included
};
GetmsgResult read_getmsg_result(const Json::Value& result);

// A "user_getmsg2" result: "msgs" is an array of envelope texts; an element
// that is no text is skipped but still counts towards the batch size.
struct Getmsg2Result {
    std::vector<std::string> envelopes;
    size_t elements = 0;
};
Getmsg2Result read_getmsg2_result(const Json::Value& result);

// Another "user_getmsg" follows at once when the batch was full or the server
// has announced a message beyond the last one taken. An empty batch ends the
// run even below the announced id: the server has nothing more to give, and
// asking again at once would never stop (the periodic fetch tries later).
inline bool getmsg_wants_more(size_t elements, uint32_t max, uint32_t last_msgid, uint32_t newest_msgid) {
    return elements == max || (elements > 0 && last_msgid < newest_msgid);
}
// Another "user_getmsg2" follows at once when the batch was full.
inline bool getmsg2_wants_more(size_t elements, uint32_t max) { return elements >= max; }

// The "max" a fetch's arguments carry (kFetchMax when they carry none).
uint32_t fetch_max_of(const Json::Value& params);

}  // namespace zuvro_sdk
