// What discovery receives: ulbs reply datagrams, the discovery reply's server
// lists (both as the datagram's text and as raw text), and DNS answers of the
// discovery host.
//
// Input: the first byte picks the flags (force IPv4, which reader goes first);
// the rest is the datagram and, split at NUL bytes, the DNS answers with the
// last one as the known NAT64 prefix.
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_log.h"
#include "sdk2/zuvrosdk/discovery_codec.h"

using namespace zuvro_sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool force_ipv4 = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    const UlbsReply reply = read_ulbs_reply(rest);
    FUZZ_CHECK(reply.error.empty() || reply.body.empty());
    if (!reply.body.empty()) (void)parse_server_lists(reply.body);

    const auto servers = parse_server_lists(rest);
    if (servers) {
        for (const ServerAddr& s : *servers) FUZZ_CHECK(s.port >= 0 && s.port <= 65535);
    }

    std::vector<std::string> answers;
    split(rest, answers, std::string(1, '\0'), 16);
    const std::string prefix = answers.back();
    answers.pop_back();
    // The answers as libuv hands them over: texts without NUL bytes.
    const DnsAnswer dns = dns_result(answers, prefix, force_ipv4);
    FUZZ_CHECK(dns.addresses.size() == answers.size());
    FUZZ_CHECK(dns.nat64_state >= 0 && dns.nat64_state <= 2);
    if (force_ipv4) FUZZ_CHECK(dns.nat64_state == 0);
    if (!dns.prefix_learnt) FUZZ_CHECK(dns.nat64_prefix == prefix);
    return 0;
}
