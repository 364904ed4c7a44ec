// The one buffer every socket read of a thread's loop lands in.
#pragma once

#include <cstddef>

namespace mynet {

// Every read and receive callback copies its bytes out before it returns, and
// a loop runs one callback at a time, so the sockets of a loop can share one
// buffer instead of carrying one each. Per thread, made on first use; at
// least size bytes.
char* shared_read_buffer(size_t size);

}  // namespace mynet
