// Still to be built: the reporter. Only what its callers need exists yet; every
// body is empty and the record does nothing, until the reporter itself is built
// here.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

namespace zuvro_sdk {

class Reporter2 {
public:
    // One open record; still to be built.
    struct T {
        bool ended = false;  // set once the record has ended
        // Still to be built: adds a phase record.
        void phase(const std::string& name, const Json::Value& params) {
            (void)name;
            (void)params;
        }
        // Still to be built: ends the record with its result.
        void end(bool isok, const std::string& result, const Json::Value& params) {
            (void)isok;
            (void)result;
            (void)params;
            ended = true;
        }
    };

    // Still to be built: opens a record of that type and key. For now a record
    // that records nothing, so that its callers already run their whole path.
    std::shared_ptr<T> begin(const std::string& type, const std::string& key, const Json::Value& params) {
        (void)type;
        (void)key;
        (void)params;
        return std::make_shared<T>();
    }

    // Reports are sent only while this is set ("norpt", "lbs_100").
    bool enabled = true;
};

}  // namespace zuvro_sdk
