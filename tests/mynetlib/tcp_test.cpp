#include <gtest/gtest.h>

#include <uv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "mynetlib/address.h"
#include "mynetlib/support/loop_at_rest.h"
#include "mynetlib/support/pool_blocker.h"
#include "mynetlib/support/posix_server.h"
#include "mynetlib/tcp_client.h"

using mynet::_ByteBuffer;
using mynet::NetworkTcpClient;
using mynet::NetworkTcpStream;
using net_test::let_loop_pass;
using testing_support::count_logged;
using testing_support::on_loop;
using testing_support::test_ip;
using testing_support::wait_until;

namespace {

// One connection attempt and what it delivered. The client's owner drops its
// reference as soon as connect has returned; the stream is kept only when asked.
struct Connection {
    std::atomic<int> connected{0};
    std::atomic<int> errors{0};
    std::atomic<int> closes{0};
    std::atomic<int> early_events{0};  // events seen before connect returned
    bool returned = false;             // network thread only
    int code = 1;
    std::string text;
    std::string log_at_error;  // the failure was logged before the event came

    std::shared_ptr<NetworkTcpStream> stream;  // network thread only
    std::mutex lock;
    std::string received;
    std::vector<std::shared_ptr<_ByteBuffer>> chunks;

    void start(const std::string& host, int port, int timeout_ms, bool keep_stream = true) {
        on_loop([&, host, port, timeout_ms, keep_stream] {
            auto client = std::make_shared<NetworkTcpClient>(host, port, timeout_ms);
            client->set_on_connected([this, keep_stream](NetworkTcpClient*, NetworkTcpStream* s) {
                if (!returned) early_events.fetch_add(1);
                s->set_on_read([this](NetworkTcpStream*, std::shared_ptr<_ByteBuffer>& b) {
                    std::lock_guard<std::mutex> guard(lock);
                    chunks.push_back(b);
                    received += b->get_rest();
                });
                s->set_on_close([this](NetworkTcpStream*) { closes.fetch_add(1); });
                if (keep_stream) stream = s->shared_from_this();
                connected.fetch_add(1);
            });
            client->set_on_connect_error([this](NetworkTcpClient*, int c, const std::string& t) {
                if (!returned) early_events.fetch_add(1);
                code = c;
                text = t;
                errors.fetch_add(1);
            });
            returned = false;
            client->connect();
            returned = true;
        });
    }

    std::string got() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

    // Closes the kept stream, if still open, and lets it go once closed.
    void finish() {
        const bool open = on_loop([this] {
            if (!stream || stream->closed()) return false;
            stream->close();
            return true;
        });
        if (open) {
            EXPECT_TRUE(wait_until([this] { return closes.load() == 1; }));
        }
        on_loop([this] { stream.reset(); });
    }
};

class TcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::capture_logs();
        at_rest_ = std::make_unique<net_test::LoopAtRest>();
    }
    // The stream closed, and every connect time-out started by the test has run.
    void TearDown() override {
        conn.finish();
        EXPECT_TRUE(at_rest_->back_to_rest()) << net_test::active_loop_handles() << " active handles, "
                                              << at_rest_->before() << " before the test";
    }

    Connection conn;
    std::unique_ptr<net_test::LoopAtRest> at_rest_;
};

}  // namespace

TEST_F(TcpTest, ConnectDeliversOneEventAndCarriesBytesBothWays) {
    net_test::Listener server(test_ip(1, 1));
    conn.start(test_ip(1, 1), server.port(), 300);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    EXPECT_EQ(conn.early_events.load(), 0);
    EXPECT_EQ(count_logged("[ net  ] connect to " + test_ip(1, 1)), 1);

    const mynet::InetSocketAddress peer = on_loop([&] { return conn.stream->peer_address(); });
    EXPECT_EQ(peer.ip, test_ip(1, 1));
    EXPECT_EQ(peer.port(), server.port());
    EXPECT_TRUE(on_loop([&] { return conn.stream->no_delay(); }));
    // Asked again (the system is asked once): the same peer.
    const mynet::InetSocketAddress again = on_loop([&] { return conn.stream->peer_address(); });
    EXPECT_EQ(again.ip, peer.ip);
    EXPECT_EQ(again.port(), peer.port());

    net_test::write_all(fd, "hello");
    EXPECT_TRUE(wait_until([&] { return conn.got() == "hello"; }));
    on_loop([&] { conn.stream->send(std::string("ping")); });
    EXPECT_EQ(net_test::read_bytes(fd, 4), "ping");

    // The time-out fires after the connect and changes nothing.
    let_loop_pass(300);
    EXPECT_EQ(conn.connected.load(), 1);
    EXPECT_EQ(conn.errors.load(), 0);
    EXPECT_EQ(count_logged("tcp connect timeout"), 0);
    net_test::close_fd(fd);
}

TEST_F(TcpTest, NameIsResolvedToIpv4) {
    net_test::Listener server("127.0.0.1");
    conn.start("localhost", server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    EXPECT_EQ(on_loop([&] { return conn.stream->peer_ip(); }), "127.0.0.1");
    net_test::close_fd(fd);
}

TEST_F(TcpTest, PeerAddressHasRoomForIpv6) {
    net_test::Listener server("::1");
    conn.start("::1", server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    const mynet::InetSocketAddress peer = on_loop([&] { return conn.stream->peer_address(); });
    EXPECT_EQ(peer.ip, "::1");
    EXPECT_EQ(peer.port(), server.port());
    net_test::close_fd(fd);
}

TEST_F(TcpTest, RefusedConnectFailsOnceWithTheDescription) {
    int port = 0;
    const int fd = net_test::bound_not_listening(test_ip(1, 2), port);
    ASSERT_GE(fd, 0);
    conn.start(test_ip(1, 2), port, 500);
    ASSERT_TRUE(wait_until([&] { return conn.errors.load() == 1; }));
    EXPECT_EQ(conn.code, UV_ECONNREFUSED);
    EXPECT_EQ(conn.text, "connection refused");
    EXPECT_EQ(conn.early_events.load(), 0);
    EXPECT_EQ(count_logged("[ net  ] on tcp connect failed2 : " + test_ip(1, 2) + ":" + std::to_string(port) + " " +
                           std::to_string(UV_ECONNREFUSED) + " connection refused"),
              1);
    let_loop_pass(500);  // the time-out finds the attempt ended
    EXPECT_EQ(conn.errors.load(), 1);
    EXPECT_EQ(conn.connected.load(), 0);
    EXPECT_EQ(count_logged("tcp connect timeout"), 0);
    EXPECT_EQ(count_logged("close when closed"), 0);
    net_test::close_fd(fd);
}

// A listener with a backlog of 0 takes one connection into its queue; while
// that one waits unaccepted, further handshakes are dropped and a connect hangs.
TEST_F(TcpTest, ConnectWithoutAnswerTimesOut) {
    net_test::Listener server(test_ip(1, 3), 0);
    const int filler = net_test::connect_to(test_ip(1, 3), server.port());
    ASSERT_GE(filler, 0);
    conn.start(test_ip(1, 3), server.port(), 300);
    ASSERT_TRUE(wait_until([&] { return conn.errors.load() == 1; }));
    // The connect still in flight is cancelled by the close; its failure is what
    // the event reports.
    EXPECT_EQ(conn.code, UV_ECANCELED);
    EXPECT_EQ(conn.text, mynet::error_text(UV_ECANCELED));
    EXPECT_EQ(conn.connected.load(), 0);
    EXPECT_EQ(count_logged("[ net  ] tcp connect timeout to " + test_ip(1, 3) + ":" + std::to_string(server.port())), 1);
    let_loop_pass(0);
    EXPECT_EQ(conn.errors.load(), 1);
    net_test::close_fd(filler);
}

// The time-out comes while the name is still being resolved: no connect was
// started, so the event carries no code; the late answer only logs.
TEST_F(TcpTest, TimeoutDuringResolutionReportsNoCode) {
    net_test::PoolBlocker pool(net_test::PoolBlocker::pool_size());
    ASSERT_TRUE(pool.all_blocked());
    conn.start("localhost", 8180, 30);
    ASSERT_TRUE(wait_until([&] { return conn.errors.load() == 1; }));
    EXPECT_EQ(conn.code, 0);
    EXPECT_EQ(conn.text, "");
    EXPECT_EQ(count_logged("[ net  ] tcp connect timeout to localhost:8180"), 1);
    pool.release();
    ASSERT_TRUE(wait_until([] { return count_logged("[ net  ] Client Closed before getaddrinfo") == 1; }));
    let_loop_pass(0);
    EXPECT_EQ(conn.errors.load(), 1);
    EXPECT_EQ(conn.connected.load(), 0);
}

// Texts that are no IP literal go to the resolver, which fails at once for
// these without sending a query.
TEST_F(TcpTest, HostThatIsNoAddressFailsWithoutCode) {
    const std::string hosts[] = {"127.0.0.256", "fe80::zz", std::string(64, 'x') + ".invalid"};
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        testing_support::clear_logged();
        Connection c;
        c.start(host, 8180, 1000);
        ASSERT_TRUE(wait_until([&] { return c.errors.load() == 1; }));
        EXPECT_EQ(c.code, 0);
        EXPECT_EQ(c.text, "");
        EXPECT_EQ(c.early_events.load(), 0);
        EXPECT_EQ(count_logged("[ net  ] on get addr error :"), 1);
        EXPECT_EQ(c.connected.load(), 0);
    }
}

TEST_F(TcpTest, BurstArrivesInReadsOfAtMost2048Bytes) {
    net_test::Listener server(test_ip(1, 4));
    conn.start(test_ip(1, 4), server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    std::string burst(5000, '\0');
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>(i * 7);
    net_test::write_all(fd, burst);
    ASSERT_TRUE(wait_until([&] { return conn.got().size() == burst.size(); }));
    EXPECT_EQ(conn.got(), burst);
    std::lock_guard<std::mutex> guard(conn.lock);
    EXPECT_GE(conn.chunks.size(), 3u);
    std::set<const _ByteBuffer*> distinct;
    for (const auto& chunk : conn.chunks) {
        EXPECT_LE(chunk->limit(), 2048u);
        EXPECT_EQ(chunk->capacity(), chunk->limit());
        distinct.insert(chunk.get());
    }
    EXPECT_EQ(distinct.size(), conn.chunks.size());
    net_test::close_fd(fd);
}

TEST_F(TcpTest, HighWaterOncePerCrossingAndDrainBelowLowMark) {
    net_test::Listener server(test_ip(1, 5));
    conn.start(test_ip(1, 5), server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));

    std::atomic<int> highs{0};
    std::atomic<int> drains{0};
    std::atomic<unsigned> high_pending{0};
    std::atomic<unsigned> drain_pending{0};
    on_loop([&] {
        conn.stream->set_on_high_water([&](NetworkTcpStream*, unsigned p) {
            high_pending = p;
            highs.fetch_add(1);
        });
        conn.stream->set_on_drain([&](NetworkTcpStream*, unsigned p) {
            drain_pending = p;
            drains.fetch_add(1);
        });
    });
    const uint32_t high = on_loop([&] { return conn.stream->high_water_mark(); });
    ASSERT_EQ(high, 1048576u);

    // Sizes adding up to one byte over the mark, all queued in one task, so
    // before any write completes.
    auto send_round = [&] {
        return on_loop([&] {
            const int before = highs.load();
            auto big = std::make_shared<_ByteBuffer>(std::string(high, 'b'));
            auto one = std::make_shared<_ByteBuffer>(std::string("1"));
            EXPECT_EQ(conn.stream->send(big), 0);
            EXPECT_EQ(highs.load(), before);  // exactly at the mark is not over it
            EXPECT_EQ(conn.stream->send(one), 0);
            EXPECT_EQ(highs.load(), before + 1);
            EXPECT_EQ(conn.stream->send(one), 0);  // still over: no second call
            EXPECT_EQ(highs.load(), before + 1);
            EXPECT_FALSE(conn.stream->writable());
            return conn.stream->pending();
        });
    };
    EXPECT_EQ(send_round(), high + 2);
    EXPECT_EQ(high_pending.load(), high + 1);

    EXPECT_EQ(net_test::read_bytes(fd, high + 2, 10000).size(), high + 2);
    ASSERT_TRUE(wait_until([&] { return drains.load() == 1; }));
    EXPECT_LT(drain_pending.load(), 32768u);
    ASSERT_TRUE(wait_until([&] { return on_loop([&] { return conn.stream->pending(); }) == 0u; }));
    EXPECT_TRUE(on_loop([&] { return conn.stream->writable(); }));

    // Below the mark nothing is called; the next crossing calls it again.
    on_loop([&] { conn.stream->send(std::string("small")); });
    EXPECT_EQ(net_test::read_bytes(fd, 5), "small");
    ASSERT_TRUE(wait_until([&] { return on_loop([&] { return conn.stream->pending(); }) == 0u; }));
    EXPECT_EQ(drains.load(), 1);
    EXPECT_EQ(send_round(), high + 2);
    EXPECT_EQ(highs.load(), 2);
    EXPECT_EQ(net_test::read_bytes(fd, high + 2, 10000).size(), high + 2);
    ASSERT_TRUE(wait_until([&] { return drains.load() == 2; }));
    net_test::close_fd(fd);
}

TEST_F(TcpTest, SecondCloseAndSendAfterCloseOnlyLog) {
    net_test::Listener server(test_ip(1, 6));
    conn.start(test_ip(1, 6), server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    const int sent = on_loop([&] {
        conn.stream->close();
        conn.stream->close();
        return conn.stream->send(std::make_shared<_ByteBuffer>(std::string("lost")));  // before the completion
    });
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(wait_until([&] { return conn.closes.load() == 1; }));
    EXPECT_EQ(on_loop([&] { return conn.stream->send(std::make_shared<_ByteBuffer>(std::string("late"))); }), 0);
    EXPECT_EQ(count_logged("close when closed"), 1);
    EXPECT_EQ(count_logged(" is closed"), 2);
    EXPECT_TRUE(net_test::reads_end_of_stream(fd));  // nothing was written
    let_loop_pass(0);
    EXPECT_EQ(conn.closes.load(), 1);
    EXPECT_EQ(on_loop([&] { return conn.stream->peer_ip(); }), "");
    net_test::close_fd(fd);
}

// The owner kept no reference to the stream: the handle keeps it until closed.
TEST_F(TcpTest, PeerEndOrResetClosesTheStreamOnce) {
    struct Case {
        std::string ip;
        bool reset;
    };
    for (const Case& c : {Case{test_ip(1, 7), false}, Case{test_ip(1, 8), true}}) {
        SCOPED_TRACE(c.ip);
        net_test::Listener server(c.ip);
        Connection unowned;
        unowned.start(c.ip, server.port(), 1000, false);
        const int fd = server.accept_one();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(wait_until([&] { return unowned.connected.load() == 1; }));
        if (c.reset) {
            net_test::close_with_reset(fd);
        } else {
            net_test::close_fd(fd);
        }
        ASSERT_TRUE(wait_until([&] { return unowned.closes.load() == 1; }));
        let_loop_pass(0);
        EXPECT_EQ(unowned.closes.load(), 1);
        EXPECT_EQ(count_logged("close when closed"), 0);
    }
}

// A write that cannot finish before the close completes with a failure: no
// on_written, the stream's close is only repeated in the log.
TEST_F(TcpTest, WriteCutShortByCloseFails) {
    net_test::Listener server(test_ip(1, 9));
    conn.start(test_ip(1, 9), server.port(), 1000);
    const int fd = server.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return conn.connected.load() == 1; }));
    std::atomic<int> written{0};
    on_loop([&] {
        conn.stream->set_on_written([&](NetworkTcpStream*, std::shared_ptr<_ByteBuffer>&) { written.fetch_add(1); });
        // Far more than the socket buffers take while the peer reads nothing.
        EXPECT_EQ(conn.stream->send(std::make_shared<_ByteBuffer>(std::string(32u << 20, 'w'))), 0);
        conn.stream->close();
    });
    ASSERT_TRUE(wait_until([&] { return conn.closes.load() == 1; }));
    EXPECT_EQ(written.load(), 0);
    EXPECT_EQ(count_logged("[ net  ] send error. " + std::to_string(UV_ECANCELED)), 1);
    EXPECT_EQ(count_logged("close when closed"), 1);
    net_test::close_fd(fd);
}
