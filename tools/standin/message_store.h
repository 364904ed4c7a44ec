// Per-account message stores: what the service holds for each account until a
// fetch acknowledges it. Messages taken in order are numbered 1, 2, ... per
// account and acknowledged by "user_getmsg" ("ver_clear": every message up to
// that number); messages taken by id carry a msgid and are acknowledged by
// "user_getmsg2" ("clear_msgs"). Plain data, guarded by the service's lock.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "standin/behaviour.h"
#include "standin/codec.h"

namespace standin {

class MessageStores {
public:
    // Appends a message to the account's store; it gets the account's next id.
    StoredMessage add(const std::string& account, const std::string& envelope, const std::string& msgid);
    // The account's message with that id; false when it is not (or no longer) stored.
    bool find(const std::string& account, uint32_t id, StoredMessage& out) const;
    // What the account's store still holds, in id order.
    std::vector<StoredMessage> messages(const std::string& account) const;

    // "user_getmsg": drops the messages up to ver_clear and answers
    // {"ver_clear", "msgs": [[id, envelope], ...]} with at most max of the rest.
    Json::Value getmsg(const std::string& account, uint32_t ver_clear, uint32_t max, size_t& returned);
    // Drops the messages up to ver_clear (the acknowledgement a "user_logout"
    // carries).
    void clear_to(const std::string& account, uint32_t ver_clear);
    // "user_getmsg2": drops the messages whose msgid is listed and answers
    // {"msgs": [envelope, ...]} with at most max of the rest that carry a msgid.
    Json::Value getmsg2(const std::string& account, const std::vector<std::string>& clear, uint32_t max,
                        size_t& returned);

private:
    struct Account {
        uint32_t next_id = 1;
        std::deque<StoredMessage> messages;  // id order
    };
    std::map<std::string, Account> accounts_;
};

// Serves the calls of the message stores for a line of account: "user_getmsg",
// "user_getmsg2" and "log_put", recording each in record. False (nothing
// done) for any other call, but for "user_logout": its "ver_clear"
// acknowledges the messages up to it (recorded as well), and false still
// leaves its answer to the behaviour set. now is steady_ms.
bool serve_message_call(MessageStores& stores, Record& record, const std::string& account,
                        const CallRequest& request, uint64_t now, Json::Value& result);

}  // namespace standin
