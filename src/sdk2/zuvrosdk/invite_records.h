// The report records of the telephone invitations still going on, one per
// channel name + telephone number. A record lives while its invitation can
// still be recalled (a new invitation of the same number in the same channel),
// acknowledged (its "ack" phase) or ended; its end erases it. At most kLimit
// are kept: one more ends the oldest. Network thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sdk2/zuvrosdk/reporter.h"

namespace zuvro_sdk {

class InviteRecords {
public:
    static constexpr std::size_t kLimit = 64;

    // Ends the record open under key as "recall" (a new invitation of the same
    // number in the same channel follows).
    void recall(const std::string& key);
    // Keeps a new invitation's record under key; gives its number, by which
    // its own call's failure finds it. The oldest ends as "dropped" when
    // kLimit are kept already.
    uint64_t add(const std::string& key, std::shared_ptr<Reporter2::T> record);
    // The "ack" phase of the record under key (the telephone rings).
    void ack(const std::string& key);
    // The invitation under key was answered: its end will be a success.
    void accepted(const std::string& key);
    // The invitation under key ended (hung up by either side, refused, failed):
    // its record ends with result, successful only once it was answered and
    // ok is set.
    void end(const std::string& key, const char* result, bool ok);
    // As end, for the record numbered number only: a newer invitation under
    // the same key stays.
    void end_own(const std::string& key, uint64_t number, const char* result);
    // Every record ends with result, not successful (the log-in has ended).
    void end_all(const char* result);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // The record under key, or null.
    std::shared_ptr<Reporter2::T> record(const std::string& key) const;

private:
    struct Entry {
        std::shared_ptr<Reporter2::T> record;
        uint64_t number = 0;
        bool accepted = false;
    };
    using Map = std::map<std::string, Entry>;

    void end_entry(Map::iterator it, const char* result, bool ok);

    Map records_;
    uint64_t next_number_ = 1;
};

}  // namespace zuvro_sdk
