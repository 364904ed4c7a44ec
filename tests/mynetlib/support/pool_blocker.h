// Test support: holds every thread of libuv's pool busy, so that name
// resolutions wait until it is released.
#pragma once

#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/network_thread.h"
#include "common/wait.h"

namespace net_test {

// Occupies every thread of libuv's pool, so a resolution waits until released.
class PoolBlocker {
public:
    explicit PoolBlocker(int threads) : threads_(threads) {
        testing_support::on_loop([this] {
            for (int i = 0; i < threads_; ++i) {
                // Each item is freed by after() on the loop, once its pool thread has left
                // block().
                auto* work = new Work{uv_work_t{}, this};
                work->req.data = work;
                uv_queue_work(mynet::default_loop(), &work->req, &PoolBlocker::block, &PoolBlocker::after);
            }
        });
    }
    // Waits for the after() calls because they still use this object. They run on the loop, so
    // destroying it on the network thread would hold up the very calls it waits for.
    ~PoolBlocker() { release(); testing_support::wait_until([this] { return finished_.load() == threads_; }); }

    // No item returns before release(), so the count reaches threads_ only when that many pool
    // threads are held at once.
    bool all_blocked() { return testing_support::wait_until([this] { return started_.load() == threads_; }); }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        cv_.notify_all();
    }

    // Follows libuv's own sizing: unset gives 4, "0" or text without a number gives 1, and 2000 is
    // cut to 1024.
    static int pool_size() {
        const char* value = std::getenv("UV_THREADPOOL_SIZE");
        int n = value != nullptr ? std::atoi(value) : 4;
        if (n < 1) n = 1;
        if (n > 1024) n = 1024;
        return n;
    }

private:
    struct Work {
        uv_work_t req;
        PoolBlocker* owner;
    };

    static void block(uv_work_t* req) {
        PoolBlocker* self = static_cast<Work*>(req->data)->owner;
        self->started_.fetch_add(1);
        std::unique_lock<std::mutex> guard(self->lock_);
        // The flag is tested first, so an item that starts after release() does not sleep.
        self->cv_.wait(guard, [self] { return self->released_; });
    }
    static void after(uv_work_t* req, int) {
        auto* work = static_cast<Work*>(req->data);
        work->owner->finished_.fetch_add(1);
        delete work;
    }

    const int threads_;
    std::atomic<int> started_{0};
    std::atomic<int> finished_{0};
    std::mutex lock_;
    std::condition_variable cv_;
    bool released_ = false;
};

}  // namespace net_test
