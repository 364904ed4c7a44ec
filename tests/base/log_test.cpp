#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/log.h"

namespace {

// What the installed hook received, and whether it takes the lines (as a host
// callback object would) or declines them (no host callback).
struct HookState {
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<bool> takes{true};
};

HookState& hook_state() {
    static auto* state = new HookState();
    return *state;
}

bool test_hook(const std::string& text) {
    HookState& s = hook_state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.lines.push_back(text);
    }
    return s.takes.load();
}

std::vector<std::string> hook_lines() {
    HookState& s = hook_state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lines;
}

void clear_hook(bool takes) {
    HookState& s = hook_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lines.clear();
    s.takes.store(takes);
}

// Sends file descriptor 1 to a temporary file until finish().
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        std::string path = ::testing::TempDir() + "log_test_XXXXXX";
        file_ = mkstemp(path.data());
        unlink(path.c_str());
        saved_ = dup(1);
        dup2(file_, 1);
    }
    ~StdoutCapture() { finish(); }
    std::string finish() {
        if (file_ < 0) return text_;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        close(file_);
        file_ = -1;
        return text_;
    }

private:
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

std::string dump() {
    uint32_t last = 0;
    return log_ring_dump(last);
}

uint32_t dump_last(uint32_t start) {
    log_ring_dump(start);
    return start;
}

std::vector<std::string> dump_lines() {
    std::vector<std::string> lines;
    std::istringstream in(dump());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test starts with an empty ring; base is the number of the last line kept
// before, so the test's n-th kept line is numbered base + n.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool first = true;
        base::log_set_callback_hook(nullptr);
        base::log_set_console_off(true);
        uint32_t last = 12345;
        const bool empty = log_ring_dump(last).empty();
        if (first && empty) {
            // A fresh process: nothing kept yet, numbering starts at 1, and the
            // empty dump left last alone.
            EXPECT_EQ(last, 12345u);
            base_ = 0;
        } else {
            log_write(LOG_NORMAL, LOG_MODULE, "marker");
            base_ = dump_last(0);
            log_ring_trim(base_ + 1);
            EXPECT_EQ(dump(), "");
        }
        first = false;
        base::log_set_console_off(false);
        clear_hook(true);
    }
    void TearDown() override {
        base::log_set_callback_hook(nullptr);
        base::log_set_console_off(false);
    }
    std::string entry(uint32_t n, const std::string& text) const {
        return std::to_string(base_ + n) + " " + text + "\n";
    }

    uint32_t base_ = 0;
};

std::string long_text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST_F(LogTest, LongTextIsCutAt511CharactersEverywhere) {
    const std::string text = long_text(600);
    const std::string cut = text.substr(0, 511);

    base::log_set_callback_hook(&test_hook);
    log_write(LOG_NORMAL, LOG_MODULE, "%s", text.c_str());
    EXPECT_EQ(hook_lines(), std::vector<std::string>{cut});

    base::log_set_callback_hook(nullptr);
    StdoutCapture out;
    // A cut also falls inside a formatted field.
    log_write(LOG_NORMAL, LOG_MODULE, "%llu : %-15s %s", 42ull, "usr", text.c_str());
    const std::string console = out.finish();
    const std::string formatted = ("42 : usr             " + text).substr(0, 511);
    EXPECT_EQ(console, formatted + "\n");

    EXPECT_EQ(dump(), entry(1, cut) + entry(2, formatted));
}

TEST_F(LogTest, LineGoesToHookOrConsoleByHookAndSwitch) {
    enum class Hook { none, declines, takes };
    struct Case {
        Hook hook;
        bool console_off;
        bool on_console;
        bool at_hook;
    };
    const Case cases[] = {
        {Hook::none, false, true, false},    {Hook::none, true, false, false},
        {Hook::declines, false, true, true}, {Hook::declines, true, false, true},
        {Hook::takes, false, false, true},   {Hook::takes, true, false, true},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hook " << static_cast<int>(c.hook) << " console off "
                                          << c.console_off);
        clear_hook(c.hook == Hook::takes);
        base::log_set_callback_hook(c.hook == Hook::none ? nullptr : &test_hook);
        base::log_set_console_off(c.console_off);
        EXPECT_EQ(base::log_console_off(), c.console_off);

        StdoutCapture out;
        log_write(LOG_NORMAL, LOG_MODULE, "routed %d", static_cast<int>(n));
        const std::string console = out.finish();
        const std::string line = "routed " + std::to_string(n);
        EXPECT_EQ(console, c.on_console ? line + "\n" : "");
        EXPECT_EQ(hook_lines(), c.at_hook ? std::vector<std::string>{line} : std::vector<std::string>{});
        // Kept in the ring whoever took it, even when a taking hook drops it.
        ++n;
        EXPECT_EQ(dump_last(0), base_ + n);
    }
}

TEST_F(LogTest, ConsoleSwitchSilencesAndRestoresStandardOutput) {
    StdoutCapture out;
    log_write(LOG_NORMAL, LOG_MODULE, "one");
    base::log_set_console_off(true);
    log_write(LOG_NORMAL, LOG_MODULE, "two");
    base::log_set_console_off(false);
    log_write(LOG_NORMAL, LOG_MODULE, "three");
    EXPECT_EQ(out.finish(), "one\nthree\n");
    EXPECT_EQ(dump(), entry(1, "one") + entry(2, "two") + entry(3, "three"));
}

TEST_F(LogTest, RingKeepsTheLast1000Lines) {
    base::log_set_console_off(true);
    for (int i = 1; i <= 1001; ++i) log_write(LOG_NORMAL, LOG_MODULE, "line %d", i);
    const std::vector<std::string> lines = dump_lines();
    ASSERT_EQ(lines.size(), 1000u);
    // In a fresh process base is 0: the dump begins with number 2.
    EXPECT_EQ(lines.front(), std::to_string(base_ + 2) + " line 2");
    EXPECT_EQ(lines.back(), std::to_string(base_ + 1001) + " line 1001");
    EXPECT_EQ(dump_last(0), base_ + 1001);
}

TEST_F(LogTest, DetailLinesAreShownButNeitherKeptNorNumbered) {
    base::log_set_callback_hook(&test_hook);
    log_write(LOG_NORMAL, LOG_MODULE, "a");
    log_write(LOG_DETAIL, LOG_MODULE, "b");
    log_write(LOG_ERROR, LOG_MODULE, "c");
    log_write(0, LOG_MODULE, "below the threshold");
    log_write(-5, LOG_MODULE, "below the threshold");
    EXPECT_EQ(hook_lines(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dump(), entry(1, "a") + entry(2, "c"));

    base::log_set_callback_hook(nullptr);
    StdoutCapture out;
    log_write(LOG_DETAIL, LOG_MODULE, "d");
    EXPECT_EQ(out.finish(), "d\n");
    EXPECT_EQ(dump_last(0), base_ + 2);
}

// A detail line that nobody reads (no hand-over, console off) is not even
// formatted: its arguments are never looked at. Kept levels are formatted and
// kept whoever reads them.
TEST_F(LogTest, DetailLinesWithoutAReaderAreNotFormatted) {
    base::log_set_console_off(true);
    EXPECT_FALSE(log_wanted(LOG_DETAIL));
    EXPECT_TRUE(log_wanted(LOG_NORMAL));
    EXPECT_TRUE(log_wanted(LOG_ERROR));
    EXPECT_FALSE(log_wanted(0));
    // A bad pointer behind %s would crash if the line were formatted.
    const char* never_read = reinterpret_cast<const char*>(1);
    log_write(LOG_DETAIL, LOG_MODULE, "%s", never_read);
    log_write(LOG_NORMAL, LOG_MODULE, "kept %d", 7);
    EXPECT_EQ(dump(), entry(1, "kept 7"));

    base::log_set_callback_hook(&test_hook);
    EXPECT_TRUE(log_wanted(LOG_DETAIL));  // a host callback may take it
    log_write(LOG_DETAIL, LOG_MODULE, "seen %d", 8);
    EXPECT_EQ(hook_lines(), (std::vector<std::string>{"seen 8"}));
    base::log_set_callback_hook(nullptr);
    base::log_set_console_off(false);
    EXPECT_TRUE(log_wanted(LOG_DETAIL));  // the console shows it
}

TEST_F(LogTest, TrimDropsTheLinesBelowTheNumber) {
    base::log_set_console_off(true);
    for (int i = 1; i <= 5; ++i) log_write(LOG_NORMAL, LOG_MODULE, "t%d", i);

    log_ring_trim(base_ + 3);
    EXPECT_EQ(dump(), entry(3, "t3") + entry(4, "t4") + entry(5, "t5"));

    log_ring_trim(base_ + 1);  // below the oldest: nothing changes
    EXPECT_EQ(dump(), entry(3, "t3") + entry(4, "t4") + entry(5, "t5"));

    log_ring_trim(base_ + 6);
    uint32_t last = 777;
    EXPECT_EQ(log_ring_dump(last), "");
    EXPECT_EQ(last, 777u);

    // Numbering goes on after a trim.
    log_write(LOG_NORMAL, LOG_MODULE, "t6");
    EXPECT_EQ(dump(), entry(6, "t6"));
}

TEST_F(LogTest, ABoundedDumpStopsBeforeTheFirstLineThatWouldPassIt) {
    base::log_set_console_off(true);
    for (int i = 1; i <= 3; ++i) log_write(LOG_NORMAL, LOG_MODULE, "b%d", i);
    const std::string one = entry(1, "b1");
    const std::string two = one + entry(2, "b2");
    const struct {
        size_t max_bytes;
        std::string text;
        uint32_t last;  // 0: left as it was
    } cases[] = {
        {0, "", 0},
        {one.size() - 1, "", 0},
        {one.size(), one, base_ + 1},
        {two.size() + 1, two, base_ + 2},
        {std::string::npos, two + entry(3, "b3"), base_ + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_bytes);
        uint32_t last = 0;
        EXPECT_EQ(log_ring_dump(last, c.max_bytes), c.text);
        EXPECT_EQ(last, c.last);
    }
    // The ring itself is untouched.
    EXPECT_EQ(dump(), two + entry(3, "b3"));
}

TEST_F(LogTest, TextArgumentsArriveUnchanged) {
    // A text with a line end gives an empty line after it; a text with '%' in it
    // is never taken as a format on the way.
    const std::string texts[] = {"ends in a line feed\n", "100% %s %d %n %% done"};
    uint32_t n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        clear_hook(false);
        base::log_set_callback_hook(&test_hook);
        StdoutCapture out;
        log_write(LOG_NORMAL, LOG_MODULE, "%s", text.c_str());
        EXPECT_EQ(out.finish(), text + "\n");
        EXPECT_EQ(hook_lines(), std::vector<std::string>{text});
        ++n;
        uint32_t last = 0;
        const std::string ring = log_ring_dump(last);
        EXPECT_EQ(last, base_ + n);
        EXPECT_EQ(ring.substr(ring.size() - (text.size() + 1)), text + "\n");
    }
    EXPECT_EQ(dump(), entry(1, "ends in a line feed\n") + entry(2, texts[1]));
}

TEST_F(LogTest, SeveralThreadsWriteAtOnce) {
    base::log_set_callback_hook(&test_hook);
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) log_write(LOG_NORMAL, LOG_MODULE, "thread %d line %d", t, i);
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(hook_lines().size(), static_cast<size_t>(kThreads * kLines));
    const std::vector<std::string> lines = dump_lines();
    ASSERT_EQ(lines.size(), 1000u);
    // The numbers run without a gap up to the last line written.
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint32_t expected = base_ + kThreads * kLines - 999 + static_cast<uint32_t>(i);
        EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), std::to_string(expected));
    }
}
