// Test helpers: read the log ring (the kept lines, level 2 and above) and
// empty it, so a test sees only its own lines.
#pragma once

#include <cstdint>
#include <string>

#include "base/log.h"

namespace testing_support {

// "<seq> <text>\n" per kept line, oldest first.
inline std::string ring_text() {
    uint32_t last = 0;
    return log_ring_dump(last);
}

inline void clear_ring() {
    uint32_t last = 0;
    log_ring_dump(last);
    log_ring_trim(last + 1);
}

// How often part stands in the ring's text (overlaps counted).
inline int ring_count(const std::string& part) {
    const std::string text = ring_text();
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace testing_support
