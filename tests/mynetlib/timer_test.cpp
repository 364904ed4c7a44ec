#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

#include "base/network_thread.h"
#include "common/wait.h"
#include "mynetlib/timer.h"

using mynet::Timer;
using testing_support::on_loop;
using testing_support::wait_until;

namespace {

// Active handles of the loop; a running libuv timer counts as one.
unsigned active_handles() { return mynet::default_loop()->active_handles; }

// What a timer's ticks saw. The atomics are read by the test thread; owner is
// touched on the network thread only.
struct TickLog {
    std::atomic<int> ticks{0};
    std::atomic<int> ticks_while_running{0};  // ticks that found the libuv timer still active
    std::atomic<int> remaining_at_last{-100};
    unsigned active_before = 0;
    std::shared_ptr<Timer> owner;
};

// Two round trips through the loop, so that anything due on the current turn has run.
void settle() {
    on_loop([] {});
    on_loop([] {});
}

// Starts a timer on the loop; the owner's reference is kept in log->owner unless
// keep_owner is false. Returns a weak reference for the test thread.
std::weak_ptr<Timer> start_timer(const std::shared_ptr<TickLog>& log, int interval, int count,
                                 bool keep_owner = true) {
    return on_loop([log, interval, count, keep_owner] {
        auto timer = std::make_shared<Timer>();
        log->active_before = active_handles();
        timer->start(interval, count, [log](Timer* t) {
            log->ticks.fetch_add(1);
            if (active_handles() > log->active_before) log->ticks_while_running.fetch_add(1);
            log->remaining_at_last.store(t->remaining());
        });
        if (keep_owner) log->owner = timer;
        return std::weak_ptr<Timer>(timer);
    });
}

// Stops the timer (if still alive) and drops the owner's reference on the loop,
// then waits until the close has completed and the timer is gone.
bool stop_and_wait_gone(const std::shared_ptr<TickLog>& log, const std::weak_ptr<Timer>& weak) {
    on_loop([log, weak] {
        if (auto t = weak.lock()) t->stop();
        log->owner.reset();
    });
    return wait_until([&] { return weak.expired(); });
}

}  // namespace

TEST(Timer, CountedTimerTicksCountTimesThenStaysSilentButAlive) {
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        auto log = std::make_shared<TickLog>();
        const std::weak_ptr<Timer> weak = start_timer(log, 2, count);
        ASSERT_TRUE(wait_until([&] { return log->ticks.load() >= count; }));
        settle();
        EXPECT_EQ(log->ticks.load(), count);
        // The libuv timer is already stopped when the last tick runs.
        EXPECT_EQ(log->ticks_while_running.load(), count - 1);
        EXPECT_EQ(log->remaining_at_last.load(), 0);

        // Exhausted but alive, held by its handle even without its owner.
        on_loop([log] { log->owner.reset(); });
        EXPECT_FALSE(weak.expired());
        EXPECT_TRUE(stop_and_wait_gone(log, weak));
        EXPECT_EQ(log->ticks.load(), count);
    }
}

TEST(Timer, CountOfZeroOrBelowTicksUntilStop) {
    for (int count : {0, -1}) {
        SCOPED_TRACE(count);
        auto log = std::make_shared<TickLog>();
        const std::weak_ptr<Timer> weak = start_timer(log, 1, count);
        ASSERT_TRUE(wait_until([&] { return log->ticks.load() >= 5; }));
        const int at_stop = on_loop([log] {
            log->owner->stop();
            return log->ticks.load();
        });
        settle();
        EXPECT_EQ(log->ticks.load(), at_stop);
        EXPECT_EQ(log->ticks_while_running.load(), at_stop);
        EXPECT_TRUE(stop_and_wait_gone(log, weak));
    }
}

TEST(Timer, OwnerDroppingItsReferenceDoesNotStopIt) {
    auto log = std::make_shared<TickLog>();
    const std::weak_ptr<Timer> weak = start_timer(log, 1, -1, /*keep_owner=*/false);
    ASSERT_TRUE(wait_until([&] { return log->ticks.load() >= 3; }));
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(stop_and_wait_gone(log, weak));
}

TEST(Timer, StopTwiceClosesOnceAndTheTimerOutlivesTheCall) {
    auto log = std::make_shared<TickLog>();
    const std::weak_ptr<Timer> weak = start_timer(log, 1, -1);
    struct Seen {
        bool stopped = false;
        bool alive_after_drop = false;
    };
    const Seen seen = on_loop([log, weak] {
        Seen s;
        log->owner->stop();
        log->owner->stop();
        s.stopped = log->owner->stopped();
        // A stopped timer never runs again, not even when started anew.
        log->owner->start(1, -1, [log](Timer*) { log->ticks.fetch_add(1000); });
        log->owner.reset();
        // The close completes on a later turn; until then the handle holds it.
        s.alive_after_drop = !weak.expired();
        return s;
    });
    EXPECT_TRUE(seen.stopped);
    EXPECT_TRUE(seen.alive_after_drop);
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
    settle();
    EXPECT_LT(log->ticks.load(), 1000);
}

TEST(Timer, StopInsideATickStopsAfterThatTick) {
    struct State {
        std::atomic<int> ticks{0};
        std::atomic<bool> alive_in_tick{false};
        std::weak_ptr<Timer> weak;
    };
    auto st = std::make_shared<State>();
    const std::weak_ptr<Timer> weak = on_loop([st] {
        auto timer = std::make_shared<Timer>();
        st->weak = timer;
        timer->start(1, -1, [st](Timer* t) {
            st->ticks.fetch_add(1);
            t->stop();
            t->stop();
            // Still valid after stopping itself, owner gone: the close is pending.
            st->alive_in_tick.store(t->stopped() && !st->weak.expired());
        });
        return std::weak_ptr<Timer>(timer);  // the owner lets go at once
    });
    ASSERT_TRUE(wait_until([&] { return weak.expired(); }));
    settle();
    EXPECT_EQ(st->ticks.load(), 1);
    EXPECT_TRUE(st->alive_in_tick.load());
}

TEST(Timer, IntervalZeroTicksOnceOnTheNextTurn) {
    auto log = std::make_shared<TickLog>();
    std::weak_ptr<Timer> weak;
    const int ticks_at_start = on_loop([log, &weak] {
        auto timer = std::make_shared<Timer>();
        log->active_before = active_handles();
        timer->start(0, -1, [log](Timer*) {
            log->ticks.fetch_add(1);
            if (active_handles() > log->active_before) log->ticks_while_running.fetch_add(1);
        });
        log->owner = timer;
        weak = timer;
        return log->ticks.load();
    });
    EXPECT_EQ(ticks_at_start, 0);
    ASSERT_TRUE(wait_until([&] { return log->ticks.load() >= 1; }));
    settle();
    EXPECT_EQ(log->ticks.load(), 1);
    // A repeat period of 0 does not repeat: the libuv timer is inactive already.
    EXPECT_EQ(log->ticks_while_running.load(), 0);
    EXPECT_TRUE(stop_and_wait_gone(log, weak));
}

TEST(Timer, StartingARunningTimerReplacesItsFunction) {
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    auto log = std::make_shared<TickLog>();
    const std::weak_ptr<Timer> weak = on_loop([first, second, log] {
        auto timer = std::make_shared<Timer>();
        timer->start(10000, -1, [first](Timer*) { first->fetch_add(1); });
        timer->start(1, 2, [second](Timer*) { second->fetch_add(1); });
        log->owner = timer;
        return std::weak_ptr<Timer>(timer);
    });
    ASSERT_TRUE(wait_until([&] { return second->load() >= 2; }));
    settle();
    EXPECT_EQ(second->load(), 2);
    EXPECT_EQ(first->load(), 0);
    EXPECT_TRUE(stop_and_wait_gone(log, weak));
}

TEST(Timer, RunAfterAlwaysCallsLaterOnTheNetworkThread) {
    for (int ms : {0, 5}) {
        SCOPED_TRACE(ms);
        struct State {
            std::atomic<int> calls{0};
            std::atomic<bool> on_loop_thread{false};
        };
        auto st = std::make_shared<State>();
        auto token = std::make_shared<int>(0);  // held by the timer's copy of fn
        const std::weak_ptr<int> token_watch = token;
        const int calls_on_return = on_loop([st, ms, token]() mutable {
            mynet::run_after(ms, [st, token] {
                st->on_loop_thread.store(mynet::on_network_thread());
                st->calls.fetch_add(1);
            });
            token.reset();
            return st->calls.load();
        });
        token.reset();
        EXPECT_EQ(calls_on_return, 0);
        ASSERT_TRUE(wait_until([&] { return st->calls.load() >= 1; }));
        // The timer and its copy of fn are freed once the close completes.
        EXPECT_TRUE(wait_until([&] { return token_watch.expired(); }));
        settle();
        EXPECT_EQ(st->calls.load(), 1);
        EXPECT_TRUE(st->on_loop_thread.load());
    }
}

TEST(Timer, RunAfterFromInsideALoopCallbackIsNotSynchronous) {
    auto order = std::make_shared<std::atomic<int>>(0);
    auto inner_saw = std::make_shared<std::atomic<int>>(-1);
    auto outer_after = std::make_shared<std::atomic<int>>(-1);
    on_loop([order, inner_saw, outer_after] {
        mynet::run_after(0, [order, inner_saw, outer_after] {
            // Called from a timer callback, with the same zero delay.
            mynet::run_after(0, [order, inner_saw] { inner_saw->store(order->fetch_add(1)); });
            outer_after->store(order->fetch_add(1));
        });
    });
    ASSERT_TRUE(wait_until([&] { return inner_saw->load() >= 0; }));
    EXPECT_EQ(outer_after->load(), 0);
    EXPECT_EQ(inner_saw->load(), 1);
}

// Timers on the shared step: one libuv timer for all of them, each ticking
// every interval rounded up to whole steps, counts and stops as for start().
TEST(TimerOnStep, ManyTimersShareOneLibuvTimerAndKeepTheirIntervals) {
    struct StepLog {
        std::atomic<int> fast{0}, slow{0}, counted{0};
        unsigned active_with_all = 0, active_before = 0;
        std::vector<std::shared_ptr<Timer>> timers;
    };
    auto log = std::make_shared<StepLog>();
    const auto started = std::chrono::steady_clock::now();
    on_loop([log] {
        log->active_before = active_handles();
        for (int i = 0; i < 20; ++i) {
            auto t = std::make_shared<Timer>();
            t->start_on_step(100, -1, [log](Timer*) { log->fast.fetch_add(1); });
            log->timers.push_back(t);
        }
        auto slow = std::make_shared<Timer>();
        slow->start_on_step(450, -1, [log](Timer*) { log->slow.fetch_add(1); });  // 5 steps
        log->timers.push_back(slow);
        auto counted = std::make_shared<Timer>();
        counted->start_on_step(100, 2, [log](Timer*) { log->counted.fetch_add(1); });
        log->timers.push_back(counted);
        log->active_with_all = active_handles();
    });
    // Twenty-two timers, one running handle.
    EXPECT_EQ(log->active_with_all, log->active_before + 1);
    ASSERT_TRUE(wait_until([&] { return log->slow.load() >= 2; }));
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Two ticks of 5 steps, the first no sooner than its interval after the start.
    EXPECT_GE(elapsed_ms, 990.0);
    settle();
    const int fast = log->fast.load();
    EXPECT_EQ(fast % 20, 0) << "all twenty fast timers tick on the same steps";
    EXPECT_GE(fast / 20, 9);
    EXPECT_EQ(log->counted.load(), 2);
    // Stopping every timer stops the shared one too; the timers go.
    std::vector<std::weak_ptr<Timer>> weak;
    on_loop([log, &weak] {
        for (auto& t : log->timers) {
            weak.push_back(t);
            t->stop();
        }
        log->timers.clear();
    });
    ASSERT_TRUE(wait_until([&] {
        for (auto& w : weak)
            if (!w.expired()) return false;
        return true;
    }));
    EXPECT_EQ(on_loop([] { return active_handles(); }), log->active_before);
}

TEST(TimerOnStep, TicksMayStopAndStartTimersDuringAPass) {
    struct PassLog {
        std::atomic<int> a{0}, b{0}, c{0};
        std::shared_ptr<Timer> ta, tb, tc;
    };
    auto log = std::make_shared<PassLog>();
    on_loop([log] {
        log->ta = std::make_shared<Timer>();
        log->tb = std::make_shared<Timer>();
        // a's first tick stops b (later in the same pass) and starts c.
        log->ta->start_on_step(100, -1, [log](Timer* self) {
            if (log->a.fetch_add(1) == 0) {
                log->tb->stop();
                log->tc = std::make_shared<Timer>();
                log->tc->start_on_step(100, -1, [log](Timer* t) {
                    log->c.fetch_add(1);
                    t->stop();  // stops itself from its own tick
                });
            }
            if (log->a.load() == 3) self->stop();
        });
        log->tb->start_on_step(100, -1, [log](Timer*) { log->b.fetch_add(1); });
    });
    ASSERT_TRUE(wait_until([&] { return log->a.load() >= 3 && log->c.load() >= 1; }));
    settle();
    on_loop([] {});
    EXPECT_EQ(log->b.load(), 0);
    EXPECT_EQ(log->c.load(), 1);
    EXPECT_EQ(log->a.load(), 3);
    on_loop([log] {
        log->ta.reset();
        log->tb.reset();
        log->tc.reset();
    });
}

// A timer that joins a running step between two steps still waits its whole
// interval for its first tick, and less than one step more.
TEST(TimerOnStep, FirstTickComesNoSoonerThanTheInterval) {
    struct JoinLog {
        std::shared_ptr<Timer> running, late;
        std::chrono::steady_clock::time_point started;
        std::atomic<double> first_ms{-1};
    };
    auto log = std::make_shared<JoinLog>();
    on_loop([log] {
        log->running = std::make_shared<Timer>();
        log->running->start_on_step(100, -1, [](Timer*) {});
    });
    for (int delay : {30, 70}) {
        SCOPED_TRACE(delay);
        log->first_ms = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        on_loop([log] {
            log->started = std::chrono::steady_clock::now();
            log->late = std::make_shared<Timer>();
            log->late->start_on_step(300, 1, [log](Timer* t) {
                log->first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                           log->started)
                                    .count();
                t->stop();
            });
        });
        ASSERT_TRUE(wait_until([&] { return log->first_ms.load() >= 0; }));
        EXPECT_GE(log->first_ms.load(), 299.0);
        EXPECT_LT(log->first_ms.load(), 300.0 + 100.0 + 150.0);  // a step, and slack for a busy machine
    }
    on_loop([log] {
        log->running->stop();
        log->running.reset();
        log->late.reset();
    });
}
