// Counts the threads inside calls on an object that another thread may swap
// out, so that the swap can wait until no thread is left in the old object:
// its owner may free it as soon as the swap returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace base {

class InsideCalls {
public:
    InsideCalls() = default;
    InsideCalls(const InsideCalls&) = delete;
    InsideCalls& operator=(const InsideCalls&) = delete;

    // Reads the target with read() under the count's lock and counts the
    // calling thread inside it (a null target is not counted). Reading under
    // the lock orders it with a swap that waits next: either the read sees the
    // new target, or the wait sees this call.
    template <typename Read>
    auto enter(Read read) -> decltype(read()) {
        std::lock_guard<std::mutex> guard(lock_);
        auto target = read();
        if (target != nullptr) add(target);
        return target;
    }
    // Ends the calling thread's innermost call counted by enter.
    void leave(const void* target);
    // Returns once no thread but the caller is inside a call on target. The
    // caller's own calls (a swap made from inside such a call) are not waited for.
    void wait_until_left(const void* target);

private:
    void add(const void* target);  // lock_ held

    std::mutex lock_;
    std::condition_variable left_;
    std::unordered_map<const void*, int> active_;  // guarded by lock_
    int waiting_ = 0;                              // guarded by lock_
};

}  // namespace base
