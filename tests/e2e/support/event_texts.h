// Helpers of the end-to-end tests of the user operations: a fixture of two
// hosts online with the calls the stand-in received, and a host's events as
// texts ("name|arg|arg"), filtered by name.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <json/json.h>

#include "e2e/support/host_fixture.h"
#include "standin/codec.h"

namespace e2e {

using Texts = std::vector<std::string>;

// One operation as the host calls it, under its name, with the call it makes.
struct OpCall {
    const char* op;
    const char* call;
    std::function<void(zuvro_sdk::IZuvroAPI*)> run;
};

// alice (host 0, uid 11) and bob (host 1, uid 12), both online on one
// stand-in whose log-in replies carry config.
class PairTest : public HostTest {
protected:
    void two_online(const std::string& addr, const Json::Value& config = Json::Value(Json::objectValue)) {
        ASSERT_NO_FATAL_FAILURE(start(addr));
        standin_.set_login_config(config);
        add_host();
        ASSERT_NE(login_online(host(0), who("alice", 11)), 0);
        ASSERT_NE(login_online(host(1), who("bob", 12)), 0);
    }
    Host& alice() { return host(0); }
    Host& bob() { return host(1); }
    // Runs each operation twice on host 0: the stand-in refuses the first call
    // ("failed", "no") and never answers the second.
    void run_refused_then_unanswered(const std::vector<OpCall>& ops) {
        for (const OpCall& o : ops) {
            standin_.push_call_reply(o.call, standin::CallReply::failed("no"));
            standin_.push_call_reply(o.call, standin::CallReply::silent());
            o.run(api_);
            o.run(api_);
        }
    }
    // The arguments of the calls named call that the stand-in received.
    std::vector<Json::Value> calls_named(const std::string& call) const {
        std::vector<Json::Value> out;
        for (const standin::ConnectionRecord& c : standin_.connections()) {
            for (const std::string& t : c.texts) {
                standin::CallRequest request;
                std::string error;
                if (standin::parse_call(t, request, error) && request.name == call) out.push_back(request.params);
            }
        }
        return out;
    }
};

inline std::string text_of(const Event& e) {
    std::string out = e.name;
    for (const std::string& a : e.args) out += "|" + a;
    return out;
}

// The host's events whose names are listed, in order.
inline Texts event_texts(const Host& h, std::initializer_list<const char*> names) {
    Texts out;
    for (const Event& e : h.events->events()) {
        for (const char* n : names) {
            if (e.name == n) {
                out.push_back(text_of(e));
                break;
            }
        }
    }
    return out;
}

// Waits until the host has n events of the listed names; returns them.
inline Texts wait_event_texts(const Host& h, std::initializer_list<const char*> names, size_t n,
                              Millis timeout = Millis(5000)) {
    h.events->wait_for(
        [&](const std::vector<Event>& all) {
            size_t seen = 0;
            for (const Event& e : all) {
                for (const char* name : names) seen += e.name == name ? 1 : 0;
            }
            return seen >= n;
        },
        timeout);
    return event_texts(h, names);
}

// Login configuration that shortens the call time-out to ms.
inline Json::Value short_call_timeout(int ms) {
    Json::Value config(Json::objectValue);
    config["config_call_mode"] = 1;
    config["config_call_timeout"] = ms;
    return config;
}

}  // namespace e2e
