// Test helpers: wait for a condition with a deadline, and run code on the
// network thread and wait for it.
#pragma once

#include <chrono>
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
    return future.get();
}

}  // namespace testing_support
