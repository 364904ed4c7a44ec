// Discovery exchanges and the discovery step against the in-process stand-in
// (and, where the test must play the server itself, a plain UDP socket).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "common/test_net.h"
#include "mynetlib/udp.h"
#include "sdk2/support/discovery_support.h"
#include "standin/codec.h"

using testing_support::test_ip;

namespace {

using namespace discovery_testing;
using Kind = standin::DiscoveryReply::Kind;
using standin::DiscoveryReply;
using standin::Endpoint;
using testing_support::wait_until;

class UlbsExchange : public DiscoveryFixture {
protected:
    // A session whose attempt 7 is current in its discovery stage.
    InterfaceLinkD* current_session(const std::string& addr, standin::Service* service) {
        InterfaceLinkD* s = make_session(addr, service);
        on_loop([s] {
            s->attempt_seq = 7;
            s->stage = "lbs";
        });
        return s;
    }
};

// A UDP socket of the test's own, playing a discovery server or a stranger.
class RawUdp {
public:
    RawUdp(const std::string& ip, int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~RawUdp() { ::close(fd_); }
    bool bound() const { return bound_; }
    // One datagram and its sender's port; false after the 5 s time-out.
    bool receive(std::string& data, int& from_port) {
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        data.assign(buf, static_cast<size_t>(n));
        from_port = ntohs(from.sin_port);
        return true;
    }
    void send_to(const std::string& ip, int port, const std::string& data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Lets the network thread handle what has already arrived on its sockets.
void settle_loop() {
    on_loop([] {});
    on_loop([] {});
}

TEST_F(UlbsExchange, RequestCarriesTheAppIdAndFakeIpEscaped) {
    const std::string addr = test_ip(13, 1);
    standin::Service& service = serve(addr);
    InterfaceLinkD* s = current_session(addr, &service);

    struct Case {
        std::string app_id;
        std::string fake_ip;
        int port;
        std::string text;
    };
    const Case cases[] = {
        {"abc", "", 8180, R"(getaddr {"appid":"abc"})"},
        {"zu\"vro\\app\n", "10.1.2.3", 8183, R"(getaddr {"appid":"zu\"vro\\app\n","ip":"10.1.2.3"})"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        on_loop([&] { s->fake_lbs_ip = c.fake_ip; });
        auto results = std::make_shared<Results>();
        start_job(s, 7, addr, c.port, c.app_id, results);
        ASSERT_TRUE(service.wait_for_requests(++seen));
        const standin::DiscoveryRecord r = service.discovery_requests().back();
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.request.text, c.text);
        EXPECT_EQ(r.request.app_id, c.app_id);
        EXPECT_EQ(r.request.has_ip, !c.fake_ip.empty());
        EXPECT_EQ(r.request.ip, c.fake_ip);
        // The stand-in's answer comes back as the discovery reply's text.
        ASSERT_TRUE(wait_until([&] { return results->size() == 1; }));
        EXPECT_EQ(results->at(0).first, "");
        EXPECT_EQ("ok " + results->at(0).second, r.answered);
    }
}

TEST_F(UlbsExchange, EveryKindOfReplyGivesItsResult) {
    const std::string addr = test_ip(13, 2);
    standin::Service& service = serve(addr);
    InterfaceLinkD* s = current_session(addr, &service);

    struct Case {
        DiscoveryReply reply;
        std::string error;
        bool body_is_reply;  // else the body is empty
    };
    const Case cases[] = {
        {DiscoveryReply::of(Kind::answer), "", true},
        {DiscoveryReply::refusal("appid unknown"), "appid unknown", false},
        {DiscoveryReply::raw("ok"), "ok", false},
        {DiscoveryReply::raw("ok "), "", false},
        {DiscoveryReply::of(Kind::not_zlib), "wrong resp", false},
        {DiscoveryReply::of(Kind::cut), "wrong resp", false},
        {DiscoveryReply::of(Kind::oversize), "wrong resp", false},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error + "/" + c.reply.text);
        service.set_discovery_reply(c.reply);
        auto results = std::make_shared<Results>();
        start_job(s, 7, addr, 8181, standin::kDefaultAppId, results);
        ASSERT_TRUE(service.wait_for_requests(++seen));
        ASSERT_TRUE(wait_until([&] { return results->size() == 1; }));
        EXPECT_EQ(results->at(0).first, c.error);
        if (c.body_is_reply) {
            EXPECT_EQ("ok " + results->at(0).second, service.discovery_requests().back().answered);
        } else {
            EXPECT_EQ(results->at(0).second, "");
        }
    }
}

TEST_F(UlbsExchange, OnlyTheFirstDatagramFromItsServerCounts) {
    const std::string server_ip = test_ip(13, 3);
    const int server_port = 9123;
    RawUdp server(server_ip, server_port);
    RawUdp stranger(test_ip(13, 4), 0);
    RawUdp same_host_other_port(server_ip, 9124);
    ASSERT_TRUE(server.bound() && stranger.bound() && same_host_other_port.bound());
    InterfaceLinkD* s = current_session(server_ip, nullptr);

    auto results = std::make_shared<Results>();
    JobWatch watch = start_job(s, 7, server_ip, server_port, "abc", results);
    std::string request;
    int job_port = 0;
    ASSERT_TRUE(server.receive(request, job_port));

    const std::string valid = standin::make_ulbs_reply("ok " + standin::make_discovery_reply({{"10.0.0.1", 1}}, nullptr));
    stranger.send_to("127.0.0.1", job_port, valid);
    same_host_other_port.send_to("127.0.0.1", job_port, valid);
    server.send_to("127.0.0.1", job_port, standin::make_ulbs_reply("first"));
    server.send_to("127.0.0.1", job_port, valid);
    ASSERT_TRUE(wait_until([&] { return results->size() >= 1; }));
    settle_loop();
    EXPECT_EQ(results->size(), 1u);
    EXPECT_EQ(results->at(0), std::make_pair(std::string("first"), std::string()));
    EXPECT_TRUE(on_loop([&] { return watch.job.lock()->answered(); }));
    // The exchange keeps its socket until its time is over.
    EXPECT_FALSE(watch.done());
}

TEST_F(UlbsExchange, AnAttemptNoLongerCurrentCountsRequestsButSendsNone) {
    const std::string addr = test_ip(13, 5);
    standin::Service& service = serve(addr);
    service.set_discovery_reply(DiscoveryReply::of(Kind::silent));
    InterfaceLinkD* s = current_session(addr, &service);

    auto results = std::make_shared<Results>();
    JobWatch old_job = start_job(s, 6, addr, 8180, "abc", results);
    EXPECT_EQ(old_job.requests_counted(), 1);
    // Its first resend falls due after 200 ms: counted, not sent.
    ASSERT_TRUE(poll_until([&] { return old_job.requests_counted() >= 2; }, Millis(3000)));
    // A current exchange started now is the first thing the stand-in sees.
    JobWatch current = start_job(s, 7, addr, 8180, "abc", results);
    const int current_port = on_loop([&] { return current.job.lock()->socket()->local_address().port(); });
    ASSERT_TRUE(service.wait_for_requests(1));
    settle_loop();
    for (const auto& r : service.discovery_requests()) EXPECT_EQ(r.sender_port, current_port);
    EXPECT_GE(old_job.requests_counted(), 2);
}

TEST_F(UlbsExchange, ThroughNat64ItBindsAnyIpv6AndSendsToThePrefixedAddress) {
    const std::string addr = test_ip(13, 6);
    standin::Service& service = serve(addr);
    InterfaceLinkD* s = current_session(addr, &service);
    on_loop([s] {
        s->nat64_state = 2;
        // The IPv4-mapped prefix reaches an IPv4 server on loopback.
        s->nat64_prefix = "::ffff:";
    });
    auto results = std::make_shared<Results>();
    JobWatch watch = start_job(s, 7, addr, 8180, "abc", results);
    const mynet::InetSocketAddress local =
        on_loop([&] { return watch.job.lock()->socket()->local_address(); });
    if (local.ip.empty()) GTEST_SKIP() << "no IPv6 on this host";
    EXPECT_EQ(local.ip, "::");
    EXPECT_EQ(on_loop([&] { return watch.job.lock()->server_address(); }), "::ffff:" + addr);
    EXPECT_EQ(ring_count("bind ::"), 1);
    ASSERT_TRUE(service.wait_for_requests(1));
    // The reply's sender is seen as an IPv6 address, and still matches.
    ASSERT_TRUE(wait_until([&] { return results->size() == 1; }));
    EXPECT_EQ(results->at(0).first, "");
}

TEST_F(UlbsExchange, PortsAndNat64ChoiceFollowTheSettings) {
    InterfaceLinkD* s = make_session(test_ip(13, 7), nullptr);
    on_loop([s] {
        std::set<int> ports;
        for (int i = 0; i < 400; ++i) ports.insert(s->random_ulbs_port());
        EXPECT_EQ(ports, (std::set<int>{8180, 8181}));
        s->user_dbg("lbs_100", "");
        ports.clear();
        for (int i = 0; i < 4000; ++i) ports.insert(s->random_ulbs_port());
        EXPECT_EQ(ports, (std::set<int>{8180, 8181, 8182, 8183, 8184, 8185, 8186, 8187}));

        int chosen[3] = {0, 0, 0};
        const int draws = 4000;
        for (int state = 0; state < 3; ++state) {
            for (int i = 0; i < draws; ++i) chosen[state] += s->use_nat64(state) ? 1 : 0;
        }
        EXPECT_EQ(chosen[0], 0);
        EXPECT_GT(chosen[1], draws * 4 / 10);
        EXPECT_LT(chosen[1], draws * 6 / 10);
        EXPECT_EQ(chosen[2], draws);
        EXPECT_FALSE(s->use_nat64(3));
        EXPECT_FALSE(s->use_nat64(-1));
    });
}

// ---------------------------------------------------------------------------

class DiscoveryStep : public DiscoveryFixture {};

TEST_F(DiscoveryStep, AValidReplyEndsTheStepAtOnceWithItsServers) {
    struct Case {
        std::string addr;
        std::vector<Endpoint> tcp;
    };
    const Case cases[] = {
        {test_ip(14, 1), {{"10.9.8.7", 9001}, {"line.example", 9002}}},
        {test_ip(14, 2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        standin::Service& service = serve(c.addr);
        DiscoveryReply reply = DiscoveryReply::of(Kind::answer);
        reply.tcp = c.tcp;
        service.set_discovery_reply(reply);
        InterfaceLinkD* s = make_session(c.addr, &service);
        on_loop([s] {
            s->retry_count = 3;
            s->tcp_servers = {{"stale", 1}};
        });
        const size_t before = ends().size();
        const uint64_t t_start = steady_now_ms();
        const int n = start_step(s);
        ASSERT_TRUE(wait_for_ends(before + 1));
        const StepEnd end = ends().back();
        EXPECT_EQ(end.session, s);
        EXPECT_EQ(end.sequence, n);
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.stage, "conn");
        std::vector<InterfaceLinkD::ServerAddr> expected;
        for (const Endpoint& e : c.tcp) expected.push_back({e.host, e.port});
        EXPECT_EQ(end.servers, expected);
        // Only the resolved address was asked: the step ended before the fallback.
        EXPECT_EQ(end.requests_seen, 1u);
        EXPECT_LT(end.at_ms - t_start, 500u);
        EXPECT_EQ(end.params["step"], "lbs");
        EXPECT_EQ(end.params["retry"], 3);
        EXPECT_TRUE(end.params["h1t1"].isIntegral());
        EXPECT_EQ(end.params["h1i1"], c.addr + ";");
        EXPECT_EQ(end.params["i2"], "udp:" + c.addr);
        EXPECT_TRUE(end.params["t2"].isIntegral());
        EXPECT_FALSE(end.params.isMember("e2"));
        EXPECT_FALSE(end.params.isMember("h1e1"));
        EXPECT_EQ(on_loop([s] { return s->lbs_resolved; }), std::vector<std::string>{c.addr});
    }
    // Once the fallback delay has passed, the ended steps asked nothing more.
    std::this_thread::sleep_for(Millis(700));
    for (auto& service : services_) EXPECT_EQ(service->discovery_requests().size(), 1u);
    EXPECT_EQ(ends().size(), 2u);
}

TEST_F(DiscoveryStep, TwoUnusableRepliesEndTheStepWithAFailure) {
    struct Case {
        std::string addr;
        DiscoveryReply first;   // to the resolved address, at once
        DiscoveryReply second;  // to the fallback address, after the delay
        std::string e2;
    };
    const Case cases[] = {
        {test_ip(15, 1), DiscoveryReply::refusal("no servers"), DiscoveryReply::raw(R"(ok {"tcp":[["h",1]],"x":1})"),
         R"(wrongjson:{"tcp":[["h",1]],"x")"},
        {test_ip(15, 2), DiscoveryReply::of(Kind::no_http), DiscoveryReply::of(Kind::not_zlib), "failed:wrong resp"},
        {test_ip(15, 3), DiscoveryReply::raw("ok not json"), DiscoveryReply::refusal("busy"), "failed:busy"},
        {test_ip(15, 4), DiscoveryReply::raw(R"(ok {"http":[],"tcp":{"h":1}})"), DiscoveryReply::raw("ok [1,2]"),
         "wrongjson:[1,2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        standin::Service& service = serve(c.addr);
        service.push_discovery_reply(c.first);
        service.push_discovery_reply(c.second);
        InterfaceLinkD* s = make_session(c.addr, &service);
        on_loop([s] { s->tcp_servers = {{"kept", 7}}; });
        const size_t before = ends().size();
        uint64_t t_start = 0;
        const int n = start_step(s, &t_start);
        ASSERT_TRUE(wait_for_ends(before + 1));
        const StepEnd end = ends().back();
        EXPECT_EQ(end.sequence, n);
        EXPECT_EQ(end.code, 201);
        EXPECT_EQ(end.reason, "lbs failed");
        EXPECT_EQ(end.stage, "lbs");
        // One failure left the step open until the fallback was asked.
        EXPECT_EQ(end.requests_seen, 2u);
        const auto requests = service.discovery_requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_GE(requests[1].time_ms - t_start, 500u);
        EXPECT_EQ(end.params["e2"], c.e2);
        EXPECT_EQ(end.servers, (std::vector<InterfaceLinkD::ServerAddr>{{"kept", 7}}));
    }
}

TEST_F(DiscoveryStep, WithoutAHostTheFallbackAddressesAreAskedAfterTheDelay) {
    const std::string addr = test_ip(16, 1);
    standin::Service& service = serve(addr);
    service.push_discovery_reply(DiscoveryReply::of(Kind::silent));
    service.push_discovery_reply(DiscoveryReply::of(Kind::silent));
    InterfaceLinkD* s = make_session(addr, &service);
    on_loop([&] {
        s->lbs_host.clear();
        s->lbs_fallback = {addr, addr, addr, addr};
    });
    uint64_t t_start = 0;
    const int n = start_step(s, &t_start);
    ASSERT_TRUE(wait_for_ends(1));
    const StepEnd end = ends().back();
    EXPECT_EQ(end.sequence, n);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.stage, "conn");
    EXPECT_EQ(end.servers.size(), service.line_servers().size());
    // At most three fallback addresses, none before the delay.
    EXPECT_EQ(end.requests_seen, 3u);
    for (const auto& r : service.discovery_requests()) EXPECT_GE(r.time_ms - t_start, 500u);
    EXPECT_FALSE(end.params.isMember("h1t1"));
    EXPECT_EQ(end.params["i2"], "udp:" + addr);
    EXPECT_EQ(ring_count("bind 0.0.0.0"), 3);
}

TEST_F(DiscoveryStep, AFailedDnsAnswerIsOneFailure) {
    struct Case {
        std::string addr;
        DiscoveryReply fallback_reply;
        int code;
    };
    const Case cases[] = {
        {test_ip(17, 1), DiscoveryReply::refusal("no"), 201},
        {test_ip(17, 2), DiscoveryReply::of(Kind::answer), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        standin::Service& service = serve(c.addr);
        service.set_discovery_reply(c.fallback_reply);
        InterfaceLinkD* s = make_session(c.addr, &service);
        on_loop([s] { s->lbs_host = "no-such-host.invalid"; });
        const size_t before = ends().size();
        start_step(s);
        // The resolver's own time-out (6000 ms) bounds a lookup that hangs.
        ASSERT_TRUE(wait_for_ends(before + 1, Millis(9000)));
        const StepEnd end = ends().back();
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(end.requests_seen, 1u);
        EXPECT_FALSE(end.params.isMember("h1i1"));
        if (c.code != 0) {
            // The failed answer was the other failure.
            EXPECT_TRUE(end.params["h1e1"].isInt());
            EXPECT_NE(end.params["h1e1"], 0);
            EXPECT_TRUE(end.params["h1t1"].isIntegral());
        }
    }
}

TEST_F(DiscoveryStep, ResultsOfAnOlderAttemptChangeNothing) {
    struct Case {
        std::string addr;
        bool move_sequence;  // else the stage moves on
    };
    const Case cases[] = {{test_ip(18, 1), true}, {test_ip(18, 2), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        clear_ring();
        standin::Service& service = serve(c.addr);
        DiscoveryReply slow = DiscoveryReply::of(Kind::answer);
        slow.delay_ms = 200;
        service.set_discovery_reply(slow);
        InterfaceLinkD* s = make_session(c.addr, &service);
        on_loop([s] { s->tcp_servers = {{"kept", 7}}; });
        start_step(s);
        ASSERT_TRUE(service.wait_for_requests(1));
        on_loop([&] {
            if (c.move_sequence) {
                s->attempt_seq += 1;
            } else {
                s->stage = "conn";
            }
        });
        // The late reply is only logged.
        ASSERT_TRUE(wait_until([] { return ring_count(" result  {") == 1; }));
        on_loop([&] {
            EXPECT_EQ(s->tcp_servers, (std::vector<InterfaceLinkD::ServerAddr>{{"kept", 7}}));
            EXPECT_FALSE(s->step_report_params->isMember("t2"));
            EXPECT_FALSE(s->step_report_params->isMember("i2"));
        });
        // The fallback's exchange starts but sends nothing.
        ASSERT_TRUE(wait_until([] { return ring_count("bind 0.0.0.0") == 2; }));
        settle_loop();
        EXPECT_EQ(service.discovery_requests().size(), 1u);
        EXPECT_TRUE(ends().empty());
    }
}

TEST_F(DiscoveryStep, ADnsAnswerOfAnOlderAttemptIsIgnored) {
    const std::string addr = test_ip(18, 3);
    standin::Service& service = serve(addr);
    InterfaceLinkD* s = make_session(addr, &service);
    const int n = on_loop([s] {
        const int seq = s->attempt_seq + 1;
        s->attempt_seq = seq;
        s->start_steps(seq);
        s->attempt_seq = seq + 1;  // a newer attempt began before the answer
        return seq;
    });
    const std::string line = "ignore dns result " + std::to_string(n) + " : " + std::to_string(n + 1) + " lbs";
    ASSERT_TRUE(wait_until([&] { return ring_count(line) == 1; }));
    on_loop([s] {
        EXPECT_FALSE(s->step_report_params->isMember("h1t1"));
        EXPECT_TRUE(s->lbs_resolved.empty());
    });
    EXPECT_EQ(ring_count("bind "), 0);
}

TEST_F(DiscoveryStep, DnsAnswersSetTheNat64StateAndPrefix) {
    InterfaceLinkD* s = make_session(test_ip(18, 4), nullptr);
    on_loop([s] {
        s->lbs_host = "lbs.example";
        s->dns_result({"64:ff9b::c000:201"});
        EXPECT_EQ(s->nat64_state, 2);
        EXPECT_EQ(s->nat64_prefix, "64:ff9b::");
        EXPECT_EQ(s->lbs_resolved, std::vector<std::string>{"192.0.2.1"});

        s->dns_result({"10.0.0.1", "2001:db8:1:2:3:4:c000:201"});
        EXPECT_EQ(s->nat64_state, 1);
        EXPECT_EQ(s->nat64_prefix, "2001:db8:1:2:3:4:");
        EXPECT_EQ(s->lbs_resolved, (std::vector<std::string>{"10.0.0.1", "192.0.2.1"}));

        s->dns_result({"10.0.0.1", "10.0.0.2"});
        EXPECT_EQ(s->nat64_state, 0);
        EXPECT_EQ(s->nat64_prefix, "2001:db8:1:2:3:4:");  // kept from the answer before

        s->user_dbg("force_ipv4", "1");
        s->dns_result({"64:ff9b::a00:1"});
        EXPECT_EQ(s->nat64_state, 0);
        EXPECT_EQ(s->nat64_prefix, "64:ff9b::");
        EXPECT_EQ(s->lbs_resolved, std::vector<std::string>{"10.0.0.1"});

        EXPECT_EQ(InterfaceLinkD::ipv4_of_ipv6("2001:db8::1"), "0.0.0.1");
        EXPECT_EQ(InterfaceLinkD::ipv4_of_ipv6("10.0.0.1"), "");
    });
    EXPECT_EQ(ring_count("sethead 64:ff9b::"), 2);
    EXPECT_EQ(ring_count("sethead 2001:db8:1:2:3:4:"), 1);
    EXPECT_EQ(ring_count("dns_result lbs.example:64:ff9b::c000:201"), 1);
    EXPECT_EQ(ring_count("dns_result nat64 lbs.example:64:ff9b::c000:201 -> 192.0.2.1"), 1);
    EXPECT_EQ(ring_count("dns_result lbs.example:10.0.0.2"), 1);
    EXPECT_EQ(ring_count("dns_result nat64"), 3);
}

TEST_F(DiscoveryStep, ParseServerListsReplacesTheListOnlyWhenUsable) {
    InterfaceLinkD* s = make_session(test_ip(18, 5), nullptr);
    on_loop([s] {
        EXPECT_TRUE(s->parse_server_lists(R"({"http":[["h",80]],"tcp":[["a",1],["b",2]]})"));
        EXPECT_EQ(s->tcp_servers, (std::vector<InterfaceLinkD::ServerAddr>{{"a", 1}, {"b", 2}}));
        for (const char* bad : {"", "[]", R"({"tcp":[]})", R"({"http":[]})", R"({"http":[],"tcp":{}})",
                                R"({"http":[],"tcp":[[["x"],1]]})", R"({"http":[],"tcp":[["x",-1]]})"}) {
            EXPECT_FALSE(s->parse_server_lists(bad)) << bad;
        }
        EXPECT_EQ(s->tcp_servers, (std::vector<InterfaceLinkD::ServerAddr>{{"a", 1}, {"b", 2}}));
        EXPECT_TRUE(s->parse_server_lists(R"({"http":3,"tcp":[]})"));
        EXPECT_TRUE(s->tcp_servers.empty());
    });
}

}  // namespace
