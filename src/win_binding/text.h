// The one conversion of the binding: a host's (data, length) text into the
// string object the core takes, and back.
#pragma once

#include <cstddef>
#include <string>

namespace zuvro_sdk_win {

// Exactly length bytes, embedded NUL bytes included. A null data pointer is
// the empty text whatever the length: nothing is read through it.
inline std::string text(const char* data, size_t length) {
    return data != nullptr ? std::string(data, length) : std::string();
}

}  // namespace zuvro_sdk_win
