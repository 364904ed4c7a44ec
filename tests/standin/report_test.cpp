// The stand-in's report server, driven with raw UDP sockets: it records every
// datagram and answers as told.
#include <gtest/gtest.h>

#include <string>

#include "common/test_net.h"
#include "standin/service.h"
#include "support/sockets.h"

using testing_support::test_ip;

namespace {

using namespace standin;
using standin_test::Udp;

// Only seq varies, so two calls with the same seq give equal bytes; the recording test compares
// the raw datagram on that ground.
std::string report_of(uint32_t seq) {
    return zlib_deflate("{\"cmd\":\"end\",\"seq\":" + std::to_string(seq) + ",\"type\":\"login\"}");
}

class StandinReport : public ::testing::Test {
protected:
    void start(const std::string& addr) {
        addr_ = addr;
        ASSERT_TRUE(service_.start(addr)) << service_.last_error();
    }
    // Sends one datagram and gives the answer's bytes ("" when none came).
    std::string exchange(const std::string& datagram, int timeout_ms = 1000) {
        // A new socket per exchange, so a late answer to an earlier datagram cannot be taken for
        // this one's. It binds to the server's own address with a free port, which is why a
        // record's sender equals addr_.
        Udp udp(addr_);
        EXPECT_TRUE(udp.send_to(addr_, 8000, datagram));
        std::string answer;
        int from_port = 0;
        if (!udp.recv(answer, timeout_ms, &from_port)) return std::string();
        EXPECT_EQ(from_port, 8000);
        return answer;
    }
    static std::string inflated(const std::string& datagram) {
        std::string out;
        // The marker equals no expected answer, so one that came uncompressed fails the comparison
        // and shows why.
        return zlib_inflate(datagram, out) ? out : "<not zlib>";
    }

    Service service_;
    std::string addr_;
};

TEST_F(StandinReport, AcknowledgesEachReportBySeqAndRecordsIt) {
    start(test_ip(44, 1));
    EXPECT_EQ(inflated(exchange(report_of(7))), "{\"seq\":7}");
    ASSERT_TRUE(service_.wait_for_reports(1));
    const ReportRecord r = service_.reports().at(0);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sender, addr_);
    EXPECT_EQ(r.report["seq"].asUInt(), 7u);
    EXPECT_EQ(r.report["type"].asString(), "login");
    EXPECT_EQ(r.answered, "{\"seq\":7}");
    EXPECT_EQ(r.raw, report_of(7));
}

TEST_F(StandinReport, AnswersAsToldOneShotsFirst) {
    start(test_ip(44, 2));
    // One-shots are used up in the order pushed, one per datagram: silence, then 3 + 1 = 4, then
    // zlib-packed text that is not JSON, then bytes sent as they are, without zlib.
    service_.push_report_ack(ReportAck::of(ReportAck::Kind::silent));
    service_.push_report_ack(ReportAck::of(ReportAck::Kind::wrong_seq));
    service_.push_report_ack(ReportAck::of_text("not json"));
    service_.push_report_ack(ReportAck::raw_bytes("{\"seq\":3}"));
    // A short wait, since silence has to be sat out to its full length.
    EXPECT_EQ(exchange(report_of(3), 300), "");
    EXPECT_EQ(inflated(exchange(report_of(3))), "{\"seq\":4}");
    EXPECT_EQ(inflated(exchange(report_of(3))), "not json");
    EXPECT_EQ(exchange(report_of(3)), "{\"seq\":3}");
    // The default again.
    EXPECT_EQ(inflated(exchange(report_of(3))), "{\"seq\":3}");
    service_.set_report_ack(ReportAck::of(ReportAck::Kind::silent));
    EXPECT_EQ(exchange(report_of(3), 300), "");
    // Four one-shots, one default answer and one silence make six: an unanswered report is
    // recorded too.
    ASSERT_TRUE(service_.wait_for_reports(6));
}

TEST_F(StandinReport, BadDatagramsAreRecordedAndGetNoAnswer) {
    start(test_ip(44, 3));
    EXPECT_EQ(exchange("plain bytes", 300), "");
    // This one inflates and parses but is an array, so it fails a later check than the first and
    // its text is kept.
    EXPECT_EQ(exchange(zlib_deflate("[1,2]"), 300), "");
    ASSERT_TRUE(service_.wait_for_reports(2));
    const auto reports = service_.reports();
    EXPECT_FALSE(reports[0].ok);
    EXPECT_EQ(reports[0].error, "not zlib");
    EXPECT_FALSE(reports[1].ok);
    EXPECT_EQ(reports[1].error, "not a json object");
    EXPECT_EQ(reports[1].text, "[1,2]");
}

}  // namespace
