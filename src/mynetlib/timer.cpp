#include "mynetlib/timer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/network_thread.h"

namespace mynet {

// One libuv timer of 100 ms for every timer started on the step, in the order
// they joined. It runs only while some timer rides on it.
struct SharedStep {
    uv_timer_t handle;
    bool initialised = false;
    bool running = false;
    // Null where a timer has left during a pass; swept after the pass.
    std::vector<Timer*> members;
    bool in_pass = false;

    static SharedStep& get() {
        // Never destroyed: the network thread outlives static destruction.
        static SharedStep* s = new SharedStep();
        return *s;
    }

    // Joins t; the result is the number of steps to its first tick, so that it
    // comes no sooner than the interval after the start (and less than one step
    // later than it).
    int join(Timer* t, int steps_per_tick) {
        if (std::find(members.begin(), members.end(), t) == members.end()) members.push_back(t);
        if (!initialised) {
            uv_timer_init(default_loop(), &handle);
            initialised = true;
        }
        if (!running) {
            running = true;
            uv_timer_start(&handle, &SharedStep::on_step, Timer::kStepMs, Timer::kStepMs);
            return steps_per_tick;
        }
        // The next step is due sooner than a whole step from now: one more.
        return uv_timer_get_due_in(&handle) < static_cast<uint64_t>(Timer::kStepMs) ? steps_per_tick + 1
                                                                                    : steps_per_tick;
    }

    void leave(Timer* t) {
        auto it = std::find(members.begin(), members.end(), t);
        if (it != members.end()) *it = nullptr;
        if (!in_pass) sweep();
    }

    void sweep() {
        members.erase(std::remove(members.begin(), members.end(), nullptr), members.end());
        if (members.empty() && running) {
            running = false;
            uv_timer_stop(&handle);
        }
    }

    // Stopped timers without a handle of their own, let go on the next loop
    // turn through one zero-delay timer.
    uv_timer_t release_handle;
    bool release_initialised = false;
    std::vector<std::shared_ptr<Timer>> to_release;

    void release_later(std::shared_ptr<Timer> t) {
        if (!release_initialised) {
            uv_timer_init(default_loop(), &release_handle);
            release_initialised = true;
        }
        if (to_release.empty()) uv_timer_start(&release_handle, &SharedStep::on_release, 0, 0);
        to_release.push_back(std::move(t));
    }

    static void on_release(uv_timer_t*) {
        // Releasing may stop more timers: they wait for the next turn.
        std::vector<std::shared_ptr<Timer>> now;
        now.swap(get().to_release);
        now.clear();
    }

    static void on_step(uv_timer_t*) {
        SharedStep& s = get();
        // Ticks may stop or start timers: leaving only marks a slot, and
        // timers that join during this pass wait for the next step.
        s.in_pass = true;
        const size_t n = s.members.size();
        for (size_t i = 0; i < n; ++i) {
            Timer* t = s.members[i];
            if (t == nullptr || --t->steps_left_ > 0) continue;
            t->steps_left_ = t->steps_per_tick_;
            t->tick();
        }
        s.in_pass = false;
        s.sweep();
    }
};

Timer::Timer() = default;

TimerHandle* Timer::handle() {
    // Timers on the shared step never need one: most of them never make it.
    if (handle_ == nullptr) {
        handle_ = new TimerHandle{};
        handle_->timer = this;
        uv_timer_init(default_loop(), &handle_->handle);
        handle_->handle.data = handle_;
    }
    return handle_;
}

void Timer::start(int interval_ms, int count, TickFn fn) {
    // A stopped timer's handle is closed (or already freed): it never runs again.
    if (stopped_) return;
    if (on_step_) {
        on_step_ = false;
        SharedStep::get().leave(this);
    }
    self_ = shared_from_this();
    interval_ = interval_ms;
    count_ = count;
    on_tick_ = std::move(fn);
    const auto period = static_cast<uint64_t>(static_cast<int64_t>(interval_ms));
    uv_timer_start(&handle()->handle, &Timer::on_timer, period, period);
}

void Timer::start_on_step(int interval_ms, int count, TickFn fn) {
    if (stopped_) return;
    self_ = shared_from_this();
    interval_ = interval_ms;
    count_ = count;
    on_tick_ = std::move(fn);
    steps_per_tick_ = std::max(1, (interval_ms + kStepMs - 1) / kStepMs);
    if (handle_ != nullptr) uv_timer_stop(&handle_->handle);
    on_step_ = true;
    steps_left_ = SharedStep::get().join(this, steps_per_tick_);
}

void Timer::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (on_step_) {
        on_step_ = false;
        SharedStep::get().leave(this);
    }
    if (handle_ != nullptr) {
        uv_timer_stop(&handle_->handle);
        uv_close(reinterpret_cast<uv_handle_t*>(&handle_->handle), &Timer::on_close);
        return;
    }
    // No handle to wait for. Let go from the loop, as a close completion
    // would, so that the timer outlives this call whoever holds it.
    if (self_) SharedStep::get().release_later(std::move(self_));
}

void Timer::on_timer(uv_timer_t* handle) {
    static_cast<TimerHandle*>(handle->data)->timer->tick();
}

void Timer::tick() {
    // Hold the timer for the tick: the function may stop it and its owner may let go.
    std::shared_ptr<Timer> timer = self_;
    if (count_ > 0 && --count_ == 0) {
        if (on_step_) {
            // Exhausted: off the step (the pass has already let it go), still alive.
            on_step_ = false;
            SharedStep::get().leave(this);
        } else {
            uv_timer_stop(&handle_->handle);
        }
    }
    // A copy, so that a tick may restart the timer with a new function.
    const TickFn fn = on_tick_;
    fn(this);
}

void Timer::on_close(uv_handle_t* handle) {
    // Releases the started timer's reference; the timer goes with it unless owned elsewhere.
    std::unique_ptr<TimerHandle> h(static_cast<TimerHandle*>(handle->data));
    Timer* t = h->timer;
    t->handle_ = nullptr;
    const std::shared_ptr<Timer> keep = std::move(t->self_);
}

void run_after(int ms, std::function<void()> fn) {
    auto timer = std::make_shared<Timer>();
    timer->start(ms, 1, [fn = std::move(fn)](Timer* t) {
        fn();
        t->stop();
    });
}

}  // namespace mynet
