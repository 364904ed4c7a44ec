// Test helpers: wait for a condition with a deadline, and run code on the
// network thread and wait for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/network_thread.h"
#include "base/task_queue.h"

namespace testing_support {

// Polls pred until it holds or the deadline passes; returns its last value.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A queue of the tests' own on the network thread.
inline mynet::TaskQueue& test_queue() {
    static mynet::TaskQueue* queue = new mynet::TaskQueue();
    return *queue;
}

// Runs fn on the network thread and returns its result once it has run.
template <typename Fn>
auto on_loop(Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    test_queue().post([promise, fn]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    // A loop that never runs the task is a failure, not a hang.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "on_loop: the network thread did not run the task within 30 s\n");
        std::abort();
    }
    return future.get();
}

}  // namespace testing_support
