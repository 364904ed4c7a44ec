// The stand-in's discovery servers, driven with raw UDP sockets.
#include <gtest/gtest.h>

#include <chrono>

#include "common/test_net.h"
#include "standin/service.h"
#include "support/sockets.h"

using testing_support::test_ip;

namespace {

using namespace standin;
using standin_test::Udp;

class StandinDiscovery : public ::testing::Test {
protected:
    void start(const std::string& addr) {
        addr_ = addr;
        ASSERT_TRUE(service_.start(addr)) << service_.last_error();
    }
    // Sends one request from a fresh socket and returns the inflated answer.
    bool ask(int port, std::string& answer, const std::string& app_id = "app",
             int timeout_ms = 3000) {
        Udp udp;
        if (!udp.send_to(addr_, port, make_ulbs_request(app_id))) return false;
        std::string datagram;
        if (!udp.recv(datagram, timeout_ms)) return false;
        answer.clear();
        if (!zlib_inflate(datagram, answer)) answer = "<not zlib:" + std::to_string(datagram.size()) + ">";
        return true;
    }

    Service service_;
    std::string addr_;
};

TEST_F(StandinDiscovery, AnswersOnEveryPortAndRecordsTheRequest) {
    start(test_ip(40, 1));
    const std::string expected = "ok {\"http\":[[\"" + test_ip(40, 1) + "\",80]],\"tcp\":[[\"" + test_ip(40, 1) + "\",8100],"
                                 "[\"" + test_ip(40, 1) + "\",8101]]}";
    for (int port = 8180; port <= 8187; ++port) {
        std::string answer;
        ASSERT_TRUE(ask(port, answer)) << port;
        EXPECT_EQ(answer, expected) << port;
    }
    Udp udp;
    const std::string ip = "10.0.0.1";
    ASSERT_TRUE(udp.send_to(addr_, 8183, make_ulbs_request("my\"app", &ip)));
    ASSERT_TRUE(service_.wait_for_requests(9));
    const DiscoveryRecord r = service_.discovery_requests().back();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.port, 8183);
    EXPECT_EQ(r.sender, "127.0.0.1");
    EXPECT_EQ(r.sender_port, udp.local_port());
    EXPECT_EQ(r.request.app_id, "my\"app");
    EXPECT_TRUE(r.request.has_ip);
    EXPECT_EQ(r.request.ip, ip);
    EXPECT_EQ(r.request.text, "getaddr {\"appid\":\"my\\\"app\",\"ip\":\"10.0.0.1\"}");
    EXPECT_EQ(r.raw, make_ulbs_request("my\"app", &ip));
    EXPECT_EQ(r.answered, expected);
    EXPECT_GT(r.time_ms, 0u);
}

TEST_F(StandinDiscovery, AnswersAsTold) {
    start(test_ip(40, 2));
    const std::string own = "{\"http\":[[\"" + test_ip(40, 2) + "\",80]],\"tcp\":[[\"" + test_ip(40, 2) + "\",8100],[\"" + test_ip(40, 2) + "\",8101]]}";
    DiscoveryReply listed = DiscoveryReply::of(DiscoveryReply::Kind::answer);
    listed.tcp = std::vector<Endpoint>{{test_ip(42, 9), 1}};
    struct Case {
        const char* name;
        DiscoveryReply reply;
        std::string answer;  // inflated; "" when any non-zlib datagram is expected
    };
    const Case cases[] = {
        {"refuse", DiscoveryReply::refusal("no servers"), "no servers"},
        {"raw", DiscoveryReply::raw("ok {\"tcp\":3}"), "ok {\"tcp\":3}"},
        {"no http", DiscoveryReply::of(DiscoveryReply::Kind::no_http),
         "ok {\"tcp\":[[\"" + test_ip(40, 2) + "\",8100],[\"" + test_ip(40, 2) + "\",8101]]}"},
        {"listed", listed, "ok {\"http\":[[\"" + test_ip(40, 2) + "\",80]],\"tcp\":[[\"" + test_ip(42, 9) + "\",1]]}"},
        {"answer", DiscoveryReply::of(DiscoveryReply::Kind::answer), "ok " + own},
    };
    for (const Case& c : cases) {
        service_.set_discovery_reply(c.reply);
        std::string answer;
        ASSERT_TRUE(ask(8180, answer)) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
    }

    // Bad data: no zlib stream, a cut stream, and one too long for 2048 bytes.
    for (auto kind : {DiscoveryReply::Kind::not_zlib, DiscoveryReply::Kind::cut,
                      DiscoveryReply::Kind::oversize}) {
        service_.set_discovery_reply(DiscoveryReply::of(kind));
        Udp udp;
        ASSERT_TRUE(udp.send_to(addr_, 8181, make_ulbs_request("app")));
        std::string datagram, text;
        ASSERT_TRUE(udp.recv(datagram)) << int(kind);
        if (kind == DiscoveryReply::Kind::oversize) {
            EXPECT_GT(datagram.size(), 2048u);
            ASSERT_TRUE(zlib_inflate(datagram, text));
            EXPECT_EQ(text.compare(0, 3, "ok "), 0);
            EXPECT_EQ(zlib_deflate(text).size(), datagram.size());
            // Cut at 2048 bytes, as a receiver with that buffer sees it, it no
            // longer inflates.
            EXPECT_FALSE(zlib_inflate(datagram.substr(0, 2048), text));
        } else {
            EXPECT_FALSE(zlib_inflate(datagram, text)) << int(kind);
            EXPECT_FALSE(datagram.empty());
        }
    }
}

TEST_F(StandinDiscovery, StaysSilentForQueuedRequestsThenAnswers) {
    start(test_ip(40, 3));
    service_.push_discovery_reply(DiscoveryReply::of(DiscoveryReply::Kind::silent));
    service_.push_discovery_reply(DiscoveryReply::of(DiscoveryReply::Kind::silent));
    Udp udp;
    std::string datagram;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(udp.send_to(addr_, 8180, make_ulbs_request("app")));
        ASSERT_TRUE(service_.wait_for_requests(static_cast<size_t>(i) + 1));
    }
    // The third request is answered; nothing came for the first two.
    ASSERT_TRUE(udp.send_to(addr_, 8180, make_ulbs_request("app")));
    ASSERT_TRUE(udp.recv(datagram));
    EXPECT_FALSE(udp.recv(datagram, 200));
    const auto requests = service_.discovery_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].answered, "");
    EXPECT_EQ(requests[1].answered, "");
    EXPECT_EQ(requests[2].answered.compare(0, 3, "ok "), 0);

    service_.set_discovery_reply(DiscoveryReply::of(DiscoveryReply::Kind::silent));
    ASSERT_TRUE(udp.send_to(addr_, 8180, make_ulbs_request("app")));
    ASSERT_TRUE(service_.wait_for_requests(4));
    EXPECT_FALSE(udp.recv(datagram, 200));
}

TEST_F(StandinDiscovery, AnswersAfterTheDelay) {
    start(test_ip(40, 4));
    DiscoveryReply reply = DiscoveryReply::of(DiscoveryReply::Kind::answer);
    reply.delay_ms = 300;
    service_.set_discovery_reply(reply);
    Udp udp;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(udp.send_to(addr_, 8182, make_ulbs_request("app")));
    std::string datagram;
    ASSERT_TRUE(udp.recv(datagram));
    // The loop's clock moves in whole milliseconds: allow for the step.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(298));
}

TEST_F(StandinDiscovery, DropsBadInputAndGoesOn) {
    start(test_ip(40, 5));
    const std::string bad[] = {"", "not zlib at all", zlib_deflate("hello"), zlib_deflate("getaddr [1]"),
                               zlib_deflate("getaddr {\"appid\":1}"), std::string(60000, '\xff')};
    Udp udp;
    for (const std::string& datagram : bad) ASSERT_TRUE(udp.send_to(addr_, 8180, datagram));
    ASSERT_TRUE(service_.wait_for_requests(std::size(bad)));
    std::string answer;
    EXPECT_FALSE(udp.recv(answer, 200));
    for (const DiscoveryRecord& r : service_.discovery_requests()) {
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(r.answered, "");
    }
    EXPECT_TRUE(ask(8180, answer));
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0);
}

TEST(StandinService, StartsStopsAndRefusesABusyAddress) {
    Service first;
    ASSERT_TRUE(first.start(test_ip(41, 1))) << first.last_error();
    EXPECT_TRUE(first.running());
    Service second;
    EXPECT_FALSE(second.start(test_ip(41, 1)));
    EXPECT_NE(second.last_error().find("8180"), std::string::npos) << second.last_error();
    EXPECT_FALSE(second.running());
    Service bad;
    EXPECT_FALSE(bad.start("no address"));
    first.stop();
    first.stop();
    EXPECT_FALSE(first.running());
    // The ports are free again once stopped, also for a restart.
    ASSERT_TRUE(second.start(test_ip(41, 1))) << second.last_error();
    second.stop();
    ASSERT_TRUE(first.start(test_ip(41, 1))) << first.last_error();
}

TEST(StandinService, ListensOnFreeLinePorts) {
    Options options;
    options.addr = test_ip(41, 2);
    options.line_ports = {0};
    Service service;
    ASSERT_TRUE(service.start(options)) << service.last_error();
    const auto servers = service.line_servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].host, test_ip(41, 2));
    EXPECT_GT(servers[0].port, 0);
    standin_test::Tcp tcp;
    EXPECT_TRUE(tcp.connect_to(test_ip(41, 2), servers[0].port));
    EXPECT_TRUE(service.wait_for_connections(1));
}

}  // namespace
