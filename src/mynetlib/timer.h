// Timers on the default loop of the network thread.
#pragma once

#include <uv.h>

#include <functional>
#include <memory>

namespace mynet {

class Timer;

// The libuv handle of a timer, made only when the timer first starts on one of
// its own; freed by its close completion.
struct TimerHandle {
    uv_timer_t handle;
    Timer* timer;
};

// A repeating or counted timer. Always owned by a shared pointer; once started,
// its handle keeps it alive, so the owner may drop its reference at any time.
// Network thread only.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using TickFn = std::function<void(Timer*)>;

    Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Ticks every interval ms; count > 0 limits the ticks, count <= 0 does not.
    // Starting a running timer replaces interval, count and function; starting a
    // stopped one does nothing (make a new timer instead).
    void start(int interval_ms, int count, TickFn fn);
    // The same, ticking on the process's shared 100 ms step instead of a libuv
    // timer of its own: every such timer of the process rides on one wake-up
    // per step, so wake-ups do not grow with the number of timers. The
    // interval is rounded up to whole steps; the first tick comes no sooner
    // than the interval after the start and less than one step after it.
    void start_on_step(int interval_ms, int count, TickFn fn);
    // Stops for good and closes the handle; a second call does nothing.
    void stop();

    bool stopped() const { return stopped_; }
    int remaining() const { return count_; }

    // The shared step's length.
    static constexpr int kStepMs = 100;

private:
    friend struct SharedStep;
    static void on_timer(uv_timer_t* handle);
    static void on_close(uv_handle_t* handle);
    // One tick: the count, then the function, the timer held meanwhile.
    void tick();

    // Makes the handle on first use.
    TimerHandle* handle();

    TimerHandle* handle_ = nullptr;
    // Keeps a started timer alive until it is stopped and its handle, if any,
    // has closed.
    std::shared_ptr<Timer> self_;
    int interval_ = 0;
    int count_ = 0;
    TickFn on_tick_;
    bool stopped_ = false;
    // On the shared step: steps per tick and steps still to go to the next one.
    bool on_step_ = false;
    int steps_per_tick_ = 0;
    int steps_left_ = 0;
};

// Calls fn once, ms from now, always later from the loop (never before
// run_after returns). It cannot be cancelled.
void run_after(int ms, std::function<void()> fn);

}  // namespace mynet
