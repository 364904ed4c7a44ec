// Asynchronous name resolution on the network thread, with a time-out.
#pragma once

#include <functional>
#include <string>
#include <vector>

// code 0: success, error empty, the address texts in the answer's order;
// a negative code: error text, no addresses.
using ResolveCallback =
    std::function<void(int code, const std::string& error, std::vector<std::string>& addresses)>;

// Starts resolving host (any family) and returns 0; the callback then comes
// exactly once, from the loop, with (-1, "timeout") if no answer came within
// timeout_ms. An empty host returns -1 and never calls back. When starting
// fails, the callback has already run when the libuv code is returned.
// Network thread only.
int resolve_hostname(const std::string& host, ResolveCallback callback, int timeout_ms);

namespace mynet {
using ::resolve_hostname;
using ::ResolveCallback;
}  // namespace mynet
