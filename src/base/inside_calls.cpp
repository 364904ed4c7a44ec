/*
 * Keeps a shared count per target plus a per-thread list of entered calls, from which a waiter
 * discounts its own.
 */
#include "base/inside_calls.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace base {

namespace {

// The calls this thread is inside, innermost last, with the count each belongs to.
thread_local std::vector<std::pair<const InsideCalls*, const void*>> t_inside;

}  // namespace

void InsideCalls::add(const void* target) {
    ++active_[target];
    t_inside.emplace_back(this, target);
}

void InsideCalls::leave(const void* target) {
    // Pops without checking target, so nested calls must leave in reverse order of entry.
    t_inside.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    auto it = active_.find(target);
    if (--it->second == 0) active_.erase(it);
    if (waiting_ > 0) left_.notify_all();
}

void InsideCalls::wait_until_left(const void* target) {
    const std::pair<const InsideCalls*, const void*> mine(this, target);
    const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), mine));
    std::unique_lock<std::mutex> guard(lock_);
    ++waiting_;
    left_.wait(guard, [&] {
        auto it = active_.find(target);
        // With own = 1 and a count of 3, two calls of other threads must leave first.
        return it == active_.end() || it->second <= own;
    });
    --waiting_;
}

}  // namespace base
