// The stand-in's own libuv loop on its own thread. Other threads reach it only
// through post(); one-shot timers and handle ownership live here too, so that
// stop() can close every handle and join the thread.
#pragma once

#include <uv.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <mutex>
#include <thread>

namespace standin {

// Milliseconds of a monotonic clock, for the stand-in's records.
uint64_t steady_ms();

class EventLoop {
public:
    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts the thread. on_stop runs on the loop when stop() is asked, to close
    // the handles of the components; the loop then ends once all are closed.
    bool start(std::function<void()> on_stop);
    // Asks the loop to close everything and joins its thread. Any thread but
    // the loop's own. False when the loop still held handles at its end.
    bool stop();

    // Runs fn on the loop thread; false (fn dropped) once stopping has begun.
    bool post(std::function<void()> fn);
    // Runs fn on the loop and waits until it has run; false (fn not run) when
    // the loop is gone or stopping.
    bool run_sync(const std::function<void()>& fn);

    // Loop thread only: runs fn after ms milliseconds (0: at the next turn).
    // Timers still pending at stop are closed without running.
    void run_after(uint64_t ms, std::function<void()> fn);

    uv_loop_t* uv() { return &loop_; }
    bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

private:
    struct Timer;
    static void on_async(uv_async_t* handle);
    static void on_timer(uv_timer_t* handle);
    void drain();
    void shutdown();

    uv_loop_t loop_{};
    uv_async_t async_{};
    std::thread thread_;
    std::thread::id thread_id_;
    std::function<void()> on_stop_;

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = false;  // guarded by mutex_; async_ may be signalled
    bool stop_asked_ = false;  // guarded by mutex_

    // Loop thread only.
    std::set<Timer*> timers_;
    bool closing_ = false;
};

}  // namespace standin
