// Test helpers: record every log line (all levels, also those the ring does not
// keep) instead of printing it, and read what was recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace testing_support {

struct CapturedLog {
    std::mutex lock;
    std::vector<std::string> lines;
};

// Never destroyed: the network thread may still log while the process ends.
inline CapturedLog& captured_log() {
    static CapturedLog* log = new CapturedLog();
    return *log;
}

// The hook itself: records the line and takes it, so nothing reaches the console.
inline bool capture_line(const std::string& text) {
    CapturedLog& log = captured_log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.lines.push_back(text);
    return true;
}

inline void clear_logged() {
    CapturedLog& log = captured_log();
    std::lock_guard<std::mutex> guard(log.lock);
    log.lines.clear();
}

// From now on every line is recorded, starting from none.
inline void capture_logs() {
    clear_logged();
    base::log_set_callback_hook(&capture_line);
}

// Lines go back to the console.
inline void stop_capturing_logs() { base::log_set_callback_hook(nullptr); }

inline std::vector<std::string> logged_lines() {
    CapturedLog& log = captured_log();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.lines;
}

// The recorded lines that contain part.
inline std::vector<std::string> lines_with(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : logged_lines())
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

inline int count_logged(const std::string& part) { return static_cast<int>(lines_with(part).size()); }

}  // namespace testing_support
