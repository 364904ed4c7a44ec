#include "sdk2/zuvrosdk/work.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "mynetlib/timer.h"

namespace zuvro_sdk {

WorkManager::WorkManager(std::string name, int first_delay_ms, int backoff_initial_ms, int backoff_cap_ms,
                         int work_timeout_ms, int ends_per_work, Callback work_callback,
                         Callback timeout_callback)
    : name_(std::move(name)),
      work_callback_(std::move(work_callback)),
      timeout_callback_(std::move(timeout_callback)),
      work_timeout_(work_timeout_ms),
      backoff_current_(backoff_initial_ms),
      backoff_initial_(backoff_initial_ms),
      backoff_cap_(backoff_cap_ms),
      ends_per_work_(ends_per_work),
      tick_timer_(std::make_shared<mynet::Timer>()),
      next_start_time_(now_ms() + static_cast<uint64_t>(static_cast<int64_t>(first_delay_ms))) {
    tick_timer_->start_on_step(100, -1, [this](mynet::Timer*) { on_tick(); });
}

WorkManager::~WorkManager() { tick_timer_->stop(); }

void WorkManager::on_tick() {
    const uint64_t now = now_ms();
    switch (state_) {
    case State::idle:
    case State::waiting:
        if (now >= next_start_time_) {
            if (!quiet_) {
                log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s start work : %lld %lld ", now_ms(), name_.c_str(),
                          static_cast<long long>(now), static_cast<long long>(next_start_time_));
            }
            start_work();
        }
        break;
    case State::working: {
        // A copy: the callbacks below may start a new run and replace the current one.
        const WorkPtr work = current_work_;
        if (work && !work->done && now - work->start_time >= static_cast<uint64_t>(static_cast<int64_t>(work_timeout_))) {
            if (!quiet_) log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s timeout ", now_ms(), name_.c_str());
            done(work, false, true);
            if (timeout_callback_) timeout_callback_(work, this);
        }
        break;
    }
    }
}

void WorkManager::start_work() {
    if (current_work_ && !current_work_->done) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s new work when working  ", now_ms(), name_.c_str());
        // A copy: done must not see the pointer it works on change under it.
        const WorkPtr open = current_work_;
        done(open, false, false);
    }
    auto work = std::make_shared<Work>();
    work->start_time = now_ms();
    work->id = update_count_;
    current_work_ = work;
    next_start_time_ = never;
    state_ = State::working;
    if (work_callback_) work_callback_(work, this);
}

void WorkManager::done(const WorkPtr& work, bool ok, bool retry) {
    if (!work) return;
    if (!quiet_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s done %u %u", now_ms(), name_.c_str(),
                  static_cast<unsigned>(work->id), static_cast<unsigned>(update_count_));
    }
    if (work->done) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s already done", now_ms(), name_.c_str());
        return;
    }
    ++work->ends;
    if (ok) ++work->successes;
    if (work->ends != ends_per_work_ && !ok) return;

    work->done = true;
    const bool success = work->successes > 0;
    if (work->id < update_count_) {
        // An update came while the run was open: start again at the next tick.
        state_ = State::idle;
        next_start_time_ = 0;
        return;
    }
    if (success) {
        state_ = State::idle;
        backoff_current_ = backoff_initial_;
        next_start_time_ = never;
    } else if (retry) {
        state_ = State::waiting;
        next_start_time_ = now_ms() + static_cast<uint64_t>(static_cast<int64_t>(backoff_current_));
        const int64_t doubled = static_cast<int64_t>(backoff_current_) * 2;
        backoff_current_ = static_cast<int32_t>(std::min<int64_t>(doubled, backoff_cap_));
    } else {
        state_ = State::idle;
        next_start_time_ = never;
    }
}

void WorkManager::update() {
    ++update_count_;
    next_start_time_ = 0;
    if (!quiet_) {
        log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s update %u ", now_ms(), name_.c_str(),
                  static_cast<unsigned>(update_count_));
    }
}

SimpleWork::SimpleWork(int tries, int timeout_ms, Body body, DoneCallback done_callback)
    : body_(std::move(body)), done_callback_(std::move(done_callback)), timeout_(timeout_ms), tries_(tries) {}

void SimpleWork::start() {
    if (timeout_timer_ || done_) return;
    auto self = shared_from_this();
    timeout_timer_ = std::make_shared<mynet::Timer>();
    timeout_timer_->start(timeout_, 1, [self](mynet::Timer* timer) {
        self->end_step_job("time out", true);
        timer->stop();
    });
    // A copy: the body may end the job at once, which releases the member.
    const Body body = body_;
    if (body) body(self);
}

void SimpleWork::end_step_job(const std::string& error, bool final) {
    if (done_) return;
    ++ends_;
    if (error.empty()) ++successes_;
    if (ends_ != tries_ && !error.empty() && !final) return;

    done_ = true;
    const std::string outcome = successes_ > 0 ? std::string() : error;
    // Hold the job through the callback, and take the callback out first so
    // that what it captured is released once it has run.
    auto self = shared_from_this();
    DoneCallback callback = std::move(done_callback_);
    done_callback_ = nullptr;
    stop_timeout();
    if (callback) callback(self, outcome);
    body_ = nullptr;
}

void SimpleWork::stop_timeout() {
    // The time-out's function holds the job; stopping and dropping the timer
    // breaks that cycle as soon as the job has ended.
    if (!timeout_timer_) return;
    timeout_timer_->stop();
    timeout_timer_.reset();
}

}  // namespace zuvro_sdk
