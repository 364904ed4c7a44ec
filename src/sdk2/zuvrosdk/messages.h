// Message processing: the cache of message ids already seen. The session's own
// operations of this concern (parse_line_message, msg_proc, the fetch,
// send_invite_ack) are declared with the session and defined in messages.cpp.
// Network thread only; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/fifo.h"

namespace zuvro_sdk {

class InterfaceLinkD;

// Message ids seen within the cache time, so that a message delivered again
// (by a notice and then by a fetch, or twice by the server) is taken once. An
// id stays seen until the cache time has passed since its last arrival, or
// until the cache is full and its oldest arrivals make room for new ones: a
// server can send ids without end, so the arrivals kept are bounded in number
// and in bytes of id text.
class MsgIdCache {
public:
    static constexpr size_t kMaxEntries = 100000;
    static constexpr size_t kMaxBytes = size_t(4) << 20;

    struct Entry {
        uint64_t arrival = 0;  // now_ms
        // The count map's own key: a map node stays where it is until it is
        // erased, which happens only once no entry names it, so every arrival
        // costs no copy of its id.
        const std::string* msgid = nullptr;
    };

    // True when the id was already seen; the arrival is recorded either way.
    // An empty id is never seen and never recorded.
    bool check_and_add(const std::string& msgid);
    // Drops the arrivals older than the session's config_msgid_cache_time;
    // run on every tick of the session.
    void expire(const InterfaceLinkD& session);
    // The same with the time and the cache time given.
    void expire_at(uint64_t now, uint64_t cache_time);
    // Forgets every id (a new log-in: the ids were another session's).
    void clear();

    bool seen(const std::string& msgid) const { return counts_.count(msgid) != 0; }
    size_t ids() const { return counts_.size(); }
    size_t entries() const { return expiry_.size(); }
    size_t bytes() const { return bytes_; }

private:
    // Drops the oldest arrival, and its id once no arrival of it is left.
    void drop_oldest();

    base::Fifo<Entry> expiry_;  // arrival order, one entry per arrival
    std::unordered_map<std::string, int32_t> counts_;  // entries per id
    size_t bytes_ = 0;  // the ids of the count map, their lengths added up
};

}  // namespace zuvro_sdk
