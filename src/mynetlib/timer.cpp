#include "mynetlib/timer.h"

#include "base/network_thread.h"

namespace mynet {

Timer::Timer() : handle_(new TimerHandle{}) {
    uv_timer_init(default_loop(), &handle_->handle);
    handle_->handle.data = handle_;
}

void Timer::start(int interval_ms, int count, TickFn fn) {
    // A stopped timer's handle is closed (or already freed): it never runs again.
    if (stopped_) return;
    handle_->self = shared_from_this();
    interval_ = interval_ms;
    count_ = count;
    on_tick_ = std::move(fn);
    const auto period = static_cast<uint64_t>(static_cast<int64_t>(interval_ms));
    uv_timer_start(&handle_->handle, &Timer::on_timer, period, period);
}

void Timer::stop() {
    if (stopped_) return;
    stopped_ = true;
    uv_timer_stop(&handle_->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->handle), &Timer::on_close);
}

void Timer::on_timer(uv_timer_t* handle) {
    // Hold the timer for the tick: the function may stop it and its owner may let go.
    std::shared_ptr<Timer> timer = static_cast<TimerHandle*>(handle->data)->self;
    if (timer->count_ > 0 && --timer->count_ == 0) uv_timer_stop(handle);
    // A copy, so that a tick may restart the timer with a new function.
    const TickFn fn = timer->on_tick_;
    fn(timer.get());
}

void Timer::on_close(uv_handle_t* handle) {
    // Releases the handle's reference; the timer goes with it unless owned elsewhere.
    delete static_cast<TimerHandle*>(handle->data);
}

void run_after(int ms, std::function<void()> fn) {
    auto timer = std::make_shared<Timer>();
    timer->start(ms, 1, [fn = std::move(fn)](Timer* t) {
        fn();
        t->stop();
    });
}

}  // namespace mynet
