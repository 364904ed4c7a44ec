/*
 * Collects the lines passed to the log hook in one process-wide list that tests search or copy,
 * with a mutex so that logging and reading may happen on different threads.
 */
#include "mynetlib/support/net_log.h"

#include <mutex>

#include "base/log.h"

namespace net_test {
namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

bool record(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.push_back(text);
    return true;
}

}  // namespace

void capture_logs() {
    clear_logged();
    base::log_set_callback_hook(&record);
}

std::vector<std::string> logged_lines() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

int count_logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    int n = 0;
    for (const std::string& line : g_lines) {
        // A line counts once, however often it contains the text.
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

void clear_logged() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}

}  // namespace net_test
