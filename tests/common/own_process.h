// Some tests need a process of their own: they fill the process's table of
// instances, which lasts as long as the process, or they watch the first
// creation of the process-wide instance. Run whole, a test binary runs such a
// test again in a child process of its own (the same binary, filtered to that
// one test) and takes the child's verdict; under ctest, where each test already
// is a process of its own, the test runs in place.
//
//     TEST(Exports, TableOf500) {
//         if (testing_support::ran_in_own_process()) return;
//         ...
//     }
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

// True when the test has been run in a child process (its verdict recorded
// here); false when the caller is to run the test's body itself.
inline bool ran_in_own_process() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (std::getenv("ZUVRO_TEST_OWN_PROCESS") != nullptr) return false;  // the child
    // The only test of a fresh process: in place. (A repeat would not be fresh.)
    if (unit.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1) return false;

    const ::testing::TestInfo& test = *unit.current_test_info();
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find the test binary to run " << name << " in a process of its own";
        return true;
    }
    const std::string command = "ZUVRO_TEST_OWN_PROCESS=1 '" + std::string(self, static_cast<size_t>(length)) +
                                "' --gtest_filter='" + name + "' 2>&1";
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return true;
    }
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, child)) > 0) output.append(buffer, n);
    const int status = ::pclose(child);
    const bool passed = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test.") != std::string::npos;
    EXPECT_TRUE(passed) << name << " failed in its own process (status " << status << "):\n" << output;
    return true;
}

}  // namespace testing_support
