/*
 * Runs a libuv loop on a thread of its own and lets other threads hand it work. A posted function
 * enters a queue under mutex_ and the async handle wakes the loop, where drain() runs the queue in
 * order. stop() merely raises a flag that drain() heeds once the queue is empty, so accepted work
 * still runs before shutdown() closes the handles. The loop returns when its last handle is
 * closed, which lets stop() join the thread.
 */
#include "standin/event_loop.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <memory>

namespace standin {

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// handle.data points back at the Timer, so the close callback can delete the whole object once
// libuv has let go of the handle.
struct EventLoop::Timer {
    uv_timer_t handle{};
    EventLoop* owner = nullptr;
    std::function<void()> fn;
};

EventLoop::~EventLoop() { stop(); }

bool EventLoop::start(std::function<void()> on_stop) {
    if (thread_.joinable()) return false;
    if (uv_loop_init(&loop_) != 0) return false;
    if (uv_async_init(&loop_, &async_, &EventLoop::on_async) != 0) {
        uv_loop_close(&loop_);
        return false;
    }
    async_.data = this;
    on_stop_ = std::move(on_stop);
    // Cleared again so that a stopped loop can be started anew.
    closing_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = true;
        stop_asked_ = false;
    }
    // start() returns after the new thread has written thread_id_, so on_loop_thread() has its
    // value by then.
    std::promise<void> started;
    auto started_future = started.get_future();
    thread_ = std::thread([this, &started] {
        // A write to a line the peer has reset must fail with EPIPE, not end
        // the process: the signal is kept from this thread only.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        thread_id_ = std::this_thread::get_id();
        started.set_value();
        uv_run(&loop_, UV_RUN_DEFAULT);
    });
    started_future.wait();
    return true;
}

bool EventLoop::stop() {
    if (!thread_.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // While accepting_ holds, async_ is still open: drain() clears the flag under this mutex
        // before shutdown() closes the handle.
        if (accepting_) {
            stop_asked_ = true;
            uv_async_send(&async_);
        }
    }
    thread_.join();
    // Every handle is closed by now; a straggler would be a fault of ours.
    const bool clean = uv_loop_close(&loop_) == 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    return clean;
}

bool EventLoop::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return false;
    queue_.push_back(std::move(fn));
    // libuv may merge several signals into one callback, which is why drain() empties the whole
    // queue each time.
    uv_async_send(&async_);
    return true;
}

bool EventLoop::run_sync(const std::function<void()>& fn) {
    // Waiting here on the loop thread would block the very thread that has to run fn.
    if (on_loop_thread()) {
        fn();
        return true;
    }
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([fn, done] {
            fn();
            done->set_value();
        })) {
        return false;
    }
    // Whatever was posted runs before the loop ends, and the loop never waits
    // for other threads, so this wait ends.
    future.wait();
    return true;
}

void EventLoop::run_after(uint64_t ms, std::function<void()> fn) {
    if (closing_) return;
    auto timer = std::make_unique<Timer>();
    timer->owner = this;
    timer->fn = std::move(fn);
    timer->handle.data = timer.get();
    uv_timer_init(&loop_, &timer->handle);
    uv_timer_start(&timer->handle, &EventLoop::on_timer, ms, 0);
    // From here the set owns the timer, until it fires or shutdown() closes it.
    timers_.insert(timer.release());
}

void EventLoop::on_timer(uv_timer_t* handle) {
    auto* timer = static_cast<Timer*>(handle->data);
    EventLoop* self = timer->owner;
    std::function<void()> fn = std::move(timer->fn);
    // Taken out of the set before fn runs, so a later shutdown() does not close this handle a
    // second time.
    self->timers_.erase(timer);
    uv_close(reinterpret_cast<uv_handle_t*>(handle),
             [](uv_handle_t* h) { delete static_cast<Timer*>(h->data); });
    if (fn) fn();
}

void EventLoop::on_async(uv_async_t* handle) {
    static_cast<EventLoop*>(handle->data)->drain();
}

// The lock is dropped while fn runs, so fn may post. If A is queued, stop is asked and A posts B,
// the passes run A, then B, then find the queue empty and shut down.
void EventLoop::drain() {
    for (;;) {
        std::function<void()> fn;
        bool stop_now = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) {
                fn = std::move(queue_.front());
                queue_.pop_front();
            } else if (stop_asked_) {
                stop_now = true;
                accepting_ = false;
            } else {
                return;
            }
        }
        if (stop_now) {
            shutdown();
            return;
        }
        fn();
    }
}

void EventLoop::shutdown() {
    if (closing_) return;
    // Set before on_stop_ runs: a timer that the callback asks for is then dropped by run_after().
    closing_ = true;
    if (on_stop_) on_stop_();
    for (Timer* timer : timers_) {
        uv_close(reinterpret_cast<uv_handle_t*>(&timer->handle),
                 [](uv_handle_t* h) { delete static_cast<Timer*>(h->data); });
    }
    timers_.clear();
    uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr);
}

}  // namespace standin
