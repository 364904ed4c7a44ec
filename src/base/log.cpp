#include "base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr int kThreshold = 1;
constexpr size_t kRingLimit = 1000;
constexpr size_t kLineLimit = 512;  // 511 characters and the terminating 0

struct RingEntry {
    uint32_t seq = 0;
    std::string text;
};

std::atomic<bool> g_console_off{false};
std::atomic<base::LogCallbackHook> g_callback_hook{nullptr};

// The ring and its counter, guarded by the ring lock. Never destroyed: the network
// thread is never joined and may still write lines while the process exits.
struct Ring {
    std::deque<RingEntry> entries;
    uint32_t next_seq = 1;
};

std::mutex g_ring_lock;

Ring& ring() {
    static auto* r = new Ring();
    return *r;
}

bool log_to_callback(const std::string& text) {
    const base::LogCallbackHook hook = g_callback_hook.load(std::memory_order_acquire);
    if (hook != nullptr && hook(text)) return true;
    return g_console_off.load(std::memory_order_relaxed);
}

// Someone besides the ring may read a line: a host callback (once the
// hand-over is installed) or the console.
bool outside_reader() {
    return g_callback_hook.load(std::memory_order_acquire) != nullptr ||
           !g_console_off.load(std::memory_order_relaxed);
}

void log_sink(int level, int /*module*/, std::string&& text) {
    if (!log_to_callback(text)) {
        // One stdio lock around text and line end, so lines of several threads
        // never interleave.
        flockfile(stdout);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        funlockfile(stdout);
    }
    if (level < LOG_NORMAL) return;
    // Under the lock only the list moves: the text was made outside it, and
    // the entry dropped from a full ring is freed after the lock is let go.
    RingEntry dropped;
    {
        std::lock_guard<std::mutex> guard(g_ring_lock);
        Ring& r = ring();
        if (r.entries.size() >= kRingLimit) {
            dropped = std::move(r.entries.front());
            r.entries.pop_front();
        }
        r.entries.push_back(RingEntry{r.next_seq, std::move(text)});
        ++r.next_seq;
    }
}

}  // namespace

void log_write(int level, int module, const char* format, ...) {
    if (level < kThreshold) return;
    // A line below the ring's level that nobody else reads is not even formatted.
    if (level < LOG_NORMAL && !outside_reader()) return;
    char buffer[kLineLimit] = {};
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, kLineLimit, format, args);
    va_end(args);
    if (n < 0) return;
    // The text may hold a NUL only where the formatted text itself ended.
    log_sink(level, module, std::string(buffer));
}

bool log_wanted(int level) { return level >= kThreshold && (level >= LOG_NORMAL || outside_reader()); }

std::string log_ring_dump(uint32_t& last, size_t max_bytes) {
    std::string out;
    std::lock_guard<std::mutex> guard(g_ring_lock);
    for (const RingEntry& e : ring().entries) {
        const std::string seq = std::to_string(e.seq);
        if (seq.size() + e.text.size() + 2 > max_bytes - out.size()) break;
        out += seq;
        out += ' ';
        out += e.text;
        out += '\n';
        last = e.seq;
    }
    return out;
}

void log_ring_trim(uint32_t seq) {
    std::lock_guard<std::mutex> guard(g_ring_lock);
    std::deque<RingEntry>& entries = ring().entries;
    while (!entries.empty() && entries.front().seq < seq) entries.pop_front();
}

namespace base {

void log_set_console_off(bool off) { g_console_off.store(off, std::memory_order_relaxed); }
bool log_console_off() { return g_console_off.load(std::memory_order_relaxed); }
void log_set_callback_hook(LogCallbackHook hook) { g_callback_hook.store(hook, std::memory_order_release); }

}  // namespace base
