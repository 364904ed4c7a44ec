#include "base/network_thread.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/wakeup.h"
#include "mynetlib/timer.h"

namespace {

std::mutex g_start_lock;
bool g_started = false;
std::atomic<bool> g_loop_ran{false};
std::atomic<std::thread::id> g_loop_thread_id{};

constexpr int kKeepAliveMs = 10000;
// How long an exiting thread waits for the network thread to park.
constexpr int kParkWaitMs = 1000;

// Parking the network thread at exit. libuv's own exit-time clean-up tears down
// its thread pool while this thread still runs; a name resolution started after
// that aborts the process. So the first exit handler stops the loop for good:
// the park handle's callback never returns.
struct Park {
    uv_async_t handle;
    std::mutex lock;
    std::condition_variable parked_cv;
    bool parked = false;  // guarded by lock
};

// Never destroyed: the exit handler and the parked thread use it while the
// process winds down.
Park& park() {
    static auto* p = new Park();
    return *p;
}

// The threads waiting for a task of the network thread. Once the thread has
// stopped at exit their tasks never run, so they are woken to give up.
struct StopWaiters {
    std::mutex lock;  // taken before a waiter's own mutex, never after
    std::vector<std::pair<std::mutex*, std::condition_variable*>> waiting;  // guarded by lock
};

// Never destroyed: static objects of the host wait here while the process exits.
StopWaiters& stop_waiters() {
    static auto* w = new StopWaiters();
    return *w;
}

std::atomic<bool> g_stopped{false};

// Network thread only, after its last task.
void mark_stopped() {
    g_stopped.store(true);
    StopWaiters& w = stop_waiters();
    std::lock_guard<std::mutex> guard(w.lock);
    for (auto& [m, cv] : w.waiting) {
        // Under the waiter's mutex, so that a waiter between its test and its
        // wait cannot miss it.
        std::lock_guard<std::mutex> waiter(*m);
        cv->notify_all();
    }
}

void on_park(uv_async_t*) {
    mark_stopped();
    Park& p = park();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.parked = true;
    }
    p.parked_cv.notify_all();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void park_network_thread() {
    // Exit called from inside an event: the loop is not running meanwhile, and
    // never runs again.
    if (mynet::on_network_thread()) {
        mark_stopped();
        return;
    }
    Park& p = park();
    uv_async_send(&p.handle);
    // Bounded: an event that never returns must not keep the process alive.
    std::unique_lock<std::mutex> guard(p.lock);
    p.parked_cv.wait_for(guard, std::chrono::milliseconds(kParkWaitMs), [&p] { return p.parked; });
}

}  // namespace

void start_network_thread() {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_started) return;
    g_started = true;
    mynet::default_loop();
    // Made before the loop runs, the only time another thread may touch the loop.
    base::init_global_wakeup();
    uv_async_init(mynet::default_loop(), &park().handle, &on_park);
    // Runs before libuv's own clean-up, which comes with the libraries' destructors.
    std::atexit(&park_network_thread);
    // Never joined: the loop runs until the process ends.
    std::thread(loop_thread_main, true).detach();
}

void loop_thread_main(bool first) {
    {
        std::lock_guard<std::mutex> guard(g_start_lock);
        if (first) g_started = true;
    }
    if (first) {
        // A write to a line the server has reset must give EPIPE, not end the
        // host process: SIGPIPE from a write goes to the writing thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        mynet::run_default_loop();
    }
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

namespace mynet {

uv_loop_t* default_loop() { return uv_default_loop(); }

void run_default_loop() {
    if (g_loop_ran.exchange(true)) return;
    uv_loop_t* loop = default_loop();
    g_loop_thread_id.store(std::this_thread::get_id());
    auto keep_alive = std::make_shared<Timer>();
    keep_alive->start(kKeepAliveMs, -1, [](Timer*) {});
    uv_run(loop, UV_RUN_DEFAULT);
}

bool on_network_thread() { return g_loop_thread_id.load() == std::this_thread::get_id(); }

bool network_thread_stopped() { return g_stopped.load(); }

bool wait_for_network_task(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done) {
    StopWaiters& w = stop_waiters();
    const std::pair<std::mutex*, std::condition_variable*> me(&m, &cv);
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.waiting.push_back(me);
    }
    bool result = false;
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done() || network_thread_stopped(); });
        result = done();
    }
    std::lock_guard<std::mutex> guard(w.lock);
    w.waiting.erase(std::find(w.waiting.begin(), w.waiting.end(), me));
    return result;
}

}  // namespace mynet
