// Host programs run as processes of their own, for what only a whole process
// shows: its first export call, and how it exits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

// Starts the program with the given arguments, its output thrown away, in an
// environment where ThreadSanitizer does not sleep at every exit that finds
// other threads running. The pid, or -1.
pid_t spawn_host(const std::string& program, const std::vector<std::string>& args);

// A wait status as text: "exit N", "signal N".
std::string describe_status(int status);

// Runs the program to its end: its describe_status, or "hung" when it had not
// ended by the deadline (it is killed then).
std::string run_host(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds deadline);

}  // namespace e2e
