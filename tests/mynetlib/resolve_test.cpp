/*
 * Exercises resolve_hostname from the test thread: the calls are made on the network thread
 * through on_loop, the callback fills an Answers record there, and the test thread looks at the
 * call counter before it trusts the other fields. The cases play the answer against the time-out,
 * since either may come first and the callback may run once at most. Captured log lines show which
 * path was taken, also where no callback tells. The fixture then waits for the loop's active
 * handles to fall back to their earlier number.
 */
#include <gtest/gtest.h>

#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/network_thread.h"
#include "common/log_capture.h"
#include "common/wait.h"
#include "mynetlib/address.h"
#include "mynetlib/resolve.h"
#include "mynetlib/support/loop_at_rest.h"
#include "mynetlib/support/pool_blocker.h"
#include "mynetlib/support/posix_server.h"
#include "mynetlib/timer.h"

using testing_support::on_loop;
using testing_support::wait_until;
using net_test::let_loop_pass;

namespace {

// What the callbacks of one resolution delivered; written on the network thread
// before calls is raised.
struct Answers {
    std::atomic<int> calls{0};
    // Starts at 1, which no test expects: success is 0 and failures are negative, so an untouched
    // record passes for neither.
    int code = 1;
    std::string error;
    std::vector<std::string> addresses;

    // The callback holds a pointer to this record, so the record must stay alive and in place
    // until the callback can no longer run.
    ResolveCallback callback() {
        return [this](int c, const std::string& e, std::vector<std::string>& a) {
            code = c;
            error = e;
            addresses = a;
            // Raised last: a test thread that loads the new count also sees the three plain fields
            // written before it, which have no lock of their own.
            calls.fetch_add(1);
        };
    }
};

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::capture_logs();
        at_rest_ = std::make_unique<net_test::LoopAtRest>();
    }
    // Every time-out started by the test has run.
    void TearDown() override {
        EXPECT_TRUE(at_rest_->back_to_rest()) << net_test::active_loop_handles() << " active handles, "
                                              << at_rest_->before() << " before the test";
    }

    // Held by pointer so that the handles are counted in SetUp, not when the fixture is
    // constructed.
    std::unique_ptr<net_test::LoopAtRest> at_rest_;
};

}  // namespace

TEST_F(ResolveTest, LiteralsAnswerFromTheLoop) {
    struct Case {
        const char* host;
        const char* address;
    };
    for (const Case& c : {Case{"127.5.0.1", "127.5.0.1"}, Case{"::1", "::1"}}) {
        SCOPED_TRACE(c.host);
        Answers answers;
        // The task occupies the network thread until it returns, so a count of 0 inside it proves
        // that resolve_hostname did not call back directly.
        const int rc = on_loop([&] {
            const int r = resolve_hostname(c.host, answers.callback(), 1000);
            EXPECT_EQ(answers.calls.load(), 0);  // never before returning
            return r;
        });
        EXPECT_EQ(rc, 0);
        ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
        EXPECT_EQ(answers.code, 0);
        EXPECT_EQ(answers.error, "");
        EXPECT_EQ(answers.addresses, std::vector<std::string>{c.address});
    }
    // The closing quote keeps the match to this host; the second case, "::1", does not add to the
    // count.
    EXPECT_EQ(testing_support::count_logged("[ net  ] resolve_hostname : \"127.5.0.1\" "), 1);
}

// The answer comes first; the time-out later only frees the record.
TEST_F(ResolveTest, AnswerBeforeTimeoutCallsBackOnce) {
    Answers answers;
    EXPECT_EQ(on_loop([&] { return resolve_hostname("localhost", answers.callback(), 200); }), 0);
    ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
    EXPECT_EQ(answers.code, 0);
    ASSERT_FALSE(answers.addresses.empty());
    EXPECT_EQ(answers.addresses.front(), "127.0.0.1");
    // The 200 ms time-out was armed before this 300 ms wait began, so it has fired by the end and
    // a second callback would show in the count.
    let_loop_pass(300);
    EXPECT_EQ(answers.calls.load(), 1);
    EXPECT_EQ(testing_support::count_logged("getaddrinfo timeout"), 0);
    EXPECT_EQ(testing_support::count_logged("uv_on_getaddrinfo_done2 status: localhost 0"), 1);
}

TEST_F(ResolveTest, EmptyHostNeverCallsBack) {
    Answers answers;
    // An empty host is refused with -1 and nothing is delivered, so a caller must act on the
    // return value here. The 50 ms that follow give a stray callback time to appear.
    EXPECT_EQ(on_loop([&] { return resolve_hostname("", answers.callback(), 0); }), -1);
    let_loop_pass(50);
    EXPECT_EQ(answers.calls.load(), 0);
    EXPECT_EQ(testing_support::count_logged("resolve_hostname : \"\" "), 1);
}

// A label longer than 63 characters cannot be put in a query: the resolver fails
// at once without sending anything.
TEST_F(ResolveTest, UnknownNameFailsWithTheResolversError) {
    const std::string host = std::string(64, 'n') + ".invalid";
    Answers answers;
    EXPECT_EQ(on_loop([&] { return resolve_hostname(host, answers.callback(), 1000); }), 0);
    ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
    EXPECT_LT(answers.code, 0);
    // -1 is the code that comes with "timeout", so a resolver failure has to be told apart from
    // it.
    EXPECT_NE(answers.code, -1);
    EXPECT_EQ(answers.error, mynet::error_text(answers.code));
    EXPECT_TRUE(answers.addresses.empty());
}

// libuv refuses a host too long to convert before any work starts.
TEST_F(ResolveTest, FailureToStartCallsBackBeforeReturning) {
    const std::string host(300, 'h');
    Answers answers;
    // Starts at -1 so that the later check for 1 can only pass if the task stored a count.
    int calls_at_return = -1;
    const int rc = on_loop([&] {
        const int r = resolve_hostname(host, answers.callback(), 50);
        // Read in the same task as the call: a callback that the loop ran later would leave this
        // at 0.
        calls_at_return = answers.calls.load();
        return r;
    });
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -1);
    EXPECT_EQ(calls_at_return, 1);
    EXPECT_EQ(answers.code, rc);
    // A failure to start carries the error's name, while a failure reported by the resolver
    // carries its descriptive text.
    EXPECT_EQ(answers.error, mynet::error_name(rc));
    EXPECT_EQ(testing_support::count_logged("getaddrinfo error: " + host), 1);
    let_loop_pass(100);  // the time-out finds the record answered and frees it
    EXPECT_EQ(answers.calls.load(), 1);
    EXPECT_EQ(testing_support::count_logged("getaddrinfo timeout"), 0);
}

TEST_F(ResolveTest, TimeoutShorterThanResolutionCallsBackOnce) {
    // The pool has to be full before the lookup is queued; otherwise a free thread could answer
    // "localhost" within the 30 ms.
    net_test::PoolBlocker pool(net_test::PoolBlocker::pool_size());
    ASSERT_TRUE(pool.all_blocked());

    Answers answers;
    EXPECT_EQ(on_loop([&] { return resolve_hostname("localhost", answers.callback(), 30); }), 0);
    ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
    EXPECT_EQ(answers.code, -1);
    EXPECT_EQ(answers.error, "timeout");
    EXPECT_TRUE(answers.addresses.empty());
    EXPECT_EQ(testing_support::count_logged("[ net  ] getaddrinfo timeout: localhost "), 1);

    pool.release();
    // The lookup outlives its time-out: once a pool thread is free it still completes, and the
    // late answer shows only as this log line.
    ASSERT_TRUE(wait_until(
        [] { return testing_support::count_logged("[ net  ] uv_on_getaddrinfo_done2 already timeout: localhost") == 1; }));
    // One more timer pass after the log line, so that a wrong second callback would have been
    // counted by now.
    let_loop_pass(0);
    EXPECT_EQ(answers.calls.load(), 1);
}

// IP literals need no resolver: they answer from the loop even while every
// thread of libuv's pool is busy, in the text a resolver writes.
TEST_F(ResolveTest, LiteralsAnswerWithoutThePool) {
    net_test::PoolBlocker pool(net_test::PoolBlocker::pool_size());
    ASSERT_TRUE(pool.all_blocked());
    struct Case {
        const char* host;
        const char* address;
    };
    // The second case shows that the address is written anew rather than echoed: "0:0:0:0:0:0:0:1"
    // comes back as "::1".
    for (const Case& c : {Case{"127.5.0.3", "127.5.0.3"}, Case{"0:0:0:0:0:0:0:1", "::1"},
                          Case{"::ffff:127.5.0.4", "::ffff:127.5.0.4"}}) {
        SCOPED_TRACE(c.host);
        Answers answers;
        EXPECT_EQ(on_loop([&] { return resolve_hostname(c.host, answers.callback(), 1000); }), 0);
        ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
        EXPECT_EQ(answers.code, 0);
        EXPECT_EQ(answers.error, "");
        EXPECT_EQ(answers.addresses, std::vector<std::string>{c.address});
        // The log names the host as it was passed in, not the rewritten address. It is counted
        // right after the callback was seen, so the line has to be logged before the callback
        // runs.
        EXPECT_EQ(testing_support::count_logged(std::string("uv_on_getaddrinfo_done2 status: ") + c.host + " 0"), 1);
    }
    pool.release();
}

// A literal still answers through the time-out rules: a time-out of 0 that
// comes first wins, and the answer after it is only logged.
TEST_F(ResolveTest, LiteralAfterAnElapsedTimeoutIsDropped) {
    Answers answers;
    // The call itself still returns 0; the elapsed time-out is reported through the callback
    // alone.
    EXPECT_EQ(on_loop([&] { return resolve_hostname("127.5.0.5", answers.callback(), 0); }), 0);
    ASSERT_TRUE(wait_until([&] { return answers.calls.load() == 1; }));
    // The wait above ends with the time-out's callback; these 50 ms let the literal's own answer
    // arrive and be logged as late.
    let_loop_pass(50);
    EXPECT_EQ(answers.calls.load(), 1);
    EXPECT_EQ(answers.code, -1);
    EXPECT_EQ(answers.error, "timeout");
    EXPECT_EQ(testing_support::count_logged("uv_on_getaddrinfo_done2 already timeout: 127.5.0.5"), 1);
}
