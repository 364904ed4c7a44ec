#include "standin/core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {
constexpr size_t kLogLinesKept = 4000;
}

void Core::log(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Texts from the wire may hold anything: keep the log line printable.
    for (char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = '?';
    }
    char line[1100];
    std::snprintf(line, sizeof(line), "%llu standin: %s",
                  static_cast<unsigned long long>(steady_ms()), text);
    {
        std::lock_guard<std::mutex> lock(mutex);
        log_lines.push_back(line);
        if (log_lines.size() > kLogLinesKept) log_lines.pop_front();
    }
    if (verbose) std::fprintf(stderr, "%s\n", line);
}

void address_text(const sockaddr* addr, std::string& host, int& port) {
    char text[INET6_ADDRSTRLEN] = {0};
    host.clear();
    port = 0;
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        uv_ip4_name(in, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        uv_ip6_name(in6, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    host = text;
}

bool make_address(const std::string& host, int port, sockaddr_storage& out, std::string& error) {
    std::memset(&out, 0, sizeof(out));
    if (port >= 0 && port <= 65535) {
        if (uv_ip4_addr(host.c_str(), port, reinterpret_cast<sockaddr_in*>(&out)) == 0) return true;
        if (uv_ip6_addr(host.c_str(), port, reinterpret_cast<sockaddr_in6*>(&out)) == 0) return true;
    }
    error = "not an IP address: " + host;
    return false;
}

}  // namespace standin
