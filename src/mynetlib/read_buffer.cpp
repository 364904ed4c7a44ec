#include "mynetlib/read_buffer.h"

#include <memory>

namespace mynet {

char* shared_read_buffer(size_t size) {
    // Only a pointer in thread-local storage: the library may be loaded late.
    thread_local std::unique_ptr<char[]> buffer;
    thread_local size_t capacity = 0;
    if (capacity < size) {
        buffer.reset(new char[size]);
        capacity = size;
    }
    return buffer.get();
}

}  // namespace mynet
