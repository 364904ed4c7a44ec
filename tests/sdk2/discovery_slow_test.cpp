// Discovery behaviour that takes the real 10 s: the resend schedule of an
// unanswered exchange, the end of its socket, and the step's time-out.
#include "base/clock.h"
#include "common/test_net.h"
#include "mynetlib/udp.h"
#include "sdk2/support/discovery_support.h"

using testing_support::test_ip;

namespace {

using namespace discovery_testing;
using Kind = standin::DiscoveryReply::Kind;
using standin::DiscoveryReply;

class DiscoverySlow : public DiscoveryFixture {
protected:
    int live_jobs() { return on_loop([] { return Job::live_jobs(); }); }
};

TEST_F(DiscoverySlow, AnUnansweredExchangeResendsOnScheduleAndEndsBy10s) {
    struct Case {
        std::string addr;
        bool reduced;
        std::vector<uint64_t> after_ms;  // each request is sent once the age is above these
    };
    const Case cases[] = {
        {test_ip(19, 1), false, {0, 200, 600, 1400, 3000, 4600, 6200}},
        {test_ip(19, 2), true, {0, 600, 3000, 6200}},
    };
    struct Running {
        standin::Service* service;
        JobWatch watch;
        uint64_t t_start;
        uint64_t ended_at = 0;
    };
    std::vector<Running> running;
    // Both run side by side.
    for (const Case& c : cases) {
        standin::Service& service = serve(c.addr);
        service.set_discovery_reply(DiscoveryReply::of(Kind::silent));
        InterfaceLinkD* s = make_session(c.addr, &service);
        on_loop([&] {
            s->attempt_seq = 3;
            s->stage = "lbs";
            s->reduced_resends = c.reduced;
        });
        const uint64_t t_start = steady_now_ms();
        running.push_back({&service, start_job(s, 3, c.addr, 8182, "abc", std::make_shared<Results>()), t_start});
    }
    ASSERT_TRUE(poll_until(
        [&] {
            bool all = true;
            for (Running& r : running) {
                if (r.ended_at == 0 && r.watch.done()) r.ended_at = steady_now_ms();
                all = all && r.ended_at != 0;
            }
            return all;
        },
        Millis(12000)));

    for (size_t i = 0; i < running.size(); ++i) {
        const Case& c = cases[i];
        const Running& r = running[i];
        SCOPED_TRACE(c.addr);
        const auto requests = r.service->discovery_requests();
        ASSERT_EQ(requests.size(), c.after_ms.size());
        for (size_t k = 0; k < requests.size(); ++k) {
            const uint64_t at = requests[k].time_ms - r.t_start;
            EXPECT_GE(at, c.after_ms[k]) << "request " << k;
            // Resends are tested every 100 ms.
            EXPECT_LT(at, c.after_ms[k] + 400) << "request " << k;
        }
        // The socket closed on the first tick after 10000 ms at the latest.
        const uint64_t lifetime = r.ended_at - r.t_start;
        EXPECT_GE(lifetime, 9900u);
        EXPECT_LT(lifetime, 10500u);
        EXPECT_TRUE(poll_until([&] { return r.watch.released(); }, Millis(2000)));
    }
    EXPECT_EQ(live_jobs(), 0);
}

TEST_F(DiscoverySlow, TheLastTickEndsTheExchangeEvenWhenTheClockLags) {
    const std::string addr = test_ip(19, 3);
    standin::Service& service = serve(addr);
    service.set_discovery_reply(DiscoveryReply::of(Kind::silent));
    InterfaceLinkD* s = make_session(addr, &service);
    on_loop([s] {
        s->attempt_seq = 3;
        s->stage = "lbs";
    });
    const uint64_t t_start = steady_now_ms();
    JobWatch watch = start_job(s, 3, addr, 8180, "abc", std::make_shared<Results>());
    // After the resend due at 3000 ms, the job's clock falls 3000 ms behind:
    // its age never passes 10000 ms before the resend timer's ticks run out.
    ASSERT_TRUE(poll_until([&] { return watch.requests_counted() >= 5; }, Millis(5000)));
    on_loop([] { base::clock_shift_for_tests(-3000); });
    ASSERT_TRUE(poll_until([&] { return watch.done(); }, Millis(12000)));
    const uint64_t lifetime = steady_now_ms() - t_start;
    EXPECT_GE(lifetime, 9900u);
    EXPECT_LT(lifetime, 10500u);
    EXPECT_TRUE(poll_until([&] { return watch.released(); }, Millis(2000)));
}

TEST_F(DiscoverySlow, WithoutAReplyTheStepEndsWithTimeOutAfter10s) {
    const std::string addr = test_ip(19, 4);
    standin::Service& service = serve(addr);
    service.set_discovery_reply(DiscoveryReply::of(Kind::silent));
    InterfaceLinkD* s = make_session(addr, &service);
    uint64_t t_start = 0;
    const int n = start_step(s, &t_start);
    ASSERT_TRUE(wait_for_ends(1, Millis(12000)));
    const StepEnd end = ends().back();
    EXPECT_EQ(end.sequence, n);
    EXPECT_EQ(end.code, 201);
    EXPECT_EQ(end.reason, "lbs failed");
    EXPECT_EQ(end.stage, "lbs");
    EXPECT_GE(end.at_ms - t_start, 10000u);
    EXPECT_LT(end.at_ms - t_start, 10500u);
    // The resolved address's exchange and the fallback's each sent all of theirs.
    EXPECT_EQ(end.requests_seen, 14u);
    EXPECT_FALSE(end.params.isMember("t2"));
    // Every exchange of the step ends and is released.
    EXPECT_TRUE(poll_until([&] { return live_jobs() == 0; }, Millis(2000)));
}

}  // namespace
