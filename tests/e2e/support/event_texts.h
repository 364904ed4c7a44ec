// Helpers of the end-to-end tests of the user operations: credentials per
// account, and a host's events as texts ("name|arg|arg"), filtered by name.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/support/host_fixture.h"

namespace e2e {

using Texts = std::vector<std::string>;

inline Credentials who(const std::string& account, uint32_t uid) {
    Credentials c;
    c.account = account;
    c.uid = uid;
    c.token = "tok-" + account;
    return c;
}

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
