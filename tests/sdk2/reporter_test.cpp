// The reporter against the stand-in's report server, or against a test that
// plays the report server itself: records in order with their seq, the
// acknowledgement and what it must come from, resending after a lost one,
// reporting switched off, the queue's bound and the socket's family.
#include "common/test_net.h"
#include "sdk2/zuvrosdk/reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "common/log_capture.h"
#include "common/test_net.h"
#include "common/wait.h"
#include "mynetlib/address.h"
#include "mynetlib/udp.h"
#include "sdk2/zuvrosdk/json.h"
#include "sdk2/support/session_on_loop.h"
#include "sdk2/support/udp_peer.h"
#include "standin/codec.h"
#include "standin/service.h"

using testing_support::test_ip;

namespace {

using testing_support::count_logged;
using testing_support::on_loop;
using testing_support::UdpPeer;
using testing_support::wait_until;
using zuvro_sdk::Reporter2;
using Millis = std::chrono::milliseconds;

Json::Value object_of(const char* name, const Json::Value& value) {
    Json::Value o(Json::objectValue);
    o[name] = value;
    return o;
}

std::string ack(uint32_t seq) { return standin::zlib_deflate("{\"seq\":" + std::to_string(seq) + "}"); }

// The record a datagram carries (null when it does not inflate to JSON).
Json::Value record_of(const std::string& datagram) {
    std::string text;
    Json::Value record;
    if (!standin::zlib_inflate(datagram, text) || !standin::json_read(text, record)) return Json::Value();
    return record;
}

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::run_out_retired_report_sends());
        testing_support::capture_logs();
        reporter_ = on_loop([] { return new Reporter2(); });
    }
    // A reporter may go while its socket and a resolution are still open.
    void TearDown() override {
        on_loop([this] { delete reporter_; });
        service_.stop();
    }

    void start_standin(const std::string& addr) {
        standin::Options options;
        options.addr = addr;
        options.discovery_ports = {};
        options.line_ports = {};
        ASSERT_TRUE(service_.start(options)) << service_.last_error();
    }
    void point_at(const std::string& host) {
        on_loop([&] { reporter_->set_host_for_tests(host); });
    }
    template <typename Fn>
    auto with(Fn fn) -> decltype(fn(std::declval<Reporter2&>())) {
        return on_loop([this, fn]() { return fn(*reporter_); });
    }
    // One finished record of that type and key.
    void report(const std::string& type, const std::string& key) {
        with([&](Reporter2& r) { r.begin(type, key, object_of("n", 1))->end(true, "ok", Json::Value()); });
    }
    size_t queued() {
        return with([](Reporter2& r) { return r.queued().size(); });
    }
    uint32_t oldest_seq() {
        return with([](Reporter2& r) { return r.queued().empty() ? 9999u : r.queued().front()["seq"].asUInt(); });
    }
    std::vector<uint32_t> reported_seqs() {
        std::vector<uint32_t> out;
        for (const standin::ReportRecord& r : service_.reports()) out.push_back(r.report["seq"].asUInt());
        return out;
    }

    standin::Service service_;
    Reporter2* reporter_ = nullptr;
};

TEST_F(ReporterTest, RecordsGoOutInOrderWithTheirSeqAndLeaveTheQueueWhenAcknowledged) {
    start_standin(test_ip(20, 1));
    point_at(test_ip(20, 1));
    const uint64_t before = now_ms();
    with([](Reporter2& r) {
        Json::Value common(Json::objectValue);
        common["vid"] = "app";
        r.set_common(common);
        auto login = r.begin("login", "appalice1", object_of("rmc", 3));
        auto invite = r.begin("invite", "9_1", object_of("ct", "p"));
        r.begin("call", "9_2", object_of("method", "user_sendmsg"));
        invite->phase("ack", Json::Value(Json::objectValue));
        // Records already made keep the block they were made with.
        common["vid"] = "other";
        r.set_common(common);
        login->end(true, "success", object_of("uid", 5));
        invite->end(false, "recall", Json::Value());
        EXPECT_TRUE(login->ended);
        EXPECT_FALSE(r.begin("chrp", "x", Json::Value())->ended);
        EXPECT_EQ(r.open_records(), 2u);  // the call and the chrp record
        EXPECT_EQ(r.next_seq(), 3u);
    });
    ASSERT_TRUE(service_.wait_for_reports(3));
    ASSERT_TRUE(wait_until([&] { return queued() == 0; }));
    const auto reports = service_.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reported_seqs(), (std::vector<uint32_t>{0, 1, 2}));

    const Json::Value& phase = reports[0].report;
    EXPECT_EQ(phase["cmd"].asString(), "phase");
    EXPECT_EQ(phase["type"].asString(), "invite");
    EXPECT_EQ(phase["key"].asString(), "9_1");
    EXPECT_EQ(phase["phase"].asString(), "ack");
    EXPECT_EQ(standin::json_compact(phase["param_start"]), "{\"ct\":\"p\"}");
    EXPECT_EQ(standin::json_compact(phase["common"]), "{\"vid\":\"app\"}");
    EXPECT_FALSE(phase.isMember("isok"));

    const Json::Value& login = reports[1].report;
    EXPECT_EQ(login["cmd"].asString(), "end");
    EXPECT_EQ(login["type"].asString(), "login");
    EXPECT_TRUE(login["isok"].asBool());
    EXPECT_EQ(login["result"].asString(), "success");
    EXPECT_EQ(standin::json_compact(login["param_start"]), "{\"rmc\":3}");
    EXPECT_EQ(standin::json_compact(login["param_end"]), "{\"uid\":5}");
    EXPECT_EQ(standin::json_compact(login["common"]), "{\"vid\":\"other\"}");
    EXPECT_GE(login["time"].asUInt64(), before);
    EXPECT_GE(login["now"].asUInt64(), login["time"].asUInt64());
    EXPECT_LT(login["duration"].asUInt64(), 5000u);

    const Json::Value& recall = reports[2].report;
    EXPECT_FALSE(recall["isok"].asBool());
    EXPECT_EQ(recall["result"].asString(), "recall");
    EXPECT_EQ(standin::json_compact(recall["param_end"]), "{}");

    // All three through one socket, each logged with the address it went to.
    const int port = with([](Reporter2& r) { return r.socket() ? r.socket()->local_address().port() : 0; });
    for (const auto& r : reports) EXPECT_EQ(r.sender_port, port);
    EXPECT_EQ(count_logged(" : send rp 0 " + test_ip(20, 1)), 1);
    EXPECT_EQ(count_logged(" : rpt host " + test_ip(20, 1) + " " + test_ip(20, 1)), 1);
    EXPECT_EQ(count_logged(" : new rpt udp"), 1);
}

TEST_F(ReporterTest, EndOrPhaseOfARecordNotOpenIsLoggedAndDropped) {
    point_at(test_ip(20, 2));  // nothing listens; nothing is acknowledged
    with([](Reporter2& r) {
        auto record = r.begin("login", "K7", Json::Value(Json::objectValue));
        record->end(false, "failed", Json::Value(Json::objectValue));
        record->end(false, "failed", Json::Value(Json::objectValue));
        record->phase("ack", Json::Value(Json::objectValue));
        r.end("call", "K7", true, "success", Json::Value());
        EXPECT_EQ(r.queued().size(), 1u);
        EXPECT_EQ(r.next_seq(), 1u);
    });
    EXPECT_EQ(count_logged(" : end : can't find k K7 login "), 1);
    EXPECT_EQ(count_logged(" : phase : can't find k K7 login ack"), 1);
    EXPECT_EQ(count_logged(" : end : can't find k K7 call "), 1);
}

TEST_F(ReporterTest, TwoRecordsOpenedUnderOneNameEachEndAsThemselves) {
    point_at(test_ip(20, 9));  // nothing listens
    with([](Reporter2& r) {
        // Two calls in one millisecond get one key.
        auto first = r.begin("call", "9_5", object_of("method", "user_sendmsg"));
        auto second = r.begin("call", "9_5", object_of("method", "user_ext_call"));
        EXPECT_EQ(r.open_records(), 1u);
        first->end(true, "success", object_of("way", 2));
        // The newer record is still open under the name.
        EXPECT_EQ(r.open_records(), 1u);
        EXPECT_FALSE(second->ended);
        second->phase("ack", Json::Value(Json::objectValue));
        second->end(false, "timeout", object_of("way", 0));
        EXPECT_EQ(r.open_records(), 0u);
        ASSERT_EQ(r.queued().size(), 3u);
        EXPECT_EQ(r.queued()[0]["param_start"]["method"].asString(), "user_sendmsg");
        EXPECT_EQ(r.queued()[0]["result"].asString(), "success");
        EXPECT_EQ(r.queued()[1]["param_start"]["method"].asString(), "user_ext_call");
        EXPECT_EQ(r.queued()[1]["cmd"].asString(), "phase");
        EXPECT_EQ(r.queued()[2]["param_start"]["method"].asString(), "user_ext_call");
        EXPECT_EQ(r.queued()[2]["result"].asString(), "timeout");
        // An ended record adds nothing more.
        first->phase("late", Json::Value());
        EXPECT_EQ(r.queued().size(), 3u);
    });
    EXPECT_EQ(count_logged(" : phase : can't find k 9_5 call late"), 1);
}

TEST_F(ReporterTest, AnAckCountsOnlyFromAReportAddressAtPort8000AndForTheOldestRecord) {
    // The test is the report server.
    UdpPeer server(test_ip(20, 3), 8000);
    UdpPeer other_port(test_ip(20, 3), 8001);
    UdpPeer other_host(test_ip(20, 4), 8000);
    ASSERT_TRUE(server.bound() && other_port.bound() && other_host.bound());
    point_at(test_ip(20, 3));
    report("login", "a");
    report("login", "b");
    std::string datagram;
    int reporter_port = 0;
    ASSERT_TRUE(server.recv(datagram, 5000, &reporter_port));
    EXPECT_EQ(record_of(datagram)["seq"].asUInt(), 0u);

    // Each ignored answer is followed by one that logs: once that one is
    // logged, the one before it has been read too (one receive queue).
    int json_errors = 0;
    const auto marker = [&] {
        ASSERT_TRUE(server.send_to(test_ip(20, 3), reporter_port, standin::zlib_deflate("no json")));
        ++json_errors;
        ASSERT_TRUE(wait_until([&] { return count_logged(" : error wrong json") == json_errors; }))
            << count_logged(" : error wrong json");
    };
    const struct {
        UdpPeer* from;
        std::string bytes;
        bool logs;
    } cases[] = {
        {&other_port, ack(0), false},
        {&other_host, ack(0), false},
        {&server, ack(1), false},  // another record
        {&server, ack(7), false},
        {&server, "not zlib at all", true},
        {&server, standin::zlib_deflate("not json"), true},
        {&server, standin::zlib_deflate("{\"other\":0}"), true},
        {&server, standin::zlib_deflate("{\"seq\":\"0\"}"), true},
        {&server, standin::zlib_deflate("{\"seq\":-1}"), true},
        {&server, standin::zlib_deflate("[0]"), true},
        {&server, std::string(), false},  // an empty datagram
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_TRUE(c.from->send_to(test_ip(20, 3), reporter_port, c.bytes));
        if (c.logs) {
            ++json_errors;
            ASSERT_TRUE(wait_until([&] { return count_logged(" : error wrong json") == json_errors; }));
        } else {
            marker();
        }
        EXPECT_EQ(queued(), 2u);
        EXPECT_EQ(oldest_seq(), 0u);
    }
    // The right one: the record goes and the next one is sent.
    ASSERT_TRUE(server.send_to(test_ip(20, 3), reporter_port, ack(0)));
    ASSERT_TRUE(wait_until([&] { return queued() == 1; }));
    EXPECT_EQ(oldest_seq(), 1u);
    ASSERT_TRUE(server.recv(datagram));
    EXPECT_EQ(record_of(datagram)["seq"].asUInt(), 1u);
    EXPECT_EQ(count_logged(" : error wrong json"), json_errors);
}

TEST_F(ReporterTest, ALostAckSendsTheSameRecordAgainThroughANewSocketEachTime) {
    start_standin(test_ip(21, 5));
    // Two answers lost, the third given.
    service_.push_report_ack(standin::ReportAck::of(standin::ReportAck::Kind::silent));
    service_.push_report_ack(standin::ReportAck::of(standin::ReportAck::Kind::silent));
    point_at(test_ip(21, 5));
    report("login", "lost");
    ASSERT_TRUE(service_.wait_for_reports(1));
    // Five seconds without an answer: the send fails, its socket closes.
    base::clock_shift_for_tests(5000);
    ASSERT_TRUE(service_.wait_for_reports(2));
    base::clock_shift_for_tests(5000);
    ASSERT_TRUE(service_.wait_for_reports(3));
    ASSERT_TRUE(wait_until([&] { return queued() == 0; }));
    const auto reports = service_.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reported_seqs(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_NE(reports[0].sender_port, reports[1].sender_port);
    EXPECT_NE(reports[1].sender_port, reports[2].sender_port);
    EXPECT_NE(reports[0].sender_port, reports[2].sender_port);
    for (size_t i = 1; i < reports.size(); ++i) {
        // A new "now" at each attempt; the record itself is the same.
        EXPECT_GE(reports[i].report["now"].asUInt64(), reports[i - 1].report["now"].asUInt64() + 5000);
        EXPECT_EQ(reports[i].report["time"], reports[0].report["time"]);
    }
    EXPECT_EQ(count_logged(" : close rpt udp"), 2);
    EXPECT_EQ(count_logged(" : new rpt udp"), 3);
    // The host was resolved again after each close.
    EXPECT_TRUE(wait_until([] { return count_logged(" : rpt host " + test_ip(21, 5) + " " + test_ip(21, 5)) >= 3; }));
}

TEST_F(ReporterTest, ARecordNoDatagramCanCarryIsDroppedInsteadOfHoldingBackTheRest) {
    start_standin(test_ip(20, 10));
    point_at(test_ip(20, 10));
    with([](Reporter2& r) {
        // Each text is cut, but a record of many members can still be beyond
        // what compression takes, or what one datagram holds.
        Json::Value big(Json::objectValue);
        for (int i = 0; i < 5000; ++i) big["m" + std::to_string(i)] = std::string(250, '5');
        r.begin("invite", "big", big)->end(false, "recall", Json::Value());
        Json::Value noisy(Json::objectValue);
        uint32_t seed = 7;
        for (int m = 0; m < 600; ++m) {
            std::string noise;
            for (int i = 0; i < 200; ++i) {
                seed = seed * 1103515245u + 12345u;
                noise.push_back(static_cast<char>('A' + ((seed >> 16) % 26)));
            }
            noisy["m" + std::to_string(m)] = noise;
        }
        r.begin("invite", "noisy", noisy)->end(false, "recall", Json::Value());
        r.begin("login", "small", Json::Value())->end(true, "success", Json::Value());
    });
    ASSERT_TRUE(service_.wait_for_reports(1));
    ASSERT_TRUE(wait_until([&] { return queued() == 0; }));
    EXPECT_EQ(reported_seqs(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(count_logged(" : rpt drop 0 : too large"), 1);
    EXPECT_EQ(count_logged(" : rpt drop 1 : too large"), 1);
}

TEST_F(ReporterTest, LongTextsAreCutInEveryPartOfARecord) {
    const std::string addr = testing_support::test_ip(212, 1);
    start_standin(addr);
    point_at(addr);
    const std::string long_text(300000, 'x');
    with([&](Reporter2& r) {
        r.set_common(object_of("deviceinfo", long_text));
        Json::Value start(Json::objectValue);
        start["callee"] = long_text;
        start["list"].append(long_text);
        start["n"] = 7;
        auto record = r.begin("invite", long_text, start);
        EXPECT_EQ(record->start_params["callee"].asString().size(), zuvro_sdk::kReportTextLimit);
        record->phase("ack", object_of("p", long_text));
        record->end(true, "bye", object_of("e", long_text));
        EXPECT_LT(r.queued_bytes(), 4000u);
    });
    ASSERT_TRUE(service_.wait_for_reports(2));
    const std::string cut(zuvro_sdk::kReportTextLimit, 'x');
    const auto reports = service_.reports();
    for (const auto& report : reports) {
        const Json::Value& record = report.report;
        EXPECT_EQ(record["key"].asString(), cut);
        EXPECT_EQ(record["common"]["deviceinfo"].asString(), cut);
        EXPECT_EQ(record["param_start"]["callee"].asString(), cut);
        EXPECT_EQ(record["param_start"]["list"][0].asString(), cut);
        EXPECT_EQ(record["param_start"]["n"].asInt(), 7);
    }
    EXPECT_EQ(reports.at(0).report["param_phase"]["p"].asString(), cut);
    EXPECT_EQ(reports.at(1).report["param_end"]["e"].asString(), cut);
}

TEST_F(ReporterTest, WhileDisabledRecordsAreKeptButNothingIsResolvedOrSent) {
    start_standin(test_ip(20, 6));
    with([](Reporter2& r) { r.enabled = false; });
    point_at(test_ip(20, 6));
    report("login", "a");
    report("call", "b");
    // Both runners have run once and done nothing.
    ASSERT_TRUE(wait_until([&] {
        return with([](Reporter2& r) {
            const auto& d = r.dns_runner().current_work();
            const auto& s = r.send_runner().current_work();
            return d && d->done && s && s->done;
        });
    }));
    with([](Reporter2& r) {
        EXPECT_TRUE(r.addresses().empty());
        EXPECT_FALSE(r.socket());
        EXPECT_EQ(r.queued().size(), 2u);
    });
    EXPECT_EQ(count_logged(" : rpt host "), 0);
    EXPECT_TRUE(service_.reports().empty());

    // On again: the next record wakes the sender, which has the host resolved
    // first; everything kept goes out in order.
    with([](Reporter2& r) { r.enabled = true; });
    report("chrp", "c");
    ASSERT_TRUE(service_.wait_for_reports(3));
    ASSERT_TRUE(wait_until([&] { return queued() == 0; }));
    EXPECT_EQ(reported_seqs(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(ReporterTest, TheQueueKeepsTheNewestWithinItsBytesAndLogsOncePerRunOfDrops) {
    UdpPeer server(test_ip(20, 7), 8000);
    ASSERT_TRUE(server.bound());
    const std::string full = " : rpt queue full (" + std::to_string(Reporter2::kQueueByteLimit) +
                             " bytes), dropping the oldest from seq ";
    uint32_t first = 0;
    with([&](Reporter2& r) {
        r.enabled = false;
        for (int i = 0; i < 1005; ++i) r.begin("chrp", std::to_string(i), Json::Value())->end(true, "ok", Json::Value());
        const std::vector<Json::Value> kept = r.queued();
        ASSERT_EQ(kept.size(), r.queued_count());
        // The newest, in order, as many as the bytes allow and no fewer.
        first = kept.front()["seq"].asUInt();
        EXPECT_GT(first, 0u);
        EXPECT_EQ(kept.back()["seq"].asUInt(), 1004u);
        EXPECT_EQ(first + kept.size(), 1005u);
        size_t bytes = 0;
        for (const Json::Value& record : kept) {
            bytes += zuvro_sdk::json_write_compact(record).size() + Reporter2::kQueuedOverhead;
        }
        EXPECT_EQ(r.queued_bytes(), bytes);
        EXPECT_LE(bytes, Reporter2::kQueueByteLimit);
        EXPECT_GT(bytes + 300, Reporter2::kQueueByteLimit);
        EXPECT_EQ(r.next_seq(), 1005u);
    });
    EXPECT_EQ(count_logged(full + "0"), 1);
    EXPECT_EQ(count_logged("rpt queue full"), 1);

    // On again, the next record wakes the sender (and drops the oldest, in the
    // same run). One acknowledgement ends the run; the next overflow logs again.
    with([](Reporter2& r) {
        r.enabled = true;
        r.set_host_for_tests(test_ip(20, 7));
        r.begin("chrp", "wake", Json::Value())->end(true, "ok", Json::Value());
    });
    std::string datagram;
    int reporter_port = 0;
    ASSERT_TRUE(server.recv(datagram, 5000, &reporter_port));
    const uint32_t sent = record_of(datagram)["seq"].asUInt();
    EXPECT_GE(sent, first);
    EXPECT_EQ(oldest_seq(), sent);
    EXPECT_EQ(count_logged("rpt queue full"), 1);
    const size_t before_ack = queued();
    ASSERT_TRUE(server.send_to(test_ip(20, 7), reporter_port, ack(sent)));
    ASSERT_TRUE(wait_until([&] { return queued() == before_ack - 1; }));
    // The next one is on its way; dropping it does not wait for its time-out.
    ASSERT_TRUE(server.recv(datagram, 5000, &reporter_port));
    EXPECT_EQ(record_of(datagram)["seq"].asUInt(), sent + 1);
    for (int i = 0; i < 3; ++i) report("chrp", "more" + std::to_string(i));
    EXPECT_LE(with([](Reporter2& r) { return r.queued_bytes(); }), Reporter2::kQueueByteLimit);
    EXPECT_GE(oldest_seq(), sent + 2);
    EXPECT_EQ(count_logged("rpt queue full"), 2);
    EXPECT_EQ(count_logged(full + std::to_string(sent + 1)), 1);
    // The sender goes on with the oldest record kept.
    const uint32_t oldest = oldest_seq();
    bool got = false;
    for (int i = 0; i < 5 && !got && server.recv(datagram, 2000, &reporter_port); ++i) {
        got = record_of(datagram)["seq"].asUInt() == oldest;
    }
    EXPECT_TRUE(got);
}

TEST_F(ReporterTest, DroppingTheQueueEndsTheSendOnItsWay) {
    const std::string addr = testing_support::test_ip(212, 2);
    UdpPeer server(addr, 8000);
    ASSERT_TRUE(server.bound());
    point_at(addr);
    report("login", "a");
    report("login", "b");
    std::string datagram;
    int reporter_port = 0;
    ASSERT_TRUE(server.recv(datagram, 5000, &reporter_port));
    EXPECT_EQ(record_of(datagram)["seq"].asUInt(), 0u);
    with([](Reporter2& r) {
        r.drop_queued();
        EXPECT_EQ(r.queued_count(), 0u);
        EXPECT_EQ(r.queued_bytes(), 0u);
    });
    EXPECT_EQ(count_logged(" : rpt queue dropped (2)"), 1);
    // A late acknowledgement finds nothing; the next record goes out at once.
    ASSERT_TRUE(server.send_to(addr, reporter_port, ack(0)));
    report("login", "c");
    ASSERT_TRUE(server.recv(datagram, 2000, &reporter_port));
    EXPECT_EQ(record_of(datagram)["seq"].asUInt(), 2u);
    ASSERT_TRUE(server.send_to(addr, reporter_port, ack(2)));
    ASSERT_TRUE(wait_until([&] { return queued() == 0; }));
}

TEST_F(ReporterTest, TheSocketFollowsTheFamilyOfTheReportHost) {
    // An IPv6 host: the socket binds "::" (nothing is queued, nothing is sent).
    point_at("::1");
    ASSERT_TRUE(wait_until([&] {
        return with([](Reporter2& r) { return r.socket() && r.socket()->local_address().ip == "::"; });
    }));
    with([](Reporter2& r) {
        EXPECT_TRUE(r.ipv6_hosts());
        EXPECT_EQ(r.addresses(), (std::vector<std::string>{"::1"}));
    });
    // IPv4 only now: that socket closes, and the next send opens one on "0.0.0.0".
    start_standin(test_ip(20, 8));
    point_at(test_ip(20, 8));
    ASSERT_TRUE(wait_until([&] {
        return with([](Reporter2& r) { return !r.ipv6_hosts() && !r.socket(); });
    }));
    EXPECT_EQ(count_logged(" : close rpt udp"), 1);
    report("login", "v4");
    ASSERT_TRUE(service_.wait_for_reports(1));
    with([](Reporter2& r) {
        ASSERT_TRUE(r.socket());
        EXPECT_EQ(r.socket()->local_address().ip, "0.0.0.0");
        EXPECT_EQ(r.addresses(), (std::vector<std::string>{test_ip(20, 8)}));
    });
    EXPECT_EQ(count_logged(" : new rpt udp"), 2);
}

}  // namespace
