#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/network_thread.h"
#include "base/task_queue.h"
#include "common/wait.h"

using testing_support::on_loop;
using testing_support::test_queue;
using testing_support::wait_until;

namespace {

// Set by every test that touches the loop, so the start test knows whether the
// network thread of this process already exists.
std::atomic<bool> g_loop_used{false};

// The kernel thread ids of this process.
std::set<int> thread_ids() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        }
        closedir(dir);
    }
    return ids;
}

std::set<int> added(const std::set<int>& now, const std::set<int>& before) {
    std::set<int> out;
    for (int id : now) {
        if (before.count(id) == 0) out.insert(id);
    }
    return out;
}

// Queues are never destroyed; each test makes its own and keeps it.
mynet::TaskQueue& new_queue() { return *new mynet::TaskQueue(); }

// Two round trips through the test queue: a wake-up sent to another queue before
// the first has been served by the second.
void settle() {
    on_loop([] {});
    on_loop([] {});
}

// Counts turns of the loop (a prepare handle runs once per turn), so a test can
// tell whether tasks ran in one drain.
std::atomic<uint64_t>& loop_turns() {
    static auto* turns = new std::atomic<uint64_t>(0);
    static auto* prepare = new uv_prepare_t();
    static std::once_flag once;
    std::call_once(once, [] {
        on_loop([] {
            uv_prepare_init(mynet::default_loop(), prepare);
            uv_prepare_start(prepare, [](uv_prepare_t*) { turns->fetch_add(1); });
        });
    });
    return *turns;
}

// What the tasks of a test did, in the order they ran.
template <typename T>
class Record {
public:
    void add(T v) {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(std::move(v));
    }
    std::vector<T> items() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }
    bool wait_for(size_t n) const {
        return wait_until([&] { return size() >= n; });
    }

private:
    mutable std::mutex lock_;
    std::vector<T> items_;
};

// Holds the network thread inside a task of the test queue until released.
class LoopBlocker {
public:
    LoopBlocker() {
        auto released = released_.get_future().share();
        auto blocked = blocked_;
        test_queue().post([released, blocked] {
            blocked->store(true);
            released.wait();
        });
        EXPECT_TRUE(wait_until([&] { return blocked_->load(); }));
    }
    void release() { released_.set_value(); }

private:
    std::promise<void> released_;
    std::shared_ptr<std::atomic<bool>> blocked_ = std::make_shared<std::atomic<bool>>(false);
};

// Makes a queue and waits until it has run a task, so its wake-up handle is ready.
mynet::TaskQueue& ready_queue() {
    mynet::TaskQueue& q = new_queue();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    q.post([ran] { ran->store(true); });
    EXPECT_TRUE(wait_until([&] { return ran->load(); }));
    return q;
}

class TaskQueueTest : public ::testing::Test {
protected:
    void SetUp() override { g_loop_used.store(true); }
};

std::vector<int> iota_vector(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(NetworkThread, TwoThreadsStartingAtOnceMakeOneLoopThread) {
    const bool fresh = !g_loop_used.exchange(true);
    // A sanitizer may add a helper thread of its own at the first thread start:
    // have that happen before taking the list.
    std::thread([] {}).join();
    const std::set<int> before = thread_ids();
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::set<int> ids_on_return[2];
    uv_loop_t* loop_on_return[2] = {nullptr, nullptr};
    bool loop_thread_on_return[2] = {true, true};
    auto starter = [&](int i) {
        waiting.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        start_network_thread();
        ids_on_return[i] = thread_ids();
        loop_on_return[i] = mynet::default_loop();
        loop_thread_on_return[i] = mynet::on_network_thread();
    };
    std::thread a(starter, 0);
    std::thread b(starter, 1);
    ASSERT_TRUE(wait_until([&] { return waiting.load() == 2; }));
    go.store(true);
    a.join();
    b.join();
    start_network_thread();  // any number of times

    const int loop_id = on_loop([] { return static_cast<int>(gettid()); });
    EXPECT_EQ(before.count(loop_id), fresh ? 0u : 1u);
    // Joined starters may linger in /proc for a moment; a second loop thread would stay.
    const std::set<int> expected = fresh ? std::set<int>{loop_id} : std::set<int>{};
    EXPECT_TRUE(wait_until([&] { return added(thread_ids(), before) == expected; }));
    for (int i = 0; i < 2; ++i) {
        // Neither call returned before the loop thread existed.
        EXPECT_EQ(ids_on_return[i].count(loop_id), 1u);
        EXPECT_EQ(loop_on_return[i], uv_default_loop());
        EXPECT_FALSE(loop_thread_on_return[i]);
    }
}

TEST_F(TaskQueueTest, TasksFromSeveralThreadsRunInAppendOrderOneAtATime) {
    // Two queues share the one loop: no two tasks of any queue overlap.
    mynet::TaskQueue* queues[2] = {&new_queue(), &new_queue()};
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    struct State {
        Record<int> ran[2];
        std::atomic<int> running{0};
        std::atomic<bool> overlap{false};
        std::atomic<bool> off_thread{false};
    };
    auto st = std::make_shared<State>();
    std::mutex append_lock;  // makes the append order known
    int next[2] = {0, 0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int qi = (t + i) % 2;
                std::lock_guard<std::mutex> guard(append_lock);
                const int seq = next[qi]++;
                queues[qi]->post([st, qi, seq] {
                    if (st->running.fetch_add(1) != 0) st->overlap.store(true);
                    if (!mynet::on_network_thread()) st->off_thread.store(true);
                    st->ran[qi].add(seq);
                    std::this_thread::yield();
                    st->running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& p : posters) p.join();
    for (int qi = 0; qi < 2; ++qi) {
        ASSERT_TRUE(st->ran[qi].wait_for(next[qi]));
        EXPECT_EQ(st->ran[qi].items(), iota_vector(next[qi]));
    }
    EXPECT_EQ(next[0] + next[1], kThreads * kPerThread);
    EXPECT_FALSE(st->overlap.load());
    EXPECT_FALSE(st->off_thread.load());
}

TEST_F(TaskQueueTest, PostsMadeWhileTheLoopIsBusyRunInOneDrain) {
    mynet::TaskQueue& q = ready_queue();
    std::atomic<uint64_t>& turns = loop_turns();
    constexpr int kTasks = 2000;
    auto ran = std::make_shared<Record<std::pair<int, uint64_t>>>();
    LoopBlocker blocker;
    for (int i = 0; i < kTasks; ++i) q.post([ran, i, &turns] { ran->add({i, turns.load()}); });
    blocker.release();
    ASSERT_TRUE(ran->wait_for(kTasks));
    const auto items = ran->items();
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(items[i].first, i);
        EXPECT_EQ(items[i].second, items[0].second) << "task " << i << " ran on a later turn";
    }
}

TEST_F(TaskQueueTest, TasksPostedBeforeTheHandleIsReadyRunFirstInOrder) {
    auto ran = std::make_shared<Record<int>>();
    auto alone = std::make_shared<Record<int>>();
    LoopBlocker blocker;
    // The loop is held, so these queues' handles cannot be set up yet.
    mynet::TaskQueue& q = new_queue();
    mynet::TaskQueue& quiet = new_queue();
    for (int i = 0; i < 50; ++i) q.post([ran, i] { ran->add(i); });
    for (int i = 0; i < 5; ++i) quiet.post([alone, i] { alone->add(i); });
    blocker.release();
    for (int i = 50; i < 100; ++i) q.post([ran, i] { ran->add(i); });
    ASSERT_TRUE(ran->wait_for(100));
    EXPECT_EQ(ran->items(), iota_vector(100));
    // Nothing posted after the set-up: it drains the early tasks by itself.
    ASSERT_TRUE(alone->wait_for(5));
    EXPECT_EQ(alone->items(), iota_vector(5));
}

TEST_F(TaskQueueTest, QueueMadeOnTheNetworkThreadRunsItsTasksLater) {
    auto ran = std::make_shared<Record<int>>();
    const size_t ran_at_once = on_loop([ran] {
        mynet::TaskQueue& q = new_queue();
        q.post([ran] { ran->add(1); });
        q.post([ran] { ran->add(2); });
        return ran->size();
    });
    EXPECT_EQ(ran_at_once, 0u);
    ASSERT_TRUE(ran->wait_for(2));
    EXPECT_EQ(ran->items(), (std::vector<int>{1, 2}));
}

TEST_F(TaskQueueTest, PauseInsideATaskLetsItFinishAndHoldsTheRestUntilResume) {
    mynet::TaskQueue& q = ready_queue();
    auto ran = std::make_shared<Record<std::string>>();
    q.post([ran, &q] {
        ran->add("a begins");
        q.pause();
        ran->add("a ends");
    });
    q.post([ran] { ran->add("b"); });
    ASSERT_TRUE(ran->wait_for(2));
    q.post([ran] { ran->add("c"); });  // while paused: appends and wakes
    settle();
    EXPECT_EQ(ran->items(), (std::vector<std::string>{"a begins", "a ends"}));

    on_loop([&q] { q.resume(); });
    ASSERT_TRUE(ran->wait_for(4));
    EXPECT_EQ(ran->items(), (std::vector<std::string>{"a begins", "a ends", "b", "c"}));
}

TEST_F(TaskQueueTest, PausedIdleQueueRunsNothingUntilResume) {
    mynet::TaskQueue& q = ready_queue();
    auto ran = std::make_shared<Record<int>>();
    on_loop([&q] { q.pause(); });
    for (int i = 0; i < 3; ++i) q.post([ran, i] { ran->add(i); });
    settle();
    EXPECT_EQ(ran->size(), 0u);
    on_loop([&q] { q.resume(); });
    ASSERT_TRUE(ran->wait_for(3));
    EXPECT_EQ(ran->items(), iota_vector(3));
}

TEST_F(TaskQueueTest, ResumeOnAQueueThatIsNotPausedOnlyWakes) {
    mynet::TaskQueue& q = ready_queue();
    auto ran = std::make_shared<Record<int>>();
    on_loop([&q] { q.resume(); });
    q.wake();  // any thread; a drain of an empty list does nothing
    settle();
    EXPECT_EQ(ran->size(), 0u);
    q.post([ran] { ran->add(1); });
    ASSERT_TRUE(ran->wait_for(1));
    EXPECT_EQ(ran->items(), (std::vector<int>{1}));
}

TEST_F(TaskQueueTest, TaskPostingToItsOwnQueueAndResumingKeepsTheDrainGoing) {
    mynet::TaskQueue& q = ready_queue();
    std::atomic<uint64_t>& turns = loop_turns();
    auto ran = std::make_shared<Record<std::pair<std::string, uint64_t>>>();
    q.post([ran, &q, &turns] {
        q.post([ran, &turns] { ran->add({"second", turns.load()}); });
        // Paused and resumed before the drain tests the flag again: it goes on.
        q.pause();
        q.resume();
        ran->add({"first", turns.load()});
    });
    ASSERT_TRUE(ran->wait_for(2));
    const auto items = ran->items();
    EXPECT_EQ(items[0].first, "first");
    EXPECT_EQ(items[1].first, "second");
    EXPECT_EQ(items[0].second, items[1].second);
}
