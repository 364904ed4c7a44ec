#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "common/log_capture.h"
#include "common/wait.h"
#include "sdk2/zuvrosdk/work.h"

using testing_support::count_logged;
using testing_support::on_loop;
using testing_support::wait_until;
using zuvro_sdk::SimpleWork;
using zuvro_sdk::WorkManager;
using State = WorkManager::State;
using namespace std::chrono_literals;

namespace {

// The manager's name as its log lines show it: padded to 15, then a blank.
#define TAG "test_wm         "

// A manager made and destroyed on the network thread, with what its callbacks
// saw. Everything here is touched on the network thread only.
struct Harness {
    std::unique_ptr<WorkManager> manager;
    std::vector<WorkManager::WorkPtr> runs;
    std::vector<WorkManager::WorkPtr> timeouts;
    // What the work does when it starts; by default it stays open.
    std::function<void(const WorkManager::WorkPtr&, WorkManager*)> on_start;
};

class WorkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::capture_logs();
    }

    void TearDown() override {
        on_loop([this] { h_.manager.reset(); });
        testing_support::stop_capturing_logs();
    }

    void make(int first_delay, int initial = 200, int cap = 5000, int timeout = 10000, int ends = 1,
              bool quiet = false) {
        on_loop([=] {
            h_.manager = std::make_unique<WorkManager>(
                "test_wm", first_delay, initial, cap, timeout, ends,
                [this](const WorkManager::WorkPtr& w, WorkManager* m) {
                    h_.runs.push_back(w);
                    if (h_.on_start) h_.on_start(w, m);
                },
                [this](const WorkManager::WorkPtr& w, WorkManager*) { h_.timeouts.push_back(w); });
            h_.manager->set_quiet(quiet);
        });
    }

    size_t runs() { return on_loop([this] { return h_.runs.size(); }); }
    bool wait_runs(size_t n, std::chrono::milliseconds deadline = 3000ms) {
        return wait_until([&] { return runs() >= n; }, deadline);
    }
    WorkManager::WorkPtr run(size_t i) { return on_loop([=] { return h_.runs.at(i); }); }

    Harness h_;
};

TEST_F(WorkManagerTest, FirstRunWaitsForTheFirstDelay) {
    const unsigned long long made = now_ms();
    make(300);
    EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::idle);
    ASSERT_TRUE(wait_runs(1));
    const auto first = run(0);
    EXPECT_GE(first->start_time - made, 300u);
    EXPECT_LT(first->start_time - made, 1000u);
    EXPECT_EQ(first->id, 0);
    EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::working);
    EXPECT_EQ(on_loop([this] { return h_.manager->next_start_time(); }), WorkManager::never);
}

TEST_F(WorkManagerTest, UpdateBringsTheFirstRunForward) {
    make(600000);
    const unsigned long long asked = now_ms();
    on_loop([this] { h_.manager->update(); });
    ASSERT_TRUE(wait_runs(1));
    EXPECT_LT(run(0)->start_time - asked, 500u);
    EXPECT_EQ(run(0)->id, 1);
}

// How one result leaves the manager, with and without an update during the run.
struct ResultCase {
    const char* name;
    bool update_during_run;
    bool ok;
    bool retry;
    State state;
    enum Next { never, backoff, next_tick } next;
    int32_t backoff_after;
};

class WorkManagerResultTest : public WorkManagerTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(WorkManagerResultTest, LeavesTheStateTheTableGives) {
    const ResultCase& c = GetParam();
    make(0);
    ASSERT_TRUE(wait_runs(1));
    struct After {
        State state;
        uint64_t next;
        uint64_t now;
        int32_t backoff;
        bool done;
    };
    const After after = on_loop([&] {
        const auto work = h_.runs[0];
        if (c.update_during_run) h_.manager->update();
        h_.manager->done(work, c.ok, c.retry);
        return After{h_.manager->state(), h_.manager->next_start_time(), now_ms(), h_.manager->backoff_current(),
                     work->done};
    });
    EXPECT_TRUE(after.done);
    EXPECT_EQ(after.state, c.state);
    EXPECT_EQ(after.backoff, c.backoff_after);
    switch (c.next) {
    case ResultCase::never:
        EXPECT_EQ(after.next, WorkManager::never);
        break;
    case ResultCase::backoff:
        EXPECT_LE(after.next, after.now + 200);
        EXPECT_GE(after.next + 20, after.now + 200);
        break;
    case ResultCase::next_tick:
        EXPECT_EQ(after.next, 0u);
        // The next run starts at the next tick, without any back-off.
        ASSERT_TRUE(wait_runs(2, 500ms));
        EXPECT_EQ(run(1)->id, 1);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, WorkManagerResultTest,
    ::testing::Values(ResultCase{"success", false, true, false, State::idle, ResultCase::never, 200},
                      ResultCase{"failure_retry", false, false, true, State::waiting, ResultCase::backoff, 400},
                      ResultCase{"failure_no_retry", false, false, false, State::idle, ResultCase::never, 200},
                      ResultCase{"update_then_success", true, true, false, State::idle, ResultCase::next_tick, 200},
                      ResultCase{"update_then_failure_retry", true, false, true, State::idle, ResultCase::next_tick,
                                 200}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(WorkManagerTest, BackoffDoublesToTheCapAndASuccessResetsIt) {
    // Each run fails at once, from inside the work callback, until told to succeed.
    std::vector<uint64_t> waits;  // network thread only
    bool succeed = false;
    on_loop([&] {
        h_.on_start = [&](const WorkManager::WorkPtr& w, WorkManager* m) {
            const unsigned long long t = now_ms();
            m->done(w, succeed, true);
            // A second result of the same run changes nothing.
            m->done(w, true, false);
            waits.push_back(m->next_start_time() == WorkManager::never ? 0 : m->next_start_time() - t);
        };
    });
    make(0);
    const std::vector<uint64_t> expected = {200, 400, 800, 1600, 3200, 5000, 5000};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(wait_runs(i + 1)) << "run " << i;
        const uint64_t wait = on_loop([&] { return waits.at(i); });
        EXPECT_GE(wait, expected[i]) << "run " << i;
        EXPECT_LE(wait, expected[i] + 20) << "run " << i;
        EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::waiting);
        if (i + 1 == expected.size()) on_loop([&] { succeed = true; });
        // Skip the wait instead of sitting through it.
        base::clock_shift_for_tests(static_cast<long long>(expected[i]));
    }
    ASSERT_TRUE(wait_runs(expected.size() + 1));
    EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::idle);
    EXPECT_EQ(on_loop([this] { return h_.manager->backoff_current(); }), 200);
    EXPECT_EQ(count_logged(TAG "already done"), static_cast<int>(expected.size() + 1));

    // After the success the next failure waits the initial back-off again.
    on_loop([&] {
        succeed = false;
        h_.manager->update();
    });
    ASSERT_TRUE(wait_runs(expected.size() + 2));
    const uint64_t wait = on_loop([&] { return waits.back(); });
    EXPECT_GE(wait, 200u);
    EXPECT_LE(wait, 220u);
    on_loop([this] { h_.manager.reset(); });  // before the locals its work uses go
}

TEST_F(WorkManagerTest, UpdateCutsABackoffWaitShort) {
    make(0, 600000, 600000);
    ASSERT_TRUE(wait_runs(1));
    on_loop([this] { h_.manager->done(h_.runs[0], false, true); });
    EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::waiting);
    const unsigned long long asked = now_ms();
    on_loop([this] { h_.manager->update(); });
    ASSERT_TRUE(wait_runs(2));
    EXPECT_LT(run(1)->start_time - asked, 500u);
    // The cut-short wait did not reset the back-off.
    EXPECT_EQ(on_loop([this] { return h_.manager->backoff_current(); }), 600000);
}

TEST_F(WorkManagerTest, UpdateDuringARunStartsNoSecondRun) {
    make(0);
    ASSERT_TRUE(wait_runs(1));
    on_loop([this] { h_.manager->update(); });
    // A few ticks pass while the run is open; it stays the only one.
    const unsigned long long start = now_ms();
    wait_until([&] { return now_ms() - start >= 300; });
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(on_loop([this] { return h_.manager->state(); }), State::working);
}

TEST_F(WorkManagerTest, TimeOutFailsTheRunWithRetryAndLateResultsChangeNothing) {
    make(0, 60000, 600000, 300);
    ASSERT_TRUE(wait_runs(1));
    ASSERT_TRUE(wait_until([this] { return on_loop([this] { return h_.timeouts.size(); }) == 1; }));
    const auto first = run(0);
    struct Seen {
        State state;
        int32_t backoff;
        bool done;
        size_t timeouts;
    };
    auto seen = [this, &first] {
        return on_loop([&] {
            return Seen{h_.manager->state(), h_.manager->backoff_current(), first->done, h_.timeouts.size()};
        });
    };
    Seen s = seen();
    EXPECT_EQ(s.state, State::waiting);
    EXPECT_EQ(s.backoff, 120000);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(on_loop([this] { return h_.timeouts[0]; }), first);
    EXPECT_GE(now_ms() - first->start_time, 300u);
    EXPECT_EQ(count_logged(TAG "timeout "), 1);

    on_loop([&] { h_.manager->done(first, true, false); });
    s = seen();
    EXPECT_EQ(s.state, State::waiting);
    EXPECT_EQ(s.backoff, 120000);
    EXPECT_EQ(s.timeouts, 1u);
    EXPECT_EQ(count_logged(TAG "already done"), 1);
}

TEST_F(WorkManagerTest, ARunEndsAfterItsEndsPerWorkOrAtTheFirstSuccess) {
    make(0, 200, 5000, 10000, 2);
    ASSERT_TRUE(wait_runs(1));
    const bool open_after_one = on_loop([this] {
        h_.manager->done(h_.runs[0], false, true);
        return !h_.runs[0]->done && h_.manager->state() == State::working;
    });
    EXPECT_TRUE(open_after_one);
    const bool done_after_two = on_loop([this] {
        h_.manager->done(h_.runs[0], false, true);
        return h_.runs[0]->done && h_.manager->state() == State::waiting;
    });
    EXPECT_TRUE(done_after_two);
    ASSERT_TRUE(wait_runs(2));
    const bool success_ends = on_loop([this] {
        h_.manager->done(h_.runs[1], true, false);
        return h_.runs[1]->done && h_.runs[1]->ends == 1 && h_.runs[1]->successes == 1 &&
               h_.manager->state() == State::idle;
    });
    EXPECT_TRUE(success_ends);
}

TEST_F(WorkManagerTest, QuietSilencesOnlyTheRoutineLines) {
    make(0, 200, 5000, 10000, 1, true);
    ASSERT_TRUE(wait_runs(1));
    on_loop([this] {
        h_.manager->update();
        h_.manager->done(h_.runs[0], true, false);
        h_.manager->done(h_.runs[0], true, false);
    });
    ASSERT_TRUE(wait_runs(2));
    EXPECT_EQ(count_logged(TAG "start work"), 0);
    EXPECT_EQ(count_logged(TAG "update"), 0);
    EXPECT_EQ(count_logged(TAG "done"), 0);
    EXPECT_EQ(count_logged(TAG "already done"), 1);
}

TEST_F(WorkManagerTest, RoutineLinesWhenNotQuiet) {
    make(0);
    ASSERT_TRUE(wait_runs(1));
    on_loop([this] {
        h_.manager->update();
        h_.manager->done(h_.runs[0], true, false);
    });
    EXPECT_GE(count_logged(TAG "start work : "), 1);
    EXPECT_EQ(count_logged(TAG "update 1 "), 1);
    EXPECT_EQ(count_logged(TAG "done 0 1"), 1);
}

// ---- SimpleWork ----

struct Outcome {
    int calls = 0;
    std::string error;
};

std::shared_ptr<SimpleWork> make_job(int tries, int timeout_ms, const std::shared_ptr<Outcome>& outcome,
                                     SimpleWork::Body body = nullptr) {
    return std::make_shared<SimpleWork>(tries, timeout_ms, std::move(body),
                                        [outcome](const std::shared_ptr<SimpleWork>&, const std::string& error) {
                                            ++outcome->calls;
                                            outcome->error = error;
                                        });
}

struct StepCase {
    const char* name;
    int tries;
    std::vector<std::pair<std::string, bool>> results;  // (error, final)
    bool ends;
    std::string outcome;
    size_t ended_after;  // results taken before the job ended
};

class SimpleWorkResultTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(SimpleWorkResultTest, EndsAsTheTriesAndResultsGive) {
    const StepCase& c = GetParam();
    struct Seen {
        int calls;
        std::string error;
        bool done;
        size_t done_at;
    };
    const Seen seen = on_loop([&] {
        auto outcome = std::make_shared<Outcome>();
        auto job = make_job(c.tries, 60000, outcome);
        job->start();
        size_t done_at = 0;
        for (size_t i = 0; i < c.results.size(); ++i) {
            job->end_step_job(c.results[i].first, c.results[i].second);
            if (job->is_done() && done_at == 0) done_at = i + 1;
        }
        return Seen{outcome->calls, outcome->error, job->is_done(), done_at};
    });
    EXPECT_EQ(seen.done, c.ends);
    EXPECT_EQ(seen.calls, c.ends ? 1 : 0);
    EXPECT_EQ(seen.error, c.outcome);
    EXPECT_EQ(seen.done_at, c.ended_after);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SimpleWorkResultTest,
    ::testing::Values(StepCase{"one_failure_of_two_tries_leaves_it_open", 2, {{"failed", false}}, false, "", 0},
                      StepCase{"second_failure_ends_with_its_error",
                               2,
                               {{"ecode:-1", false}, {"failed", false}, {"late", false}},
                               true,
                               "failed",
                               2},
                      StepCase{"success_ends_at_once", 2, {{"", false}, {"late", false}}, true, "", 1},
                      StepCase{"success_after_a_failure", 2, {{"failed", false}, {"", false}}, true, "", 2},
                      StepCase{"single_try_failure", 1, {{"failed", false}}, true, "failed", 1},
                      StepCase{"final_ends_whatever_the_tries", 5, {{"x", false}, {"time out", true}}, true,
                               "time out", 2}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(SimpleWork, TimesOutWithoutResultsAndIgnoresLaterOnes) {
    auto outcome = std::make_shared<Outcome>();
    const unsigned long long started = now_ms();
    std::weak_ptr<SimpleWork> weak;
    on_loop([&] {
        auto job = make_job(2, 200, outcome);
        weak = job;
        job->start();
        // Nobody else holds the job: its time-out keeps it alive.
    });
    ASSERT_TRUE(wait_until([&] { return on_loop([&] { return outcome->calls; }) == 1; }));
    EXPECT_GE(now_ms() - started, 200u);
    EXPECT_EQ(on_loop([&] { return outcome->error; }), "time out");
    // Once its timer has closed, nothing holds the ended job any more.
    EXPECT_TRUE(wait_until([&] { return on_loop([&] { return weak.expired(); }); }));
}

TEST(SimpleWork, AnEndedJobIgnoresItsTimeOut) {
    auto outcome = std::make_shared<Outcome>();
    auto job = on_loop([&] {
        auto j = make_job(2, 100, outcome);
        j->start();
        j->end_step_job("", false);
        return j;
    });
    // Well past the time-out: still the one success.
    const unsigned long long start = now_ms();
    wait_until([&] { return now_ms() - start >= 300; });
    EXPECT_EQ(on_loop([&] { return outcome->calls; }), 1);
    EXPECT_EQ(on_loop([&] { return outcome->error; }), "");
    EXPECT_TRUE(on_loop([&] { return job->is_done(); }));
    on_loop([&] { job.reset(); });
}

TEST(SimpleWork, ResultsFromTheBodyAndTheDoneCallbackAreReentrant) {
    struct Seen {
        int calls;
        std::string error;
        int extra_from_callback;
    };
    const Seen seen = on_loop([] {
        int calls = 0;
        std::string error;
        int extra = 0;
        auto job = std::make_shared<SimpleWork>(
            2, 60000,
            [](const std::shared_ptr<SimpleWork>& j) {
                j->end_step_job("ecode:-3008", false);
                j->end_step_job("failed", false);
                j->end_step_job("", false);  // after the end: ignored
            },
            [&](const std::shared_ptr<SimpleWork>& j, const std::string& e) {
                ++calls;
                error = e;
                j->end_step_job("", false);
                j->end_step_job("again", true);
                ++extra;
            });
        job->start();
        return Seen{calls, error, extra};
    });
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.error, "failed");
    EXPECT_EQ(seen.extra_from_callback, 1);
}

TEST(SimpleWork, BodyAndCallbackAreReleasedOnceDone) {
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> weak_token = token;
    std::weak_ptr<SimpleWork> weak_job;
    auto job = on_loop([&] {
        auto j = std::make_shared<SimpleWork>(
            2, 60000, [token](const std::shared_ptr<SimpleWork>&) {},
            [token](const std::shared_ptr<SimpleWork>&, const std::string&) {});
        weak_job = j;
        j->start();
        return j;
    });
    token.reset();
    EXPECT_FALSE(weak_token.expired());
    on_loop([&] { job->end_step_job("", false); });
    EXPECT_TRUE(weak_token.expired());
    on_loop([&] { job.reset(); });
    EXPECT_TRUE(wait_until([&] { return on_loop([&] { return weak_job.expired(); }); }));
}

}  // namespace
