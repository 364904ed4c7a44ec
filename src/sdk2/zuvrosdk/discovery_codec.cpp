#include "sdk2/zuvrosdk/discovery_codec.h"

#include <netinet/in.h>
#include <uv.h>

#include <cmath>

#include "base/compress.h"
#include "base/text.h"
#include "mynetlib/address.h"
#include "sdk2/zuvrosdk/json.h"

namespace zuvro_sdk {

namespace {

constexpr char kOk[] = "ok ";
constexpr int kFirstUlbsPort = 8180;
constexpr int64_t kMaxPort = 65535;

// The host of a server entry: a string as it is, a number or boolean as its
// text, null as the empty string. Arrays and objects cannot be read.
bool read_host(const Json::Value& v, std::string& out) {
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (v.isArray() || v.isObject()) return false;
    out = v.asString();  // no throw for strings, numbers and booleans
    return true;
}

// The port of a server entry: a whole number from 0 to 65535 (written as an
// integer or as an integral real), a boolean as 1 or 0, null as 0. Anything
// else, including a port that a socket could not take, cannot be read.
bool read_port(const Json::Value& v, int32_t& out) {
    if (v.isNull()) {
        out = 0;
        return true;
    }
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return true;
    }
    if (v.isInt64()) {
        const int64_t n = v.asInt64();
        if (n < 0 || n > kMaxPort) return false;
        out = static_cast<int32_t>(n);
        return true;
    }
    if (v.isUInt64()) return false;  // beyond the signed 64-bit range: too large
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > static_cast<double>(kMaxPort)) return false;
        out = static_cast<int32_t>(d);
        return true;
    }
    return false;
}

// One server list: an array of entries, each an array [host, port] (missing
// elements read as null) or null. A string, number, boolean or null in place of
// the list counts as an empty list; an object makes the reply unusable.
bool read_server_list(const Json::Value& list, std::vector<ServerAddr>* out) {
    if (list.isObject()) return false;
    if (!list.isArray()) return true;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        ServerAddr server;
        if (entry.isArray()) {
            const Json::Value& host = entry.size() > 0 ? entry[0] : Json::Value::nullSingleton();
            const Json::Value& port = entry.size() > 1 ? entry[1] : Json::Value::nullSingleton();
            if (!read_host(host, server.host) || !read_port(port, server.port)) return false;
        } else if (!entry.isNull()) {
            return false;
        }
        if (out != nullptr) out->push_back(std::move(server));
    }
    return true;
}

bool starts_with(const std::string& text, const char* prefix) {
    const std::string::size_type n = std::char_traits<char>::length(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// The NAT64 prefix that an IPv6 answer shows: the text before its first "::"
// followed by "::"; without "::", the text before its second-to-last ":"
// followed by ":". Nothing when neither form is there.
std::optional<std::string> prefix_of(const std::string& ipv6) {
    std::vector<std::string> pieces;
    split(ipv6, pieces, "::", 1);
    if (pieces.size() == 2) return pieces[0] + "::";
    rsplit(ipv6, pieces, ":", 2);
    if (pieces.size() == 3) return pieces[0] + ":";
    return std::nullopt;
}

}  // namespace

std::string ulbs_request_text(const std::string& app_id, const std::string& fake_ip) {
    Json::Value request(Json::objectValue);
    request["appid"] = app_id;
    if (!fake_ip.empty()) request["ip"] = fake_ip;
    // The compact writer puts "appid" before "ip" (byte order of the names).
    return "getaddr " + json_write_compact(request);
}

UlbsReply read_ulbs_reply(const std::string& datagram) {
    std::string text = uncompress_string(datagram);
    if (text.empty()) text = kWrongResp;
    UlbsReply reply;
    if (starts_with(text, kOk)) {
        reply.body = text.substr(std::char_traits<char>::length(kOk));
    } else {
        reply.error = std::move(text);
    }
    return reply;
}

std::optional<std::vector<ServerAddr>> parse_server_lists(const std::string& text) {
    Json::Value root;
    if (!json_parse(text, root) || !root.isObject()) return std::nullopt;
    const Json::Value* http = any_member(root, "http");
    const Json::Value* tcp = any_member(root, "tcp");
    if (http == nullptr || tcp == nullptr) return std::nullopt;
    // "http" must be readable as well, though its servers are not kept.
    if (!read_server_list(*http, nullptr)) return std::nullopt;
    std::vector<ServerAddr> servers;
    if (!read_server_list(*tcp, &servers)) return std::nullopt;
    return servers;
}

DnsAnswer dns_result(const std::vector<std::string>& answers, const std::string& nat64_prefix, bool force_ipv4) {
    DnsAnswer result;
    result.nat64_prefix = nat64_prefix;
    bool ipv4_seen = false;
    for (const std::string& answer : answers) {
        if (!mynet::is_ipv6(answer)) {
            ipv4_seen = true;
            continue;
        }
        result.nat64_state = 1;
        if (auto prefix = prefix_of(answer)) {
            result.nat64_prefix = std::move(*prefix);
            result.prefix_learnt = true;
        }
        break;  // only the answers before the first IPv6 one decide the state
    }
    if (!ipv4_seen && result.nat64_state == 1) result.nat64_state = 2;
    if (force_ipv4) result.nat64_state = 0;

    result.addresses.reserve(answers.size());
    for (const std::string& answer : answers) {
        result.addresses.push_back(mynet::is_ipv6(answer) ? ipv4_of_ipv6(answer) : answer);
    }
    return result;
}

std::string ipv4_of_ipv6(const std::string& text) {
    sockaddr_in6 addr{};
    if (uv_ip6_addr(text.c_str(), 0, &addr) != 0) return std::string();
    const unsigned char* b = addr.sin6_addr.s6_addr;
    return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
           std::to_string(b[15]);
}

int ulbs_port_of(int random_value, int port_spread) {
    const unsigned spread = port_spread > 0 ? static_cast<unsigned>(port_spread) : 1u;
    return kFirstUlbsPort + static_cast<int>(static_cast<unsigned>(random_value) % spread);
}

bool nat64_chosen(int nat64_state, int random_value) {
    if (nat64_state == 2) return true;
    if (nat64_state == 1) return static_cast<unsigned>(random_value) % 100u < 50u;
    return false;
}

}  // namespace zuvro_sdk
