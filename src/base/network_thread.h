// The one network thread of the process, which runs the libuv default loop.
#pragma once

#include <uv.h>

#include <condition_variable>
#include <functional>
#include <mutex>

// The one-time global start: initialises the default loop and starts the network
// thread. Any thread, any number of times; returns once both exist.
void start_network_thread();

// The network thread's body (first = true), or a host thread parked for good by
// run_loop (first = false). Never returns.
[[noreturn]] void loop_thread_main(bool first);

namespace mynet {

// The libuv default loop; the first call initialises it.
uv_loop_t* default_loop();

// Runs the default loop on the calling thread, with its keep-alive timer. Only
// the first call does anything; it does not return while the process lives.
void run_default_loop();

// True on the network thread.
bool on_network_thread();

// True once the network thread runs no task any more: it has parked at exit,
// or exit was called from inside one of its events. Never cleared.
bool network_thread_stopped();

// Waits on cv, with m locked, until done() holds or the network thread has
// stopped at exit (then no task can run any more, and done() may never hold).
// Takes m itself; the caller must not hold it. Returns done().
bool wait_for_network_task(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done);

}  // namespace mynet
