#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "mynetlib/support/posix_server.h"
#include "mynetlib/udp.h"

using mynet::_ByteBuffer;
using mynet::NetworkUdp;
using net_test::let_loop_pass;
using testing_support::count_logged;
using testing_support::on_loop;
using testing_support::test_ip;
using testing_support::wait_until;

namespace {

struct Datagram {
    std::string from_ip;
    int from_port;
    std::string bytes;
};

// A socket under test that records what it receives and its closes.
struct Receiver {
    std::atomic<int> closes{0};
    std::mutex lock;
    std::vector<Datagram> datagrams;
    std::shared_ptr<NetworkUdp> udp;  // network thread only

    // Makes, binds and holds a socket; the bind's result.
    int open(const std::string& ip, int port = 0) {
        return on_loop([&, ip, port] {
            udp = std::make_shared<NetworkUdp>();
            udp->set_on_recv([this](const mynet::InetSocketAddress& from, std::shared_ptr<_ByteBuffer>& b) {
                std::lock_guard<std::mutex> guard(lock);
                datagrams.push_back(Datagram{from.ip, from.port(), b->get_rest()});
            });
            udp->set_on_close([this] { closes.fetch_add(1); });
            udp->hold_self();
            return udp->bind(ip, port);
        });
    }
    int port() {
        return on_loop([this] { return udp->local_address().port(); });
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return datagrams.size();
    }
    Datagram at(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return datagrams.at(i);
    }
    // Closes, drops the owner's reference and waits for the one on_close.
    void close() {
        on_loop([this] {
            if (udp) udp->close();
            udp.reset();
        });
        EXPECT_TRUE(wait_until([this] { return closes.load() == 1; }));
    }
};

// A plain datagram socket on the test thread.
class PosixUdp {
public:
    PosixUdp(const std::string& ip) {
        sockaddr_storage addr{};
        socklen_t len = 0;
        auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (inet_pton(AF_INET, ip.c_str(), &in4->sin_addr) == 1) {
            in4->sin_family = AF_INET;
            len = sizeof(sockaddr_in);
        } else {
            inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
            in6->sin6_family = AF_INET6;
            len = sizeof(sockaddr_in6);
        }
        family_ = addr.ss_family;
        fd_ = ::socket(family_, SOCK_DGRAM, 0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
        socklen_t got = sizeof(addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &got);
        port_ = ntohs(family_ == AF_INET ? in4->sin_port : in6->sin6_port);
    }
    ~PosixUdp() { ::close(fd_); }

    int port() const { return port_; }

    void send_to(const std::string& ip, int port, const std::string& bytes) {
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (family_ == AF_INET) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, ip.c_str(), &in4->sin_addr);
            len = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr);
            len = sizeof(sockaddr_in6);
        }
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), len);
    }

    // The next datagram, or "" when none came within the time.
    std::string receive(int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return std::string();
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    int family_ = AF_INET;
    int port_ = 0;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

class UdpTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::capture_logs(); }
};

}  // namespace

TEST_F(UdpTest, DatagramsArriveWithTheirSenderAndAreCutTo2048Bytes) {
    Receiver rx;
    ASSERT_EQ(rx.open(test_ip(2, 1)), 0);
    EXPECT_EQ(count_logged("[ net  ] uv_udp_init"), 1);
    PosixUdp sender(test_ip(2, 2));
    sender.send_to(test_ip(2, 1), rx.port(), pattern(100));
    sender.send_to(test_ip(2, 1), rx.port(), pattern(3000));
    ASSERT_TRUE(wait_until([&] { return rx.count() == 2; }));
    const Datagram small = rx.at(0);
    EXPECT_EQ(small.from_ip, test_ip(2, 2));
    EXPECT_EQ(small.from_port, sender.port());
    EXPECT_EQ(small.bytes, pattern(100));
    const Datagram large = rx.at(1);
    EXPECT_EQ(large.bytes.size(), 2048u);
    EXPECT_EQ(large.bytes, pattern(3000).substr(0, 2048));
    rx.close();
}

TEST_F(UdpTest, SocketOnTheIpv6AnyAddressSeesIpv6Senders) {
    Receiver rx;
    ASSERT_EQ(rx.open("::"), 0);
    PosixUdp sender("::1");
    sender.send_to("::1", rx.port(), pattern(100));
    ASSERT_TRUE(wait_until([&] { return rx.count() == 1; }));
    EXPECT_EQ(rx.at(0).from_ip, "::1");
    EXPECT_EQ(rx.at(0).from_port, sender.port());
    EXPECT_EQ(rx.at(0).bytes, pattern(100));
    rx.close();
}

// The remaining bytes go out as one datagram; the buffer keeps its position, so
// it can be sent again.
TEST_F(UdpTest, SendLeavesTheBufferAsItWas) {
    Receiver tx;
    ASSERT_EQ(tx.open(test_ip(2, 3)), 0);
    PosixUdp peer(test_ip(2, 4));
    auto buffer = std::make_shared<_ByteBuffer>(std::string("skip:payload"));
    buffer->get_bytes(5);
    on_loop([&] {
        tx.udp->send(test_ip(2, 4), peer.port(), buffer);
        tx.udp->send(test_ip(2, 4), peer.port(), buffer);
    });
    EXPECT_EQ(peer.receive(), "payload");
    EXPECT_EQ(peer.receive(), "payload");
    EXPECT_EQ(on_loop([&] { return buffer->position(); }), 5u);
    tx.close();
}

TEST_F(UdpTest, SendToAHostNameSendsNothing) {
    Receiver tx;
    ASSERT_EQ(tx.open(test_ip(2, 5)), 0);
    PosixUdp peer(test_ip(2, 6));
    auto named = std::make_shared<_ByteBuffer>(std::string("named"));
    auto literal = std::make_shared<_ByteBuffer>(std::string("literal"));
    on_loop([&] {
        tx.udp->send("localhost", peer.port(), named);
        tx.udp->send(test_ip(2, 6), peer.port(), literal);
    });
    EXPECT_EQ(peer.receive(), "literal");  // the first one that arrives
    EXPECT_EQ(count_logged("[ net  ] udp send wrong addr : localhost"), 1);
    tx.close();
}

TEST_F(UdpTest, BindFailuresLeaveASocketToClose) {
    Receiver bad;
    EXPECT_EQ(bad.open("not-an-address"), -1);
    EXPECT_EQ(count_logged("[ net  ] udp bind wrong addr : not-an-address"), 1);
    bad.close();

    Receiver first;
    ASSERT_EQ(first.open(test_ip(2, 7)), 0);
    Receiver second;
    const int rc = second.open(test_ip(2, 7), first.port());
    EXPECT_EQ(rc, UV_EADDRINUSE);
    EXPECT_EQ(count_logged("[ net  ] udp bind failed " + std::to_string(UV_EADDRINUSE)), 1);
    second.close();
    first.close();
}

TEST_F(UdpTest, CloseTwiceGivesOneOnCloseEvenWithoutOwner) {
    Receiver rx;
    ASSERT_EQ(rx.open(test_ip(2, 8)), 0);
    std::weak_ptr<NetworkUdp> watch;
    on_loop([&] {
        watch = rx.udp;
        rx.udp->close();
        rx.udp->close();
        rx.udp.reset();  // only the self reference is left
        EXPECT_FALSE(watch.expired());
    });
    ASSERT_TRUE(wait_until([&] { return rx.closes.load() == 1; }));
    let_loop_pass(0);
    EXPECT_EQ(rx.closes.load(), 1);
    EXPECT_TRUE(on_loop([&] { return watch.expired(); }));
}

// A socket that never held itself still lives until its close has completed.
TEST_F(UdpTest, CloseKeepsAnUnheldSocketUntilItsCompletion) {
    std::atomic<int> closes{0};
    on_loop([&] {
        auto udp = std::make_shared<NetworkUdp>();
        udp->set_on_close([&] { closes.fetch_add(1); });
        udp->close();
    });
    ASSERT_TRUE(wait_until([&] { return closes.load() == 1; }));
}
