// What a host sees of the library's speed and cost, each figure beside a floor
// measured in the same run on the same machine:
//   - acknowledged requests (invoke, send_instant_msg with 64-byte payloads):
//     one at a time p50/p99, a window of 60 in flight (requests per second and
//     host CPU per request), against a bare libuv ping-pong of a
//     length-prefixed 64-byte frame with its echo in a child process;
//   - the log-in (login to onLoginSuccess) against the same network path on
//     bare libuv (one UDP round trip, one TCP connect, one frame round trip);
//   - resident memory per idle and per logged-in instance;
//   - wake-ups per second of an idle process, against a libuv loop with one
//     100 ms timer, run side by side.
// The stand-in service runs as a separate process (zuvro-standin) on a loopback
// address. Every phase has its own deadline and the whole run a global one, so
// the program always ends by itself.
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zuvro_sdk/zuvro_sdk.h>

#include "standin/loopback_lease.h"

namespace {

// The bare frame is this plus a 4-byte length, 68 bytes. send_instant_msg carries exactly 64
// bytes; invoke wraps them in a small JSON object, which makes 72.
constexpr size_t kPayload = 64;
constexpr const char* kAppId = "zuvro-test-app";
constexpr const char* kInvokeName = "io.zuvro.signal.echo";

// Set while main reads the options and picks its addresses, before the first fork, so the child
// processes inherit the final values.
struct Settings {
    std::string standin = "zuvro-standin";
    std::string addr;        // the stand-in's; empty: 127.N.0.1 on a leased network
    std::string floor_addr;  // the floors' echo peer; empty: 127.N.0.2
    size_t rtt_count = 20000, rtt_warmup = 1000;
    size_t pipe_count = 200000, pipe_warmup = 20000, window = 60;
    size_t login_count = 200, login_warmup = 10;
    int idle_seconds = 10;
    size_t idle_instances = 150;
    // mem_logged may not exceed mem_instances, since the log-ins index the instances already made.
    // mem_instances must be at least 2, because the per-instance figures divide by mem_instances -
    // 1.
    size_t mem_instances = 500, mem_logged = 200;
    unsigned deadline_s = 300;
    // Phases left out (--only requests, for a profile of the request path).
    bool memory = true, login_cycles = true, requests = true, idle = true, only_memory = false;
} S;

pid_t g_children[2] = {0, 0};

// Stops each child and waits for it, so none is left as a zombie. Zeroing the slot makes a second
// call harmless and keeps on_alarm from signalling a pid that has already been reaped.
void kill_children() {
    for (pid_t& pid : g_children) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
}

// Ends the whole process from whichever thread or libuv callback met the error. It uses _exit, so
// static destructors do not run under a live network thread; stdout is not flushed either, which
// is why the print functions flush for themselves.
[[noreturn]] void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "host-bench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    kill_children();
    _exit(2);
}

// A signal can arrive in the middle of any call, even inside malloc or stdio, so this uses only
// write, kill and _exit, which are allowed in a handler. The children get SIGKILL and are not
// waited for. Exit code 3 tells a passed deadline from the 2 of fail.
void on_alarm(int) {
    const char text[] = "host-bench: the run's deadline has passed\n";
    if (write(2, text, sizeof text - 1) < 0) {
    }
    for (pid_t pid : g_children)
        if (pid > 0) kill(pid, SIGKILL);
    _exit(3);
}

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// User plus system time of the whole process, every thread included. A difference of two calls
// therefore charges a phase with the library's network thread as well as the calling one, but not
// with the child processes.
uint64_t cpu_us() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return uint64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000ull +
           uint64_t(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The nearest-rank percentile: p times the count, rounded up, counted from 1. Five samples at p =
// 0.5 give 2.5, so rank 3, the middle one. The vector is taken by value because it is sorted here,
// and an empty one yields -1.
double pct_us(std::vector<uint64_t> ns, double p) {
    if (ns.empty()) return -1;
    std::sort(ns.begin(), ns.end());
    size_t rank = size_t(p * double(ns.size()) + 0.999999999);
    // Rank 0 would index before the first element and a rank above the count past the last, so
    // both ends are clamped.
    rank = std::min(std::max<size_t>(rank, 1), ns.size());
    return double(ns[rank - 1]) / 1000.0;
}

// Bytes in use on the heap, every arena: what RSS holds beside pages and stacks.
double heap_kib() {
    const struct mallinfo2 mi = mallinfo2();
    // Large allocations are mapped on their own and are not part of uordblks; hblkhd adds them.
    return double(mi.uordblks + mi.hblkhd) / 1024.0;
}

// The kernel gives VmRSS in KiB, so no conversion is needed. The result is -1 when the file or the
// row is absent.
long rss_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long rss = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) rss = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return rss;
}

pid_t gettid_() { return pid_t(syscall(SYS_gettid)); }

// A thread adds to this counter when it gives up the CPU to wait, so its growth over a window
// stands for how often the thread woke and slept again. A thread that ended after it was listed
// has no file any more and counts as 0.
long voluntary_switches(pid_t tid) {
    char path[96], line[256];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", int(tid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    long v = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) v = std::strtol(line + 24, nullptr, 10);
    std::fclose(f);
    return v;
}

// Voluntary context switches of every thread but the ones left out.
long switches_except(const std::vector<pid_t>& skip, int* threads) {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 0;
    long total = 0;
    int n = 0;
    while (dirent* e = readdir(d)) {
        // The entries for the directory itself and its parent start with a dot; the rest are
        // thread ids.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t tid = pid_t(std::strtol(e->d_name, nullptr, 10));
        if (std::find(skip.begin(), skip.end(), tid) != skip.end()) continue;
        // The sum covers the threads alive at this moment. The difference between two calls is a
        // count of wake-ups as long as the same threads live through the window.
        total += voluntary_switches(tid);
        ++n;
    }
    closedir(d);
    if (threads != nullptr) *threads = n;
    return total;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ------------------------------------------------------------------ output

void print_header() {
    std::printf("%-48s %12s %12s %8s\n", "figure", "value", "floor", "ratio");
}

// A floor of 0 means there is nothing to compare with: the floor and ratio columns show a dash,
// which also avoids a division by zero. A value of 30 beside a floor of 12 prints 2.50x.
void print_figure(const char* name, double value, double floor, const char* unit) {
    char v[32], f[32], r[32];
    std::snprintf(v, sizeof v, "%.2f", value);
    if (floor > 0) {
        std::snprintf(f, sizeof f, "%.2f", floor);
        std::snprintf(r, sizeof r, "%.2fx", value / floor);
    } else {
        std::snprintf(f, sizeof f, "-");
        std::snprintf(r, sizeof r, "-");
    }
    char label[96];
    std::snprintf(label, sizeof label, "%s (%s)", name, unit);
    std::printf("%-48s %12s %12s %8s\n", label, v, f, r);
    // Flushed row by row, so what has been measured survives an _exit from fail or on_alarm.
    std::fflush(stdout);
}

void print_note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("  ");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    std::fflush(stdout);
}

// ------------------------------------------------------------ the echo peer

// The floors' other side, in a child process: a TCP server that echoes whole
// length-prefixed frames and a UDP socket that echoes datagrams.
namespace peer {

// Belongs to its libuv handle, whose data field points back to it. libuv uses the handle until its
// close callback, so on_closed is where it is deleted.
struct Conn {
    uv_tcp_t tcp;
    std::vector<char> in;
};

// Keeps the bytes of a queued write alive; libuv refers to them until the write's callback, which
// deletes this object.
struct Write {
    uv_write_t req;
    std::vector<char> data;
};

char g_udp_buf[65536];

void on_closed(uv_handle_t* h) { delete static_cast<Conn*>(h->data); }

void on_alloc(uv_handle_t*, size_t, uv_buf_t* b) {
    // One buffer can serve all connections because the loop is single-threaded and on_read copies
    // the bytes out before another read begins.
    static char buf[65536];
    *b = uv_buf_init(buf, sizeof buf);
}

void on_read(uv_stream_t* s, ssize_t n, const uv_buf_t* b) {
    Conn* c = static_cast<Conn*>(s->data);
    if (n < 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(s), on_closed);
        return;
    }
    c->in.insert(c->in.end(), b->base, b->base + n);
    size_t off = 0;
    // Walks over the complete frames and leaves off at the end of the last one. The length is in
    // host byte order and does not count its own four bytes. With 100 bytes buffered and 68-byte
    // frames, off becomes 68 and the other 32 bytes wait for the next read.
    while (c->in.size() - off >= 4) {
        uint32_t len;
        std::memcpy(&len, c->in.data() + off, 4);
        if (c->in.size() - off < 4 + size_t(len)) break;
        off += 4 + len;
    }
    if (off == 0) return;
    uv_buf_t out = uv_buf_init(c->in.data(), unsigned(off));
    // All complete frames go back in one write. A negative result means nothing could be sent now,
    // as when earlier bytes are still queued, and counts as zero bytes sent. The remainder then
    // queues behind them, which preserves the order.
    int sent = uv_try_write(s, &out, 1);
    if (sent < 0) sent = 0;
    if (size_t(sent) < off) {
        auto* w = new Write;
        // The unsent part must be copied, since c->in is erased below while libuv still needs the
        // bytes.
        w->data.assign(c->in.begin() + sent, c->in.begin() + long(off));
        w->req.data = w;
        uv_buf_t rest = uv_buf_init(w->data.data(), unsigned(w->data.size()));
        uv_write(&w->req, s, &rest, 1, [](uv_write_t* r, int) { delete static_cast<Write*>(r->data); });
    }
    c->in.erase(c->in.begin(), c->in.begin() + long(off));
}

void on_connection(uv_stream_t* server, int status) {
    if (status < 0) return;
    auto* c = new Conn;
    uv_tcp_init(server->loop, &c->tcp);
    c->tcp.data = c;
    // The handle is already initialised and known to the loop, so a failed accept has to go
    // through uv_close as well; deleting it directly would leave the loop with a dangling pointer.
    if (uv_accept(server, reinterpret_cast<uv_stream_t*>(&c->tcp)) != 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&c->tcp), on_closed);
        return;
    }
    uv_tcp_nodelay(&c->tcp, 1);
    uv_read_start(reinterpret_cast<uv_stream_t*>(&c->tcp), on_alloc, on_read);
}

void on_udp(uv_udp_t* u, ssize_t n, const uv_buf_t* b, const sockaddr* from, unsigned) {
    // libuv also calls with n = 0 and no sender when there is nothing more to read; that is not a
    // datagram to echo.
    if (n <= 0 || from == nullptr) return;
    uv_buf_t out = uv_buf_init(b->base, unsigned(n));
    uv_udp_try_send(u, &out, 1, from);
}

// Serves until killed; tells the parent its two ports through fd.
void run(const std::string& addr, int fd) {
    uv_loop_t* loop = uv_default_loop();
    uv_tcp_t server;
    uv_udp_t udp;
    sockaddr_in sa;
    // Port 0 lets the kernel choose a free port for each socket; the real numbers are read back
    // below.
    uv_ip4_addr(addr.c_str(), 0, &sa);
    uv_tcp_init(loop, &server);
    if (uv_tcp_bind(&server, reinterpret_cast<const sockaddr*>(&sa), 0) != 0 ||
        uv_listen(reinterpret_cast<uv_stream_t*>(&server), 128, on_connection) != 0)
        _exit(1);
    uv_udp_init(loop, &udp);
    if (uv_udp_bind(&udp, reinterpret_cast<const sockaddr*>(&sa), 0) != 0) _exit(1);
    uv_udp_recv_start(&udp, [](uv_handle_t*, size_t, uv_buf_t* b) { *b = uv_buf_init(g_udp_buf, sizeof g_udp_buf); },
                      on_udp);
    sockaddr_storage name;
    int len = sizeof name;
    uv_tcp_getsockname(&server, reinterpret_cast<sockaddr*>(&name), &len);
    const int tcp_port = ntohs(reinterpret_cast<sockaddr_in*>(&name)->sin_port);
    // The call above overwrote len with the size of the address it returned, so it is set to the
    // full buffer again.
    len = sizeof name;
    uv_udp_getsockname(&udp, reinterpret_cast<sockaddr*>(&name), &len);
    const int udp_port = ntohs(reinterpret_cast<sockaddr_in*>(&name)->sin_port);
    char token[64];
    const int n = std::snprintf(token, sizeof token, "%d %d\n", tcp_port, udp_port);
    // Sent only once both sockets are bound and the server is listening, so the parent can connect
    // as soon as it has read the two numbers.
    if (write(fd, token, size_t(n)) != n) _exit(1);
    close(fd);
    uv_run(loop, UV_RUN_DEFAULT);
    _exit(0);
}

}  // namespace peer

// Forks the echo peer; returns its TCP and UDP ports. Before any thread exists.
void start_echo_peer(int& tcp_port, int& udp_port) {
    int p[2];
    if (pipe(p) != 0) fail("pipe: %s", std::strerror(errno));
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail("fork: %s", std::strerror(errno));
    if (pid == 0) {
        close(p[0]);
        // The kernel kills the child when its parent dies, even if the parent had no chance to run
        // kill_children.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        alarm(0);
        peer::run(S.floor_addr, p[1]);
    }
    // With the parent's copy of the write end closed, a child that dies early shows up as end of
    // file, and the read returns 0 instead of blocking.
    close(p[1]);
    g_children[0] = pid;
    char token[64] = {};
    pollfd pf{p[0], POLLIN, 0};
    // Waits at most 5 seconds. One byte fewer than the zeroed buffer is read, so the text stays
    // terminated for sscanf.
    if (poll(&pf, 1, 5000) <= 0 || read(p[0], token, sizeof token - 1) <= 0) fail("the echo peer did not start");
    close(p[0]);
    if (std::sscanf(token, "%d %d", &tcp_port, &udp_port) != 2) fail("the echo peer sent no ports");
}

// Starts the stand-in and waits until its first line port accepts.
void start_standin() {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail("fork: %s", std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        alarm(0);
        execl(S.standin.c_str(), S.standin.c_str(), "--addr", S.addr.c_str(), "--quiet", static_cast<char*>(nullptr));
        std::fprintf(stderr, "host-bench: cannot run %s: %s\n", S.standin.c_str(), std::strerror(errno));
        // Reached only when execl failed. The parent's polling loop below sees the exit and
        // reports it.
        _exit(127);
    }
    g_children[1] = pid;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8100);
    inet_pton(AF_INET, S.addr.c_str(), &sa.sin_addr);
    const uint64_t end = now_ns() + 5000000000ull;
    // Tries a connection about every 20 ms for up to 5 seconds and closes it at once: an accepted
    // connect is the sign that the service is ready.
    while (now_ns() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(fd);
        if (up) return;
        int status = 0;
        // A child that has already exited will never listen, so there is no point in waiting out
        // the deadline. It has been reaped here, and its pid may be given to another process; the
        // slot is cleared before fail so that kill_children does not signal it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            g_children[1] = 0;
            fail("the stand-in exited at its start");
        }
        sleep_ms(20);
    }
    fail("the stand-in did not listen on %s:8100 within 5 s", S.addr.c_str());
}

// --------------------------------------------------------------- the floors

struct PingPong {
    // State of the bare request line. TCP returns the echoes in the order of the sends, so echo
    // number i answers send number i and the two counters are enough to pair them; no id is
    // carried in the frame.
    uv_loop_t loop;
    uv_tcp_t tcp;
    uv_connect_t connect_req;
    std::vector<char> in;
    size_t total = 0, sent = 0, received = 0, window = 1;
    std::vector<uint64_t> t_send, lat;
    bool connected = false;
    std::string frame;

    void send_next() {
        if (sent >= total) return;
        // Stamped before the write, so the cost of the system call is part of the latency, as it
        // is for the library in Requests::send.
        t_send[sent++] = now_ns();
        uv_buf_t b = uv_buf_init(&frame[0], unsigned(frame.size()));
        if (uv_try_write(reinterpret_cast<uv_stream_t*>(&tcp), &b, 1) != int(frame.size())) {
            // The window is small and the socket buffer large: a short write
            // never happens on loopback; handle it anyway.
            struct W {
                uv_write_t req;
                std::string data;
            };
            auto* w = new W{{}, frame};
            w->req.data = w;
            uv_buf_t wb = uv_buf_init(&w->data[0], unsigned(w->data.size()));
            uv_write(&w->req, reinterpret_cast<uv_stream_t*>(&tcp), &wb, 1,
                     [](uv_write_t* r, int) { delete static_cast<W*>(r->data); });
        }
    }
};

void pp_alloc(uv_handle_t*, size_t, uv_buf_t* b) {
    static char buf[65536];
    *b = uv_buf_init(buf, sizeof buf);
}

void pp_read(uv_stream_t* s, ssize_t n, const uv_buf_t* b) {
    PingPong* p = static_cast<PingPong*>(s->data);
    if (n < 0) fail("the echo peer closed the ping-pong line");
    p->in.insert(p->in.end(), b->base, b->base + n);
    const size_t frame = 4 + kPayload;
    size_t off = 0;
    // Each frame here has the same 68 bytes, so the echoes are counted by size without reading the
    // length. One read may bring several, and each gets its own time.
    while (p->in.size() - off >= frame) {
        off += frame;
        const uint64_t t = now_ns();
        p->lat[p->received] = t - p->t_send[p->received];
        ++p->received;
        // One echo releases one frame, which keeps the number in flight at the window until the
        // total has been sent; after that send_next does nothing and the window drains.
        p->send_next();
    }
    p->in.erase(p->in.begin(), p->in.begin() + long(off));
    // The loop stops when the last echo is in, so nothing is left in flight for the next phase on
    // the same connection.
    if (p->received == p->total) uv_stop(s->loop);
}

// Result of one phase: latencies in nanoseconds, wall time for the whole phase, and process CPU
// time divided by the number of requests.
struct Phase {
    std::vector<uint64_t> lat;
    double seconds = 0;
    double cpu_per_request_us = 0;
};

sockaddr_in ip4(const std::string& addr, int port) {
    sockaddr_in sa;
    uv_ip4_addr(addr.c_str(), port, &sa);
    return sa;
}

// One phase of the bare ping-pong: total frames, window in flight.
Phase run_pingpong(PingPong& p, size_t total, size_t window) {
    p.total = total;
    p.window = window;
    // The connection is kept between phases and only the counters and arrays start over. total
    // must be at least 1, since it is the last echo that stops the loop.
    p.sent = p.received = 0;
    p.t_send.assign(total, 0);
    p.lat.assign(total, 0);
    const uint64_t c0 = cpu_us(), t0 = now_ns();
    // Fills the window; the remaining sends come from pp_read.
    for (size_t i = 0; i < window && i < total; ++i) p.send_next();
    // One at a time: each echo sends the next frame.
    uv_run(&p.loop, UV_RUN_DEFAULT);
    Phase out;
    out.seconds = double(now_ns() - t0) / 1e9;
    out.cpu_per_request_us = double(cpu_us() - c0) / double(total);
    out.lat = std::move(p.lat);
    return out;
}

void connect_pingpong(PingPong& p, int port) {
    uv_loop_init(&p.loop);
    uv_tcp_init(&p.loop, &p.tcp);
    p.tcp.data = &p;
    p.frame.assign(4 + kPayload, 'x');
    // The prefix is written in host byte order, as the peer reads it, and gives the 64 bytes that
    // follow it.
    const uint32_t len = kPayload;
    std::memcpy(&p.frame[0], &len, 4);
    sockaddr_in sa = ip4(S.floor_addr, port);
    p.connect_req.data = &p;
    uv_tcp_connect(&p.connect_req, &p.tcp, reinterpret_cast<const sockaddr*>(&sa), [](uv_connect_t* r, int status) {
        if (status != 0) fail("ping-pong connect: %s", uv_strerror(status));
        PingPong* pp = static_cast<PingPong*>(r->data);
        pp->connected = true;
        uv_tcp_nodelay(&pp->tcp, 1);
        uv_read_start(reinterpret_cast<uv_stream_t*>(&pp->tcp), pp_alloc, pp_read);
        // The open connection keeps the loop alive, so without this stop uv_run would not return
        // to the caller.
        uv_stop(r->handle->loop);
    });
    uv_run(&p.loop, UV_RUN_DEFAULT);
    if (!p.connected) fail("ping-pong connect did not complete");
}

// The network path of a log-in on bare libuv: a new UDP socket, one datagram
// echoed, a TCP connect, one 4+64-byte frame echoed, both closed.
struct LoginFloor {
    uv_loop_t loop;
    uv_udp_t udp;
    uv_tcp_t tcp;
    uv_connect_t connect_req;
    uv_udp_send_t udp_req;
    uv_write_t write_req;
    std::string datagram, frame;
    size_t got = 0;
    int tcp_port = 0, udp_port = 0;
    bool done = false;
};

void lf_alloc(uv_handle_t*, size_t, uv_buf_t* b) {
    static char buf[4096];
    *b = uv_buf_init(buf, sizeof buf);
}

void lf_tcp_read(uv_stream_t* s, ssize_t n, const uv_buf_t*) {
    LoginFloor* f = static_cast<LoginFloor*>(s->data);
    if (n < 0) fail("login floor: the echo closed");
    f->got += size_t(n);
    // The echo may arrive in pieces. Only the byte count matters, so the content is left in the
    // shared buffer and overwritten by the next read.
    if (f->got < f->frame.size()) return;
    uv_close(reinterpret_cast<uv_handle_t*>(&f->tcp), nullptr);
    f->done = true;
}

void lf_connected(uv_connect_t* r, int status) {
    LoginFloor* f = static_cast<LoginFloor*>(r->data);
    if (status != 0) fail("login floor connect: %s", uv_strerror(status));
    uv_tcp_nodelay(&f->tcp, 1);
    uv_read_start(reinterpret_cast<uv_stream_t*>(&f->tcp), lf_alloc, lf_tcp_read);
    uv_buf_t b = uv_buf_init(&f->frame[0], unsigned(f->frame.size()));
    uv_write(&f->write_req, reinterpret_cast<uv_stream_t*>(&f->tcp), &b, 1, nullptr);
}

// The datagram's echo starts the second half of the cycle: the UDP socket is closed and the TCP
// connect begins, so the steps run one after another and their times add up.
void lf_udp_recv(uv_udp_t* u, ssize_t n, const uv_buf_t*, const sockaddr*, unsigned) {
    if (n <= 0) return;
    LoginFloor* f = static_cast<LoginFloor*>(u->data);
    uv_close(reinterpret_cast<uv_handle_t*>(&f->udp), nullptr);
    uv_tcp_init(&f->loop, &f->tcp);
    f->tcp.data = f;
    f->connect_req.data = f;
    sockaddr_in sa = ip4(S.floor_addr, f->tcp_port);
    uv_tcp_connect(&f->connect_req, &f->tcp, reinterpret_cast<const sockaddr*>(&sa), lf_connected);
}

// Runs one cycle and returns its length in nanoseconds. The steps are chained through the
// callbacks: the datagram's echo starts the connect, the connect sends the frame, and the frame's
// echo sets done.
uint64_t login_floor_cycle(LoginFloor& f) {
    f.got = 0;
    f.done = false;
    const uint64_t t0 = now_ns();
    uv_udp_init(&f.loop, &f.udp);
    f.udp.data = &f;
    // Port 0 gives each cycle a fresh local port, as a newly opened socket would have.
    sockaddr_in any = ip4(S.floor_addr, 0);
    uv_udp_bind(&f.udp, reinterpret_cast<const sockaddr*>(&any), 0);
    uv_udp_recv_start(&f.udp, lf_alloc, lf_udp_recv);
    sockaddr_in to = ip4(S.floor_addr, f.udp_port);
    uv_buf_t b = uv_buf_init(&f.datagram[0], unsigned(f.datagram.size()));
    uv_udp_send(&f.udp_req, &f.udp, &b, 1, reinterpret_cast<const sockaddr*>(&to), nullptr);
    while (!f.done) uv_run(&f.loop, UV_RUN_ONCE);
    // The end is taken before the extra loop pass, so that pass is not part of the figure. Both
    // handles must be completely closed before the next cycle initialises them again.
    const uint64_t t1 = now_ns();
    uv_run(&f.loop, UV_RUN_NOWAIT);  // the closes
    return t1 - t0;
}

// ------------------------------------------------------------- the library

// Records events of one instance; waits on them with deadlines.
class Events : public zuvro_sdk::ICallBack {
public:
    void onLoginSuccess(uint32_t, int) override { bump(logins_, login_ns_); }
    void onLoginFailed(int code) override {
        fail_code_ = code;
        bump(failed_, dummy_ns_);
    }
    void onLogout(int) override { bump(logouts_, logout_ns_); }
    void onReconnecting(uint32_t) override { bump(reconnects_, dummy_ns_); }
    // Both kinds of request end in the same ack: an empty error means success, anything else is
    // the text that gets reported.
    void onInvokeRet(std::string callID, std::string err, std::string) override { ack(callID, err); }
    void onMessageSendSuccess(std::string id) override { ack(id, std::string()); }
    void onMessageSendError(std::string id, int code) override { ack(id, "onMessageSendError " + std::to_string(code)); }

    // The count is cumulative, so an event that came before the wait began is not missed; log-in
    // number i is awaited as n = i + 1. A failed log-in ends the wait at once instead of using up
    // the time limit.
    bool wait_logins(long n, int ms) { return wait(ms, [&] { return logins_ >= n || failed_ > 0; }) && logins_ >= n; }
    bool wait_logouts(long n, int ms) { return wait(ms, [&] { return logouts_ >= n; }); }
    uint64_t login_ns() { std::lock_guard<std::mutex> g(mu_); return login_ns_; }
    uint64_t logout_ns() { std::lock_guard<std::mutex> g(mu_); return logout_ns_; }
    long reconnects() { std::lock_guard<std::mutex> g(mu_); return reconnects_; }
    int fail_code() { std::lock_guard<std::mutex> g(mu_); return fail_code_; }

    // Acknowledgements, on the network thread: the latency of the request
    // whose id is "b-<seq>"; with a window, the next request goes out at once.
    std::function<void(size_t seq, const std::string& error)> on_ack;

private:
    void ack(const std::string& id, const std::string& error) {
        // An id without the "b-" prefix keeps SIZE_MAX, which is beyond any request count, so
        // Requests::on_ack treats it as an error. "b-17" gives 17.
        size_t seq = SIZE_MAX;
        if (id.compare(0, 2, "b-") == 0) seq = std::strtoull(id.c_str() + 2, nullptr, 10);
        if (on_ack) on_ack(seq, error);
    }
    template <class Pred>
    bool wait(int ms, Pred pred) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), pred);
    }
    void bump(long& counter, uint64_t& stamp) {
        // The time is taken before the lock, so waiting for the mutex does not add to it. Counter
        // and stamp then change under one lock, and a waiter that sees the new count also reads
        // the stamp that belongs to it.
        const uint64_t t = now_ns();
        {
            std::lock_guard<std::mutex> g(mu_);
            ++counter;
            stamp = t;
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    long logins_ = 0, failed_ = 0, logouts_ = 0, reconnects_ = 0;
    // dummy_ns_ receives the stamps of the events whose time is not used, so that bump needs no
    // special case.
    uint64_t login_ns_ = 0, logout_ns_ = 0, dummy_ns_ = 0;
    int fail_code_ = 0;
};

zuvro_sdk::IZuvroAPI* make_host(Events* ev) {
    zuvro_sdk::IZuvroAPI* api = createZuvroSDKInstance();
    if (api == nullptr) fail("createZuvroSDKInstance returned null");
    api->dbg("nolog", "true");
    api->dbg("lbss", S.addr);
    api->set_callback(ev);  // waits until the settings above have run
    return api;
}

void login(zuvro_sdk::IZuvroAPI* api, size_t i) {
    api->login(kAppId, "bench-user-" + std::to_string(i), "bench-token", 0, "bench-device");
}

// Requests through the library: one operation, one phase at a time.
struct Requests {
    zuvro_sdk::IZuvroAPI* api = nullptr;
    Events* ev = nullptr;
    bool instant = false;
    std::string account;

    std::mutex mu;
    std::condition_variable cv;
    size_t total = 0, received = 0;
    std::atomic<size_t> sent{0};
    bool windowed = false;
    std::string error;
    std::vector<uint64_t> t_send, lat;

    std::string payload(size_t seq) const {
        // The number comes first and x pads it to 64 bytes, so request 17 carries "17xxx..." and
        // the payloads of one phase all differ in content but not in size.
        std::string p = std::to_string(seq);
        p.resize(kPayload, 'x');
        return p;
    }
    void send(size_t seq) {
        const std::string id = "b-" + std::to_string(seq);
        // The stamp must be in place before the call, since the acknowledgement may arrive on the
        // other thread before the call returns.
        t_send[seq] = now_ns();
        if (instant)
            api->send_instant_msg(account, 0, payload(seq), id);
        else
            api->invoke(kInvokeName, "{\"p\":\"" + payload(seq) + "\"}", id);
    }
    void send_next() {
        // Each call takes a number of its own. Numbers from total upwards are dropped, so the last
        // acknowledgements of a window send nothing more.
        const size_t seq = sent.fetch_add(1);
        if (seq < total) send(seq);
    }
    void on_ack(size_t seq, const std::string& err) {
        const uint64_t t = now_ns();
        bool next = false, wake = true;
        {
            std::lock_guard<std::mutex> g(mu);
            // Three cases end the phase: a reported error, an id outside this phase, and more
            // acknowledgements than requests. The first error is kept, because later ones are
            // often its consequences.
            if (!err.empty() || seq >= total || received >= total) {
                if (error.empty()) error = !err.empty() ? err : "an acknowledgement of no request";
            } else {
                // Latencies are stored in order of arrival, not by sequence number. The
                // percentiles sort them anyway, and a windowed phase may be acknowledged out of
                // order.
                lat[received++] = t - t_send[seq];
                next = windowed;
                // With a window the waiting thread wants only the end: waking
                // it per acknowledgement would charge its wake-ups to the library.
                wake = !windowed || received == total;
            }
        }
        // Called after mu is released: send goes into the library, and holding the lock across
        // that call could block a callback that needs it.
        if (next) send_next();
        if (wake) cv.notify_all();
    }
    // False (error set) on a failure or when an acknowledgement is late.
    bool run(size_t count, size_t window, int timeout_ms, Phase* out) {
        {
            // A phase follows another only after a successful one, whose acknowledgements have all
            // arrived, so no earlier request still refers to the arrays replaced here.
            std::lock_guard<std::mutex> g(mu);
            total = count;
            received = 0;
            sent = 0;
            windowed = window > 1;
            error.clear();
            t_send.assign(count, 0);
            lat.assign(count, 0);
        }
        const uint64_t c0 = cpu_us(), t0 = now_ns();
        // Waits until want acknowledgements are in or an error is set, and returns true for either
        // a timeout or an error. In a windowed phase the time limit covers all requests together,
        // one at a time it covers each request by itself.
        const auto late = [&](size_t want) {
            std::unique_lock<std::mutex> g(mu);
            if (!cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [&] { return received >= want || !error.empty(); })) {
                error = "no acknowledgement within " + std::to_string(timeout_ms) + " ms (" +
                        std::to_string(received) + " of " + std::to_string(count) + ")";
            }
            return !error.empty();
        };
        if (windowed) {
            // Only the first window of requests leaves from this thread; on_ack sends the rest
            // from the network thread while this one sleeps until the end.
            for (size_t i = 0; i < window && i < count; ++i) send_next();
            if (late(count)) return false;
        } else {
            for (size_t i = 0; i < count; ++i) {
                send_next();
                // The next request leaves only after this thread has been woken. That wake-up
                // counts towards CPU and wall time but not latency, which ends in on_ack.
                if (late(i + 1)) return false;
            }
        }
        // Warm-up and probe phases pass null and their figures are dropped.
        if (out != nullptr) {
            out->seconds = double(now_ns() - t0) / 1e9;
            out->cpu_per_request_us = double(cpu_us() - c0) / double(count);
            std::lock_guard<std::mutex> g(mu);
            out->lat = lat;
        }
        return true;
    }
};

// Memory in a process of its own, forked before any thread exists, so that
// what the rest of the run allocates and frees cannot hide the growth: RSS
// before any instance, after the first (which starts the network thread),
// after the idle ones, after log-ins of some of them, and once the log-ins'
// discovery exchanges (10 s) have ended.
void memory_phase() {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) fail("fork: %s", std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        g_children[0] = g_children[1] = 0;  // the parent's to stop
        // The starting point for the first instance's cost. It is read in the child, so the pages
        // inherited from the parent are part of the base and cancel out.
        const long base = rss_kib();
        const double heap_base = heap_kib();
        std::vector<zuvro_sdk::IZuvroAPI*> apis;
        std::vector<Events*> evs;
        const auto add = [&] {
            Events* ev = new Events();  // kept: the library holds it for the process
            apis.push_back(make_host(ev));
            evs.push_back(ev);
        };
        add();
        // Gives the network thread time to finish what the creation started before memory is read;
        // the other pauses before a reading do the same.
        sleep_ms(300);
        const long first = rss_kib();
        const double heap_first = heap_kib();
        while (apis.size() < S.mem_instances) add();
        sleep_ms(300);
        const long idle = rss_kib();
        const double heap_idle = heap_kib();
        for (size_t i = 0; i < S.mem_logged; ++i) {
            apis[i]->login(kAppId, "bench-mem-" + std::to_string(i), "bench-token", 0, "bench-device");
            // In this child, fail leaves with code 2, which the parent turns into a failure of the
            // whole run.
            if (!evs[i]->wait_logins(1, 5000)) fail("memory host %zu: no onLoginSuccess within 5 s", i);
        }
        sleep_ms(300);
        const long logged = rss_kib();
        const double heap_logged = heap_kib();
        sleep_ms(11000);
        const long settled = rss_kib();
        const double heap_settled = heap_kib();
        print_figure("RSS of the first instance, network thread included", double(first - base), 0, "KiB");
        char label[96];
        std::snprintf(label, sizeof label, "RSS per idle instance (%zu)", S.mem_instances - 1);
        // The first instance is measured separately because it also brings the network thread, so
        // 500 instances are divided as 499.
        print_figure(label, double(idle - first) / double(S.mem_instances - 1), 4.0, "KiB");
        std::snprintf(label, sizeof label, "RSS per logged-in instance (%zu)", S.mem_logged);
        print_figure(label, double(logged - idle) / double(S.mem_logged), 16.0, "KiB");
        std::snprintf(label, sizeof label, "the same, 11 s later");
        print_figure(label, double(settled - idle) / double(S.mem_logged), 16.0, "KiB");
        std::snprintf(label, sizeof label, "RSS added by the %zu log-ins, 11 s later", S.mem_logged);
        // The goal is 8192 KiB for 500 log-ins, scaled to the number made here: 200 log-ins give
        // 3276.8 KiB.
        print_figure(label, double(settled - idle), 8192.0 * double(S.mem_logged) / 500.0, "KiB");
        print_figure("heap of the first instance", heap_first - heap_base, 0, "KiB");
        print_figure("heap per idle instance", (heap_idle - heap_first) / double(S.mem_instances - 1), 0, "KiB");
        print_figure("heap per logged-in instance", (heap_logged - heap_idle) / double(S.mem_logged), 0, "KiB");
        print_figure("the same, 11 s later", (heap_settled - heap_idle) / double(S.mem_logged), 0, "KiB");
        print_note("the floor column of the memory figures holds the goals");
        // A reconnect during the phase would add memory that a plain log-in does not need, so it
        // is noted beside the figures.
        for (size_t i = 0; i < S.mem_logged; ++i)
            if (evs[i]->reconnects() != 0) print_note("memory host %zu reconnected during the run", i);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the memory phase failed");
}

// Wake-ups per second over one window: the library's threads (all but this
// one and the floor's), and a bare libuv loop with one 100 ms timer beside them.
struct IdleFigures {
    double library = 0, floor = 0;
    int threads = 0;
};

IdleFigures idle_window(int seconds) {
    std::atomic<pid_t> floor_tid{0};
    uv_loop_t loop;
    uv_loop_init(&loop);
    uv_timer_t timer;
    uv_async_t stop;
    uv_timer_init(&loop, &timer);
    // The callback does nothing: ten expiries a second, and the sleeps between them, are what is
    // being counted.
    uv_timer_start(&timer, [](uv_timer_t*) {}, 100, 100);
    // uv_stop may not be called from another thread, while uv_async_send may. The message wakes
    // the loop, and the stop then happens on the loop's own thread.
    uv_async_init(&loop, &stop, [](uv_async_t* a) { uv_stop(a->loop); });
    std::thread floor([&] {
        floor_tid = gettid_();
        uv_run(&loop, UV_RUN_DEFAULT);
    });
    while (floor_tid == 0) sleep_ms(1);
    // The wait above guarantees that floor_tid is set here; with 0 the floor thread would be
    // counted as one of the library's.
    const std::vector<pid_t> skip = {gettid_(), floor_tid.load()};
    int threads = 0;
    const long lib0 = switches_except(skip, &threads);
    const long floor0 = voluntary_switches(floor_tid);
    const uint64_t t0 = now_ns();
    sleep_ms(seconds * 1000);
    // Read in the same order as at the start, so both counters span nearly the same time.
    const long lib1 = switches_except(skip, nullptr);
    const long floor1 = voluntary_switches(floor_tid);
    // The rates divide by the time that actually passed, as the sleep may last longer than asked.
    const double el = double(now_ns() - t0) / 1e9;
    uv_async_send(&stop);
    floor.join();
    // Closing waits until the thread has been joined, since a loop may be used by one thread at a
    // time. The run below carries out the closes, without which uv_loop_close would refuse with
    // busy.
    uv_close(reinterpret_cast<uv_handle_t*>(&timer), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&stop), nullptr);
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
    IdleFigures out;
    out.library = double(lib1 - lib0) / el;
    out.floor = double(floor1 - floor0) / el;
    out.threads = threads;
    return out;
}

// Sets each figure beside the ping-pong run with the same window. For the rate a higher ratio is
// better, for the times and CPU a lower one. 200000 acknowledgements in 4 seconds print as
// 50000.00.
void report_requests(const char* op, const Phase& rtt, const Phase& pipe, const Phase& floor_rtt,
                     const Phase& floor_pipe) {
    char name[96];
    std::snprintf(name, sizeof name, "%s one at a time p50", op);
    print_figure(name, pct_us(rtt.lat, 0.50), pct_us(floor_rtt.lat, 0.50), "us");
    std::snprintf(name, sizeof name, "%s one at a time p99", op);
    print_figure(name, pct_us(rtt.lat, 0.99), pct_us(floor_rtt.lat, 0.99), "us");
    std::snprintf(name, sizeof name, "%s window %zu per second", op, S.window);
    print_figure(name, double(pipe.lat.size()) / pipe.seconds, double(floor_pipe.lat.size()) / floor_pipe.seconds,
                 "1/s");
    std::snprintf(name, sizeof name, "%s window %zu host CPU per request", op, S.window);
    print_figure(name, pipe.cpu_per_request_us, floor_pipe.cpu_per_request_us, "us");
    std::snprintf(name, sizeof name, "%s one at a time host CPU per request", op);
    print_figure(name, rtt.cpu_per_request_us, floor_rtt.cpu_per_request_us, "us");
}

void usage() {
    std::fprintf(stderr,
                 "usage: zuvro-host-bench --standin PATH [--addr A] [--floor-addr A] [--quick]\n"
                 "  --addr A        the stand-in's loopback address (default 127.N.0.1 on a\n"
                 "                  network 127.N.0.0/16 that this run leases for itself)\n"
                 "  --floor-addr A  the floors' echo peer address (default 127.N.0.2)\n"
                 "  --idle-seconds N  length of each idle window (default 10)\n"
                 "  --quick         a tenth of every count, 3 s idle windows\n"
                 "  --only requests the floors and the requests only (for profiles)\n"
                 "  --only login    the floors and the log-ins only\n"
                 "  --only memory   the memory figures only\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value matches only when another argument follows, so a trailing
        // "--addr" falls through to the usage text and exit code 2.
        const bool more = i + 1 < argc;
        if (a == "--standin" && more) S.standin = argv[++i];
        else if (a == "--addr" && more) S.addr = argv[++i];
        else if (a == "--floor-addr" && more) S.floor_addr = argv[++i];
        else if (a == "--idle-seconds" && more) S.idle_seconds = std::atoi(argv[++i]);
        else if (a == "--only" && more && std::string(argv[i + 1]) == "requests") {
            ++i;
            S.memory = S.login_cycles = S.idle = false;
        } else if (a == "--only" && more && std::string(argv[i + 1]) == "memory") {
            ++i;
            // memory stays on, and main leaves right after that phase, before the floors and the
            // requests.
            S.only_memory = true;
        } else if (a == "--only" && more && std::string(argv[i + 1]) == "login") {
            ++i;
            S.memory = S.requests = S.idle = false;
        } else if (a == "--quick") {
            // Options apply in the order given: an --idle-seconds after --quick replaces its 3
            // seconds, one before it is overwritten.
            S.rtt_count /= 10, S.rtt_warmup /= 10, S.pipe_count /= 10, S.pipe_warmup /= 10;
            S.login_count /= 4, S.idle_seconds = 3, S.mem_instances = 100, S.mem_logged = 20;
        } else {
            usage();
            return 2;
        }
    }
    // Two runs side by side never meet: each takes a loopback network of its own.
    if (S.addr.empty() || S.floor_addr.empty()) {
        const int net = standin::lease_free_loopback_net();
        if (net == 0) {
            std::fprintf(stderr, "host-bench: no free loopback network 127.1-254.0.0/16; give --addr and --floor-addr\n");
            return 2;
        }
        if (S.addr.empty()) S.addr = standin::loopback_address(net, 0, 1);
        if (S.floor_addr.empty()) S.floor_addr = standin::loopback_address(net, 0, 2);
    }
    if (S.addr.compare(0, 4, "127.") != 0 || S.floor_addr.compare(0, 4, "127.") != 0) {
        std::fprintf(stderr, "host-bench: loopback addresses only\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The handler is installed before the alarm is set, because the default action of SIGALRM
    // would end the process without stopping the children.
    signal(SIGALRM, on_alarm);
    alarm(S.deadline_s);

    // Child processes first, before any thread exists.
    int echo_tcp = 0, echo_udp = 0;
    start_echo_peer(echo_tcp, echo_udp);
    start_standin();

    char when[64];
    const time_t t = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", gmtime(&t));
    std::printf("host bench, %s, %ld CPUs online, payload %zu bytes, stand-in on %s, floor peer on %s\n", when,
                sysconf(_SC_NPROCESSORS_ONLN), kPayload, S.addr.c_str(), S.floor_addr.c_str());

    print_header();
    if (S.memory) memory_phase();
    if (S.only_memory) {
        kill_children();
        _exit(0);
    }

    // The floors.
    PingPong pp;
    connect_pingpong(pp, echo_tcp);
    // The result of a warm-up is dropped; it brings the connection and the caches into a steady
    // state before the counted phase. The four phases share one connection.
    run_pingpong(pp, S.rtt_warmup, 1);
    const Phase floor_rtt = run_pingpong(pp, S.rtt_count, 1);
    run_pingpong(pp, S.pipe_warmup, S.window);
    const Phase floor_pipe = run_pingpong(pp, S.pipe_count, S.window);
    LoginFloor lf;
    uv_loop_init(&lf.loop);
    lf.tcp_port = echo_tcp;
    lf.udp_port = echo_udp;
    lf.datagram.assign(kPayload, 'd');
    lf.frame.assign(4 + kPayload, 'f');
    const uint32_t flen = kPayload;
    std::memcpy(&lf.frame[0], &flen, 4);
    std::vector<uint64_t> floor_login;
    for (size_t i = 0; i < S.login_warmup + S.login_count; ++i) {
        const uint64_t ns = login_floor_cycle(lf);
        // The first cycles run in full but are not recorded: with the defaults 210 run and 200 are
        // kept.
        if (i >= S.login_warmup) floor_login.push_back(ns);
    }

    print_figure("floor ping-pong one at a time p50", pct_us(floor_rtt.lat, 0.5), 0, "us");
    print_figure("floor ping-pong window per second", double(floor_pipe.lat.size()) / floor_pipe.seconds, 0, "1/s");
    print_figure("floor ping-pong window CPU per request", floor_pipe.cpu_per_request_us, 0, "us");

    // One instance: log-in cycles.
    static Events ev0;  // never destroyed: the library may still hold it
    zuvro_sdk::IZuvroAPI* api0 = make_host(&ev0);
    std::vector<uint64_t> login_lat, logout_lat;
    const uint64_t lc0 = cpu_us();
    // Zero when log-in cycles are left out; the single log-in further down still happens, as the
    // requests need it.
    const size_t cycles = S.login_cycles ? S.login_warmup + S.login_count : 0;
    for (size_t i = 0; i < cycles; ++i) {
        const uint64_t t0 = now_ns();
        login(api0, 0);
        if (!ev0.wait_logins(long(i + 1), 5000))
            fail("log-in %zu: no onLoginSuccess within 5 s (failure code %d)", i, ev0.fail_code());
        // Stamped in the callback, so the time this thread needs to wake up is not in the latency.
        // One log-in runs at a time, so the latest stamp belongs to this cycle.
        const uint64_t t1 = ev0.login_ns();
        const uint64_t t2 = now_ns();
        api0->logout();
        if (!ev0.wait_logouts(long(i + 1), 5000)) fail("log-out %zu: no onLogout within 5 s", i);
        if (i >= S.login_warmup) {
            login_lat.push_back(t1 - t0);
            logout_lat.push_back(ev0.logout_ns() - t2);
        }
    }
    // The CPU time covers the warm-up cycles too, so it is divided by all of them. The minimum of
    // 1 avoids dividing by zero when there were none.
    const double login_cpu = double(cpu_us() - lc0) / double(std::max<size_t>(cycles, 1));
    if (cycles > 0) print_figure("login to onLoginSuccess p50", pct_us(login_lat, 0.5), pct_us(floor_login, 0.5), "us");
    if (cycles > 0) {
        print_figure("login to onLoginSuccess p99", pct_us(login_lat, 0.99), pct_us(floor_login, 0.99), "us");
        print_figure("logout to onLogout p50", pct_us(logout_lat, 0.5), 0, "us");
        print_figure("host CPU per log-in and log-out", login_cpu, 0, "us");
    }

    // Requests on the logged-in instance.
    login(api0, 0);
    // One more than the cycles already counted: 211 after the default 210, or 1 when none ran.
    if (!ev0.wait_logins(long(cycles + 1), 5000)) fail("no onLoginSuccess within 5 s");
    // The addressee of the instant messages: a second host on its own line.
    static Events ev_peer;
    zuvro_sdk::IZuvroAPI* api_peer = make_host(&ev_peer);
    api_peer->login(kAppId, "bench-peer", "bench-token", 0, "bench-device");
    if (!ev_peer.wait_logins(1, 5000)) fail("the addressee: no onLoginSuccess within 5 s");
    for (const bool instant : {false, true}) {
        if (!S.requests) break;
        const char* op = instant ? "send_instant_msg" : "invoke";
        Requests r;
        r.api = api0;
        r.ev = &ev0;
        r.instant = instant;
        r.account = "bench-peer";
        ev0.on_ack = [&r](size_t seq, const std::string& e) { r.on_ack(seq, e); };
        if (!r.run(1, 1, 3000, nullptr)) {
            print_note("%s: pending (the probe request got %s)", op, r.error.c_str());
            ev0.on_ack = nullptr;
            continue;
        }
        Phase rtt, pipe;
        // The phases run in this order and the first failure skips the others, leaving its reason
        // in r.error.
        if (!r.run(S.rtt_warmup, 1, 5000, nullptr) || !r.run(S.rtt_count, 1, 5000, &rtt) ||
            !r.run(S.pipe_warmup, S.window, 30000, nullptr) || !r.run(S.pipe_count, S.window, 60000, &pipe)) {
            print_note("%s: failed: %s", op, r.error.c_str());
            ev0.on_ack = nullptr;
            continue;
        }
        // The handler refers to r, which ends with this pass of the loop, so it is removed first;
        // the early exits above do the same.
        ev0.on_ack = nullptr;
        report_requests(op, rtt, pipe, floor_rtt, floor_pipe);
    }

    // Logged out so that the first idle window has a single logged-in host, as its label says.
    api_peer->logout();
    if (!ev_peer.wait_logouts(1, 5000)) fail("the addressee: no onLogout within 5 s");

    if (S.idle) {
        // Idle: one logged-in host, then with idle instances beside it. The
        // discovery exchanges of the log-ins above end 10 s after they began.
        sleep_ms(11000);
        const IdleFigures idle1 = idle_window(S.idle_seconds);
        print_figure("wake-ups per second, 1 logged-in host", idle1.library, idle1.floor, "1/s");
        print_note("%d threads of the library's process besides the measuring and floor ones", idle1.threads);

        std::vector<zuvro_sdk::IZuvroAPI*> apis;
        for (size_t i = 0; i < S.idle_instances; ++i) {
            Events* ev = new Events();  // kept: the library holds it for the process
            apis.push_back(make_host(ev));
        }
        sleep_ms(300);
        const IdleFigures idle2 = idle_window(S.idle_seconds);
        char label[96];
        // The extra one is the addressee, which is logged out but still exists: 150 new instances
        // are reported as 151 idle.
        std::snprintf(label, sizeof label, "wake-ups per second, 1 logged in + %zu idle", apis.size() + 1);
        print_figure(label, idle2.library, idle2.floor, "1/s");
    }

    // The measuring is done, so the deadline must not strike during the orderly stop of the
    // children.
    alarm(0);
    kill_children();
    std::fflush(stdout);
    // The library has no shutdown: leave without static destructors while its
    // network thread runs.
    _exit(0);
}
