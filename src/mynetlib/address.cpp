#include "mynetlib/address.h"

#include <netinet/in.h>
#include <uv.h>

#include <cstring>

#include "base/clock.h"
#include "base/log.h"

namespace mynet {

bool is_ipv6(const std::string& text) {
    sockaddr_in6 addr6{};
    return uv_ip6_addr(text.c_str(), 0, &addr6) == 0;
}

bool is_ip(const std::string& text) {
    if (is_ipv6(text)) return true;
    sockaddr_in addr4{};
    return uv_ip4_addr(text.c_str(), 0, &addr4) == 0;
}

int parse_address(const std::string& ip, int port, const std::string& tag, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof(out));
    if (uv_ip4_addr(ip.c_str(), port, reinterpret_cast<sockaddr_in*>(&out)) == 0) return 0;
    if (uv_ip6_addr(ip.c_str(), port, reinterpret_cast<sockaddr_in6*>(&out)) == 0) return 0;
    std::memset(&out, 0, sizeof(out));
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : [ net  ] %s wrong addr : %s", now_ms(), tag.c_str(), ip.c_str());
    return -1;
}

std::string nat64_address(const std::string& text, const std::string& prefix) {
    if (is_ipv6(text)) return text;
    return prefix + text;
}

const char* error_name(int code) {
    // uv_err_name allocates (and never frees) a text for codes it does not know,
    // so ask the buffered form first.
    char name[64];
    uv_err_name_r(code, name, sizeof(name));
    if (std::strncmp(name, "Unknown system error", 20) == 0) return "unknown error";
    return uv_err_name(code);
}

std::string error_text(int code) {
    char text[256];
    uv_strerror_r(code, text, sizeof(text));
    return std::string(text);
}

InetSocketAddress::InetSocketAddress(const sockaddr* addr) {
    if (addr == nullptr) return;
    char text[64] = {};
    if (addr->sa_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(addr);
        uv_ip4_name(in4, text, sizeof(text));
        port_ = ntohs(in4->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        uv_ip6_name(in6, text, sizeof(text));
        port_ = ntohs(in6->sin6_port);
    } else {
        return;
    }
    ip = text;
}

}  // namespace mynet
