// The process's resident memory, read from /proc/self/statm (0 where it
// cannot be read): what the system gives the process, whatever the allocator
// keeps for itself.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace testing_support {

inline size_t resident_bytes() {
    long pages = 0;
    long resident_pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident_pages) != 2) resident_pages = 0;
    std::fclose(f);
    return static_cast<size_t>(resident_pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testing_support
