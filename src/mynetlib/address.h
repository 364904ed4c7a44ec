// Address helpers of the network layer: IP literals, socket addresses, NAT64
// synthesis and libuv error names.
#pragma once

#include <sys/socket.h>

#include <string>

namespace mynet {

// True when the text is an IPv6 literal.
bool is_ipv6(const std::string& text);
// True when the text is an IPv6 or an IPv4 literal.
bool is_ip(const std::string& text);

// Fills out with the IPv4 or IPv6 address of ip and port and returns 0; logs
// "<tag> wrong addr : <ip>" and returns -1 when ip is neither literal.
int parse_address(const std::string& ip, int port, const std::string& tag, sockaddr_storage& out);

// An IPv6 literal unchanged, anything else prefixed with the NAT64 prefix.
std::string nat64_address(const std::string& text, const std::string& prefix);

// libuv's name of the error code, or "unknown error".
const char* error_name(int code);
// libuv's description of the error code (unknown codes get a generic text).
std::string error_text(int code);

// An address text and a port, from a socket address of either family.
class InetSocketAddress {
public:
    InetSocketAddress() = default;
    // Anything but IPv4 or IPv6 gives an empty text and port 0.
    explicit InetSocketAddress(const sockaddr* addr);

    int port() const { return port_; }

    std::string ip;

private:
    int port_ = 0;
};

}  // namespace mynet
