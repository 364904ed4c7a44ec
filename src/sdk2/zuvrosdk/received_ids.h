// The ids taken by id and not yet acknowledged: what the next "user_getmsg2"
// sends as "clear_msgs". Kept in ascending byte order and bounded in number and
// bytes, since a server can send ids without end; an id that is not kept is not
// acknowledged, so the server offers it again by a later fetch (the message-id
// cache keeps it from reaching the host twice while it remembers it).
// Network thread only.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace zuvro_sdk {

class ReceivedIds {
public:
    // The most ids kept, and the most bytes of id text.
    static constexpr size_t kMaxIds = 100000;
    static constexpr size_t kMaxBytes = size_t(4) << 20;

    // Adds an id; false when it is not kept (longer than one acknowledgement
    // can carry, or the list full). An id already kept counts as kept.
    bool add(const std::string& id);
    // Forgets the ids a server has acknowledged.
    void erase(const std::vector<std::string>& ids);
    void clear();

    bool empty() const { return ids_.empty(); }
    size_t size() const { return ids_.size(); }
    size_t bytes() const { return bytes_; }
    const std::set<std::string>& ids() const { return ids_; }

private:
    std::set<std::string> ids_;
    size_t bytes_ = 0;  // the ids' lengths added up
};

}  // namespace zuvro_sdk
