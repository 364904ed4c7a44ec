#include "sdk2/zuvrosdk/invite_records.h"

#include <json/json.h>

#include <utility>

namespace zuvro_sdk {

void InviteRecords::recall(const std::string& key) {
    const auto it = records_.find(key);
    if (it != records_.end()) end_entry(it, "recall", false);
}

uint64_t InviteRecords::add(const std::string& key, std::shared_ptr<Reporter2::T> record) {
    recall(key);
    if (records_.size() >= kLimit) {
        // Few: a scan finds the oldest.
        auto oldest = records_.begin();
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->second.number < oldest->second.number) oldest = it;
        }
        end_entry(oldest, "dropped", false);
    }
    Entry& entry = records_[key];
    entry.record = std::move(record);
    entry.number = next_number_++;
    return entry.number;
}

void InviteRecords::ack(const std::string& key) {
    const auto it = records_.find(key);
    if (it != records_.end() && it->second.record) it->second.record->phase("ack", Json::Value(Json::objectValue));
}

void InviteRecords::accepted(const std::string& key) {
    const auto it = records_.find(key);
    if (it != records_.end()) it->second.accepted = true;
}

void InviteRecords::end(const std::string& key, const char* result, bool ok) {
    const auto it = records_.find(key);
    if (it != records_.end()) end_entry(it, result, ok && it->second.accepted);
}

void InviteRecords::end_own(const std::string& key, uint64_t number, const char* result) {
    const auto it = records_.find(key);
    if (it != records_.end() && it->second.number == number) end_entry(it, result, false);
}

void InviteRecords::end_all(const char* result) {
    while (!records_.empty()) end_entry(records_.begin(), result, false);
}

std::shared_ptr<Reporter2::T> InviteRecords::record(const std::string& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : it->second.record;
}

void InviteRecords::end_entry(Map::iterator it, const char* result, bool ok) {
    // Erased first: the record's end reaches nothing of this map.
    const std::shared_ptr<Reporter2::T> record = std::move(it->second.record);
    records_.erase(it);
    if (record && !record->ended) record->end(ok, result, Json::Value());
}

}  // namespace zuvro_sdk
