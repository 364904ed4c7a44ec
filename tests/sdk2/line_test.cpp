// The line over a real loopback connection to the stand-in: what it sends, how
// its reader cuts what arrives, and its 500 ms timer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/compress.h"
#include "common/test_net.h"
#include "sdk2/zuvrosdk/login_packets.h"
#include "support/line_fixture.h"

using testing_support::test_ip;

namespace {

using namespace line_test_support;
using zuvro_sdk::LineState;

// A line packet built by hand: flag byte, 24-bit total length, body.
std::string packet(uint8_t flag, const std::string& body, size_t announced = std::string::npos) {
    const size_t length = announced == std::string::npos ? body.size() + 4 : announced;
    std::string out;
    out += static_cast<char>(flag);
    out += static_cast<char>((length >> 16) & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    return out + body;
}

// The texts the reader of line 0 of attempt 1 handed on, in order.
std::vector<std::string> received_texts() {
    std::vector<std::string> out;
    const std::string marker = "recv : [";
    for (const std::string& l : lines_with("tcp.1.0         recv : [")) {
        const size_t close = l.find("] ", l.find(marker));
        out.push_back(l.substr(close + 2));
    }
    return out;
}

class LineTest : public LineFixture {
protected:
    // A line of attempt 1 to the stand-in, its log-in packet received.
    Line connect(const std::string& addr) {
        Line line = open_first_line(addr);
        EXPECT_TRUE(line != nullptr);
        EXPECT_TRUE(standin_.wait_for_texts(1, 1));
        return line;
    }
    // As the server texts leave a line and its online session after a
    // successful log-in, the pong fresh.
    void mark_logged_in(const Line& line, int32_t flags = 0) {
        on_loop([&] {
            session_->set_line_id("L1");
            session_->set_login_state(2);
            // A live line that has just fetched: the session tick leaves it be.
            session_->last_activity_time = now_ms();
            session_->last_fetch_time = now_ms();
            line->line_state = LineState::logged_in;
            line->line_flags = flags;
            line->last_pong_time = now_ms();
        });
    }
    std::vector<std::string> standin_texts() { return standin_.connection(1).texts; }
};

TEST_F(LineTest, FirstPacketIsThePlainLogInPacketAndNoLogLineHoldsTheToken) {
    const Line line = connect(test_ip(10, 1));
    ASSERT_TRUE(line);
    zuvro_sdk::LoginPacketFields fields;
    fields.account = "alice";
    fields.device = "device-1";
    fields.token = kToken;
    fields.uid = 42;
    fields.app_id = standin::kDefaultAppId;
    const std::string text = zuvro_sdk::login_packet_text(fields);

    const standin::ConnectionRecord record = standin_.connection(1);
    ASSERT_EQ(record.packets.size(), 1u);
    EXPECT_EQ(record.packets[0].flag, 0x80);
    EXPECT_EQ(record.packets[0].raw, packet(0x80, text));
    ASSERT_EQ(record.texts.size(), 1u);
    EXPECT_EQ(record.texts[0], text);

    const auto sends = lines_with("tcp.1           send : [0 " + std::to_string(text.size()) + "] login {");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_NE(sends[0].find("\"token\":\"\""), std::string::npos) << sends[0];
    for (const std::string& l : logged_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
    on_loop([&] { EXPECT_EQ(line->line_state, LineState::answer_awaited); });
}

struct PingCase {
    std::string addr;
    int32_t line_flags;
    uint8_t flag_byte;
};

class FirstPing : public LineTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(FirstPing, GoesOutWithTheLineFlags) {
    const PingCase& c = GetParam();
    const Line line = connect(c.addr);
    ASSERT_TRUE(line);
    on_loop([&] {
        line->line_flags = c.line_flags;
        line->send_ping();
        EXPECT_EQ(line->ping_counter, 1u);
        EXPECT_GT(line->last_ping_time, 0u);
    });
    ASSERT_TRUE(standin_.wait_for_texts(1, 2));
    const standin::ConnectionRecord record = standin_.connection(1);
    ASSERT_EQ(record.packets.size(), 2u);
    const std::string body = (c.line_flags & 1) ? compress_string("line_ping:1") : std::string("line_ping:1");
    EXPECT_EQ(record.packets[1].raw, packet(c.flag_byte, body));
    EXPECT_EQ(record.texts[1], "line_ping:1");
    if (c.line_flags == 0) {
        EXPECT_EQ(record.packets[1].raw.substr(0, 4), std::string("\x80\x00\x00\x0F", 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, FirstPing,
                         ::testing::Values(PingCase{test_ip(10, 2), 0, 0x80}, PingCase{test_ip(10, 3), 1, 0x81},
                                           PingCase{test_ip(10, 4), 3, 0x81}));

TEST_F(LineTest, SendWithoutStreamSendsNothingAndTooLargeTextIsRefusedWithALogLine) {
    const Line line = connect(test_ip(10, 5));
    ASSERT_TRUE(line);
    on_loop([&] {
        line->send_packet(std::string(0xFFFFFF - 3, 'x'));
        zuvro_sdk::InterfaceLinkD::ConnInfo loose;
        loose.send_packet("notify nowhere");  // no stream: nothing
        line->send_packet("after");
    });
    ASSERT_TRUE(standin_.wait_for_texts(1, 2));
    EXPECT_EQ(standin_texts().back(), "after");
    EXPECT_EQ(lines_with("send refused : packet too large").size(), 1u);
    EXPECT_TRUE(lines_with("notify nowhere").empty());
}

// What the stand-in sends, and the texts the reader must hand on.
struct ReaderCase {
    const char* name;
    std::string addr;
    std::function<void(standin::Service&)> send;
    std::vector<std::string> texts;
};

class Reader : public LineTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(Reader, CutsTextsInOrder) {
    const ReaderCase& c = GetParam();
    const Line line = connect(c.addr);
    ASSERT_TRUE(line);
    mark_logged_in(line, 0);
    c.send(standin_);
    // A closing text shows that everything before it was handed on.
    ASSERT_TRUE(standin_.send_text(1, "notify end", standin::Encoding::plain));
    ASSERT_TRUE(wait_until([] {
        const auto t = received_texts();
        return !t.empty() && t.back() == "notify end";
    }));
    std::vector<std::string> got = received_texts();
    got.pop_back();
    EXPECT_EQ(got, c.texts);
    EXPECT_FALSE(line_closed(line));
}

std::string zlib(const std::string& s) { return compress_string(s); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    ::testing::Values(
        ReaderCase{"SplitOverChunks", test_ip(10, 10),
                   [](standin::Service& s) {
                       s.set_split_writes(standin::SplitWrites{3, 15});
                       s.send_text(1, "notify split over several chunks", standin::Encoding::plain);
                       s.set_split_writes(standin::SplitWrites{});
                   },
                   {"notify split over several chunks"}},
        ReaderCase{"TwoPacketsInOneChunk", test_ip(10, 11),
                   [](standin::Service& s) {
                       s.send_raw(1, packet(0x80, "notify one") + packet(0x81, zlib("notify two")));
                   },
                   {"notify one", "notify two"}},
        ReaderCase{"NestedRun", test_ip(10, 12),
                   [](standin::Service& s) { s.send_nested(1, {"notify a", "notify b"}, true, true); },
                   {"notify a", "notify b"}},
        ReaderCase{"NestedRunNestingAgain", test_ip(10, 13),
                   [](standin::Service& s) {
                       const std::string inner = packet(0x82, packet(0x80, "notify deep") + packet(0x80, "notify deep2"));
                       s.send_raw(1, packet(0x82, packet(0x80, "notify first") + inner) + packet(0x80, "notify after"));
                   },
                   {"notify first", "notify deep", "notify deep2", "notify after"}},
        ReaderCase{"MalformedInsideNestedRunEndsThatRunOnly", test_ip(10, 14),
                   [](standin::Service& s) {
                       s.send_raw(1, packet(0x82, packet(0x80, "notify in") + packet(0x80, "", 2) +
                                                      packet(0x80, "notify lost")) +
                                         packet(0x80, "notify out"));
                   },
                   {"notify in", "notify out"}},
        ReaderCase{"FlagZeroMeansTheLineFlags", test_ip(10, 15),
                   [](standin::Service& s) {
                       // Line flags 0 here: a zero flag byte reads as plain text.
                       s.send_raw(1, packet(0x00, "notify plain zero"));
                   },
                   {"notify plain zero"}},
        ReaderCase{"EmptyPacketIsAnEmptyText", test_ip(10, 16),
                   [](standin::Service& s) { s.send_raw(1, packet(0x80, "")); }, {""}},
        ReaderCase{"BodyThatDoesNotInflateIsAnEmptyText", test_ip(10, 17),
                   [](standin::Service& s) { s.send_raw(1, packet(0x81, "no zlib here")); }, {""}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST_F(LineTest, FlagZeroAfterLogInReadsAZlibBody) {
    const Line line = connect(test_ip(10, 18));
    ASSERT_TRUE(line);
    mark_logged_in(line, 1);
    ASSERT_TRUE(standin_.send_raw(1, packet(0x00, zlib("notify zipped zero"))));
    ASSERT_TRUE(wait_until([] { return received_texts() == std::vector<std::string>{"notify zipped zero"}; }));
}

TEST_F(LineTest, HeaderAnnouncingFewerThanFourBytesClosesTheLineAndDropsTheChunk) {
    const Line line = connect(test_ip(10, 20));
    ASSERT_TRUE(line);
    mark_logged_in(line);
    ASSERT_TRUE(standin_.send_raw(1, packet(0x80, "notify before") + packet(0x80, "", 3)));
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with("decode packet error size=3, packet.size()=3").size(), 1u);
    EXPECT_TRUE(received_texts().empty());
    EXPECT_TRUE(standin_.wait_for_close(1));
    // Still the current line of the current attempt: a lost line.
    EXPECT_EQ(seen_events(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(LineTest, PacketLongerThanTheReceiveBufferClosesWithOverflow) {
    const Line line = connect(test_ip(10, 21));
    ASSERT_TRUE(line);
    mark_logged_in(line);
    ASSERT_TRUE(standin_.send_raw(1, packet(0x80, std::string(1048576, 'x'), 2 * 1048576)));
    // Each chunk compacts the buffer's unread megabyte: slow under the sanitizers.
    ASSERT_TRUE(wait_until([&] { return line_closed(line); }, std::chrono::seconds(60)));
    ASSERT_EQ(lines_with("tcp.1.0         recv buffer overflow ").size(), 1u);
    EXPECT_TRUE(received_texts().empty());
}

TEST_F(LineTest, DataForAStaleAttemptClosesTheLineSilently) {
    const Line line = connect(test_ip(10, 22));
    ASSERT_TRUE(line);
    mark_logged_in(line);
    on_loop([this] { session_->attempt_seq = 2; });
    ASSERT_TRUE(standin_.send_text(1, "notify late", standin::Encoding::plain));
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with("tcp.1.0         close on data 2 conn").size(), 1u);
    EXPECT_TRUE(received_texts().empty());
    EXPECT_TRUE(seen_events().empty());
}

TEST_F(LineTest, DataOutsideTheStageConnClosesTheLine) {
    const Line line = connect(test_ip(10, 23));
    ASSERT_TRUE(line);
    on_loop([this] { session_->stage = "dns"; });
    ASSERT_TRUE(standin_.send_text(1, "notify late", standin::Encoding::plain));
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with("close on data 1 dns").size(), 1u);
}

TEST_F(LineTest, UnansweredLogInTimesOutAfterFiveSeconds) {
    const Line line = connect(test_ip(10, 30));
    ASSERT_TRUE(line);
    // Still inside the time-out: two ticks pass and the line stays.
    shift_clock(3000);
    pass_real_time(std::chrono::milliseconds(1100));
    EXPECT_FALSE(line_closed(line));
    EXPECT_TRUE(lines_with("line login timeout").empty());
    shift_clock(1100);
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(lines_with(": line login timeout 1").size(), 1u);
    EXPECT_EQ(seen_events(), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_TRUE(standin_.wait_for_close(1));
}

TEST_F(LineTest, PingAfterThePingIntervalThenUnansweredPingClosesTheLine) {
    const Line line = connect(test_ip(10, 31));
    ASSERT_TRUE(line);
    on_loop([this] { session_->config_ping_time = 3000; });
    mark_logged_in(line);
    shift_clock(3001);
    ASSERT_TRUE(standin_.wait_for_texts(1, 2));
    EXPECT_EQ(standin_texts()[1], "line_ping:1");
    on_loop([&] { EXPECT_TRUE(line->ping_outstanding()); });
    // The stand-in does not answer pings before a log-in: the ping times out.
    shift_clock(8001);
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(standin_texts().size(), 2u);
    EXPECT_EQ(seen_events(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(LineTest, PongArrivingInTheSameMillisecondAsThePingStillAllowsTheNextPing) {
    const Line line = connect(test_ip(10, 32));
    ASSERT_TRUE(line);
    mark_logged_in(line);
    on_loop([&] {
        line->last_ping_time = now_ms();
        line->last_pong_time = line->last_ping_time;
    });
    shift_clock(10001);
    ASSERT_TRUE(standin_.wait_for_texts(1, 2));
    EXPECT_EQ(standin_texts()[1], "line_ping:1");
}

TEST_F(LineTest, NoNewPingInTheBackgroundButAnOutstandingOneStillTimesOut) {
    const Line line = connect(test_ip(10, 33));
    ASSERT_TRUE(line);
    on_loop([this] { session_->background = true; });
    mark_logged_in(line);
    shift_clock(20000);
    // Three ticks see the due ping and send none.
    pass_real_time(std::chrono::milliseconds(1600));
    EXPECT_EQ(standin_texts().size(), 1u);
    on_loop([this] { session_->background = false; });
    ASSERT_TRUE(standin_.wait_for_texts(1, 2));
    EXPECT_EQ(standin_texts()[1], "line_ping:1");
    on_loop([this] { session_->background = true; });
    shift_clock(8001);
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_EQ(standin_texts().size(), 2u);
}

TEST_F(LineTest, CloseStopsTheTimerAndClosesTheStream) {
    const Line line = connect(test_ip(10, 34));
    ASSERT_TRUE(line);
    on_loop([&] {
        line->close();
        EXPECT_EQ(line->stream, nullptr);
        EXPECT_FALSE(line->timer);
        // The close handler sets the state once the stream has closed.
        EXPECT_EQ(line->line_state, LineState::answer_awaited);
    });
    ASSERT_TRUE(wait_line_closed(line));
    EXPECT_TRUE(standin_.wait_for_close(1));
    on_loop([&] { line->close(); });  // a second close does nothing
}

}  // namespace
