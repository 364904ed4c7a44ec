#include "base/network_thread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/wakeup.h"
#include "mynetlib/timer.h"

namespace {

std::mutex g_start_lock;
bool g_started = false;
std::atomic<bool> g_loop_ran{false};
std::atomic<std::thread::id> g_loop_thread_id{};

constexpr int kKeepAliveMs = 10000;

}  // namespace

void start_network_thread() {
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_started) return;
    g_started = true;
    mynet::default_loop();
    // Made before the loop runs, the only time another thread may touch the loop.
    base::init_global_wakeup();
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

}  // namespace mynet
