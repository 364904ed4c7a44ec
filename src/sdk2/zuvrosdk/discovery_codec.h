// The texts of server discovery as pure functions: the ulbs request and reply,
// the discovery reply's server lists, and the reading of a DNS answer of the
// discovery host. No socket, timer or session in here; the discovery step
// calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvro_sdk {

// One signaling server of a discovery reply: an address text or host name as
// the reply gives it, and its port.
struct ServerAddr {
    std::string host;
    int32_t port = 0;
};

inline bool operator==(const ServerAddr& a, const ServerAddr& b) { return a.host == b.host && a.port == b.port; }
inline bool operator!=(const ServerAddr& a, const ServerAddr& b) { return !(a == b); }

// The ulbs request before compression: "getaddr " and {"appid":A} or, with a
// fake ip, {"appid":A,"ip":P}, both values escaped as JSON strings.
std::string ulbs_request_text(const std::string& app_id, const std::string& fake_ip);

// What one ulbs reply datagram says: either the discovery reply (error empty)
// or an error text (body empty).
struct UlbsReply {
    std::string error;
    std::string body;
};

// The error of a datagram that does not inflate to any text.
inline constexpr char kWrongResp[] = "wrong resp";

// Inflates one datagram and tells the discovery reply after "ok " from a
// refusal; a datagram that does not inflate gives "wrong resp".
UlbsReply read_ulbs_reply(const std::string& datagram);

// The tcp server list of a discovery reply, in the reply's order; no value when
// the reply is unusable: no JSON object, "http" or "tcp" missing, either one
// an object, or an entry that cannot be read as a host and a port.
std::optional<std::vector<ServerAddr>> parse_server_lists(const std::string& text);

// What a DNS answer of the discovery host makes of the NAT64 choice and the
// discovery addresses.
struct DnsAnswer {
    // 0 no NAT64 (or IPv4 forced), 1 IPv6 after IPv4 answers, 2 IPv6 first.
    int32_t nat64_state = 0;
    // The prefix to use from now on: learnt from the first IPv6 answer, else as given.
    std::string nat64_prefix;
    // True when the prefix was learnt from this answer.
    bool prefix_learnt = false;
    // One IPv4 text per answer, index for index: IPv6 answers turned into the
    // IPv4 text of their last 32 bits, others unchanged.
    std::vector<std::string> addresses;
};

DnsAnswer dns_result(const std::vector<std::string>& answers, const std::string& nat64_prefix, bool force_ipv4);

// The dotted IPv4 text of the last 32 bits of an IPv6 literal; empty when the
// text is no IPv6 literal.
std::string ipv4_of_ipv6(const std::string& text);

// The discovery port for one drawn random value: 8180 plus the value modulo
// the port spread (a spread below 1 counts as 1).
int ulbs_port_of(int random_value, int port_spread);

// Whether one exchange or connection goes through NAT64, for one drawn random
// value: always in state 2, for values whose remainder modulo 100 is below 50
// in state 1, never otherwise.
bool nat64_chosen(int nat64_state, int random_value);

}  // namespace zuvro_sdk
