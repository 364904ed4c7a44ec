// For host programs: whether another thread of the process is blocked (asleep
// in the kernel), so that a host can act while that thread waits inside a
// call of the library rather than guess with a sleep.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace host_support {

inline long this_thread_tid() { return static_cast<long>(::syscall(SYS_gettid)); }

// The state letter of a thread of this process ('S' asleep, 'R' running, ...).
inline char thread_state(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t end = stat.rfind(')');  // the name may hold spaces and parentheses
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Waits until the thread is asleep; false when it is not within the deadline.
inline bool wait_until_asleep(long tid, std::chrono::milliseconds deadline = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (thread_state(tid) != 'S') {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace host_support
