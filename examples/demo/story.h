// The story the demo tells: two hosts on one stand-in service, alice on the
// library's own interface and bob through the binding, meet in a channel and
// use every kind of operation, step by step.
#pragma once

#include <zuvro_sdk/zuvro_sdk.h>
#include <zuvro_sdk/zuvro_sdk_win.h>

#include <string>
#include <vector>

#include "standin/service.h"
#include "transcript.h"

namespace demo {

constexpr const char* kAliceToken = "alice-secret-token";
constexpr const char* kBobToken = "bob-secret-token";

struct Cast {
    Transcript& transcript;
    standin::Service& service;
    std::string address;            // the stand-in's
    zuvro_sdk::IZuvroAPI* alice;    // the process-wide instance
    zuvro_sdk_win::IZuvroAPI* bob;  // an instance made by the binding
    std::string alice_uid;          // as the log-ins gave them
    std::string bob_uid;
};

// One step: its heading, and what it does and waits for; false (with the
// transcript's failure() saying why) when an expected event did not come.
struct Step {
    const char* title;
    bool (*run)(Cast& cast);
};

const std::vector<Step>& story();

// "status 2 (online), online yes"
std::string state_of(int status, bool online);

}  // namespace demo
