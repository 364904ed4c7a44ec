// Runners of asynchronous jobs on the network thread: WorkManager repeats one
// work on demand with a time-out and a doubling back-off; SimpleWork is a
// one-shot step job with a number of tries, a time-out and one done callback.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace mynet {
class Timer;
}

namespace zuvro_sdk {

// Runs one asynchronous work at a time, again and again on demand. Made and
// used on the network thread only; it ticks every 100 ms while it lives.
class WorkManager {
public:
    // One run; held by shared pointer so a late result still names its run.
    struct Work {
        uint64_t start_time = 0;
        int32_t id = 0;
        bool done = false;
        int32_t ends = 0;
        int32_t successes = 0;
    };
    using WorkPtr = std::shared_ptr<Work>;
    // Starts the work (and must end in done for that run), or reacts to its time-out.
    using Callback = std::function<void(const WorkPtr& work, WorkManager* manager)>;

    enum class State : int32_t { idle = 0, working = 1, waiting = 3 };

    // The next start time that never comes due until the next update.
    static constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

    WorkManager(std::string name, int first_delay_ms, int backoff_initial_ms, int backoff_cap_ms,
                int work_timeout_ms, int ends_per_work, Callback work_callback,
                Callback timeout_callback);
    // Stops the tick, so no tick reaches a manager that is gone.
    ~WorkManager();
    WorkManager(const WorkManager&) = delete;
    WorkManager& operator=(const WorkManager&) = delete;

    // Silences the routine log lines.
    void set_quiet(bool quiet) { quiet_ = quiet; }

    // Asks for a new run.
    void update();
    // One result of a run; retry tells a failure to try again after the back-off.
    void done(const WorkPtr& work, bool ok, bool retry);

    const std::string& name() const { return name_; }
    State state() const { return state_; }
    int32_t update_count() const { return update_count_; }
    uint64_t next_start_time() const { return next_start_time_; }
    int32_t backoff_current() const { return backoff_current_; }
    const WorkPtr& current_work() const { return current_work_; }

private:
    void on_tick();
    void start_work();

    bool quiet_ = false;
    std::string name_;
    int32_t update_count_ = 0;
    Callback work_callback_;
    Callback timeout_callback_;
    int32_t work_timeout_;
    int32_t backoff_current_;
    int32_t backoff_initial_;
    int32_t backoff_cap_;
    int32_t ends_per_work_;
    State state_ = State::idle;
    std::shared_ptr<mynet::Timer> tick_timer_;
    uint64_t next_start_time_;
    WorkPtr current_work_;
};

// A one-shot step job: a body starts it, results come in through end_step_job,
// and the done callback gets the outcome exactly once. Network thread only;
// always owned by a shared pointer.
class SimpleWork : public std::enable_shared_from_this<SimpleWork> {
public:
    using Body = std::function<void(const std::shared_ptr<SimpleWork>& job)>;
    // The error is empty on success.
    using DoneCallback = std::function<void(const std::shared_ptr<SimpleWork>& job, const std::string& error)>;

    SimpleWork(int tries, int timeout_ms, Body body, DoneCallback done_callback);
    SimpleWork(const SimpleWork&) = delete;
    SimpleWork& operator=(const SimpleWork&) = delete;

    // Arms the time-out and runs the body.
    void start();
    // One result: an empty error is a success; final ends the job whatever the tries.
    void end_step_job(const std::string& error, bool final);
    bool is_done() const { return done_; }

private:
    void stop_timeout();

    Body body_;
    DoneCallback done_callback_;
    int32_t timeout_;
    int32_t tries_;
    int32_t ends_ = 0;
    int32_t successes_ = 0;
    bool done_ = false;
    std::shared_ptr<mynet::Timer> timeout_timer_;
};

}  // namespace zuvro_sdk
