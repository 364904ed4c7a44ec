#include "sdk2/zuvrosdk/received_ids.h"

#include "sdk2/zuvrosdk/fetch_codec.h"

namespace zuvro_sdk {

bool ReceivedIds::add(const std::string& id) {
    if (ids_.count(id) != 0) return true;
    // Every kept id must fit one acknowledgement on its own.
    if (id.size() > kAckBatchBytes) return false;
    if (ids_.size() >= kMaxIds || bytes_ + id.size() > kMaxBytes) return false;
    ids_.insert(id);
    bytes_ += id.size();
    return true;
}

void ReceivedIds::erase(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        if (ids_.erase(id) != 0) bytes_ -= id.size();
    }
}

void ReceivedIds::clear() {
    ids_.clear();
    bytes_ = 0;
}

}  // namespace zuvro_sdk
