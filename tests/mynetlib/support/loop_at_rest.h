// Test support: a test leaves the loop as it found it. Resolutions and
// connection attempts keep their time-out timer (and what it holds) until the
// time-out has run, answered or not; a fixture waits for them at its end, so
// that no later test meets them (one that counts the loop's handles would).
#pragma once

#include <uv.h>

#include <chrono>

#include "base/network_thread.h"
#include "common/wait.h"

namespace net_test {

// Active handles of the loop; a running libuv timer counts as one.
inline unsigned active_loop_handles() {
    return testing_support::on_loop([] { return mynet::default_loop()->active_handles; });
}

// Taken at the start of a test; back_to_rest() waits until the loop holds no
// more active handles than then.
class LoopAtRest {
public:
    LoopAtRest() : before_(active_loop_handles()) {}
    bool back_to_rest(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) const {
        return testing_support::wait_until([this] { return active_loop_handles() <= before_; }, deadline);
    }
    unsigned before() const { return before_; }

private:
    unsigned before_;
};

}  // namespace net_test
