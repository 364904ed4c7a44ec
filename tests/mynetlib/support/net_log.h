// Test support: records the library's log lines, off the console.
#pragma once

#include <string>
#include <vector>

namespace net_test {

// From now on every line is recorded instead of printed.
void capture_logs();
std::vector<std::string> logged_lines();
// Lines containing the text.
int count_logged(const std::string& text);
void clear_logged();

}  // namespace net_test
