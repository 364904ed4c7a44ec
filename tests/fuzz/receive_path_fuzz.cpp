// The receive path as a whole: bytes a server sends, in chunks of any size,
// through the line's reader (its receive buffer, the packet cutter) into the
// server texts and the log-in state machine of one session, brought first to a
// log-in state (logging in, online or reconnecting) with calls in flight. Host
// operations, time passing and lines the server drops are mixed in. No socket:
// each line runs on a stream whose handle never got one, so what it sends goes
// nowhere and its close still completes from the loop.
//
// After every step, what must always hold: status 0 never with is_online true,
// status 2 never with it false; a line id only while online or reconnecting; a
// paused task queue only while a log-in or a log-out call is open; a ready line
// only with an open stream; no line left open that the session does not hold.
// At the end, once every time-out has run out, the queue runs again and every
// call has ended exactly once.
//
// Input: integers from the end (the log-in state to reach, its settings, the
// calls in flight, then one step at a time), bytes and texts from the front.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/network_thread.h"
#include "base/task_queue.h"
#include "common/wait.h"
#include "fuzz/fuzz_check.h"
#include "mynetlib/byte_buffer.h"
#include "mynetlib/tcp_stream.h"
#include "mynetlib/timer.h"
#include "sdk2/zuvrosdk/calls.h"
#include "sdk2/zuvrosdk/line.h"
#include "sdk2/zuvrosdk/packet.h"
#include "sdk2/zuvrosdk/session.h"

using testing_support::on_loop;
using zuvro_sdk::InterfaceLinkD;

namespace {

using Line = std::shared_ptr<InterfaceLinkD::ConnInfo>;
using Stream = std::shared_ptr<mynet::NetworkTcpStream>;

// Everything here lives for the whole run; the session, like the library's,
// is never destroyed.
struct World {
    zuvro_sdk::ICallBack callback;
    mynet::TaskQueue* queue = nullptr;
    InterfaceLinkD* session = nullptr;
    // The lines made for this input, each with the stream it runs on (held, so
    // that its state can still be read once its handle is gone).
    std::vector<std::pair<Line, Stream>> lines;
    // Handler calls per call id, for the calls made by this input.
    std::map<int, int> handled;
};

World& world() {
    static World* w = new World();
    return *w;
}

// A stream on a TCP handle without a socket.
Stream socketless_stream() {
    auto* handle = new mynet::TcpHandle();
    uv_tcp_init(mynet::default_loop(), &handle->handle);
    handle->handle.data = handle;
    auto stream = std::make_shared<mynet::NetworkTcpStream>(handle);
    handle->stream = stream;  // released by the close completion, with the handle
    return stream;
}

void count_handled(int id) { ++world().handled[id]; }

int make_call(InterfaceLinkD& s, const std::string& name) {
    auto id = std::make_shared<int>(0);
    *id = s.call_api(name, Json::Value(Json::objectValue),
                     [id](int, const std::string&, const Json::Value&) { count_handled(*id); });
    world().handled.emplace(*id, 0);
    return *id;
}

bool logout_call_open(const InterfaceLinkD& s) {
    for (const auto* list : {&s.call_manager.pending(), &s.call_manager.in_flight()}) {
        for (const auto& call : *list) {
            if (call->name == "user_logout" && call->state != zuvro_sdk::ApiCall::kEnded) return true;
        }
    }
    return false;
}

// What holds at any moment.
void check_now(InterfaceLinkD& s) {
    const int state = s.login_state();
    FUZZ_CHECK(state >= 0 && state <= 3);
    FUZZ_CHECK(!(state == 0 && s.is_online()));
    FUZZ_CHECK(!(state == 2 && !s.is_online()));
    FUZZ_CHECK(s.line_id().empty() == (state == 0 || state == 1));
    // Paused from a log-in to its outcome, and from a log-out to its call's end.
    if (world().queue->paused()) FUZZ_CHECK(state == 1 || logout_call_open(s));
    for (const auto& handled : world().handled) FUZZ_CHECK(handled.second <= 1);
}

// What holds once the loop has turned (closes completed).
void check_settled(InterfaceLinkD& s) {
    check_now(s);
    if (s.line_ready) {
        FUZZ_CHECK(s.current_line != nullptr);
        FUZZ_CHECK(s.current_line->stream != nullptr && !s.current_line->stream->closed());
    }
    for (const auto& made : world().lines) {
        if (made.first == s.current_line) continue;
        // A line no attempt holds is closed and no longer ticks.
        FUZZ_CHECK(made.second->closed());
        FUZZ_CHECK(made.first->timer == nullptr);
    }
    if (s.login_state() == 0 && s.current_line != nullptr) FUZZ_CHECK(s.current_line->stream == nullptr);
}

// The connect step's end for the attempt under way: its line connects.
void connect_attempt(InterfaceLinkD& s) {
    const int state = s.login_state();
    if (state != 1 && state != 3) return;
    if (s.stage != "lbs" && s.stage != "dns") return;  // no attempt in discovery
    s.stage = "conn";
    if (state == 3) {
        ++s.reconnect_attempts;
        s.onReconnecting(s.reconnect_attempts);
        if (s.login_state() == 0) return;
    }
    Stream stream = socketless_stream();
    Line line = zuvro_sdk::start_line(s, s.attempt_seq, 0, stream.get());
    world().lines.emplace_back(line, stream);
}

// A close has begun whose completion has not run yet: the handle that holds
// the stream is not gone.
bool close_pending() {
    for (const auto& made : world().lines) {
        if (made.second->closed() && made.second.use_count() > 1) return true;
    }
    return false;
}

// The newest line made, while its stream is open.
std::pair<Line, Stream> open_line() {
    if (world().lines.empty()) return {};
    const auto& last = world().lines.back();
    if (last.second->closed()) return {};
    return last;
}

void deliver(InterfaceLinkD& s, const std::string& bytes) {
    const auto line = open_line();
    if (!line.first || bytes.empty()) return;
    auto chunk = std::make_shared<mynet::_ByteBuffer>(bytes.data(), static_cast<unsigned>(bytes.size()));
    zuvro_sdk::read_line_chunk(s, static_cast<int32_t>(line.first->attempt_seq), 0, line.first, line.second.get(),
                               chunk);
}

// A text framed as the server would send it, delivered in up to three chunks.
void deliver_framed(InterfaceLinkD& s, const std::string& text, uint8_t how, size_t cut1, size_t cut2) {
    std::string packet;
    switch (how % 4) {
        case 0:
            packet = zuvro_sdk::frame_line_packet(text, 0);  // plain, 0x80
            break;
        case 1:
            packet = zuvro_sdk::frame_line_packet(text, 1);  // zlib, 0x81
            break;
        case 2:
            packet = zuvro_sdk::line_packet_header(0, uint32_t(text.size() + 4)) + text;  // the line's flags
            break;
        default: {
            // A nested run of two copies.
            const std::string inner = zuvro_sdk::frame_line_packet(text, 0);
            packet = zuvro_sdk::line_packet_header(0x82, uint32_t(2 * inner.size() + 4)) + inner + inner;
            break;
        }
    }
    if (packet.empty()) return;
    cut1 = std::min(cut1, packet.size());
    cut2 = std::min(std::max(cut2, cut1), packet.size());
    for (const std::string& part : {packet.substr(0, cut1), packet.substr(cut1, cut2 - cut1), packet.substr(cut2)}) {
        deliver(s, part);
        check_now(s);
    }
}

// The session as a new instance's, but for what outlives a log-in anyway.
void reset(InterfaceLinkD& s) {
    for (const auto& made : world().lines) {
        if (!made.second->closed()) made.second->close();
        made.first->stop_timer();
    }
    s.set_login_state(0);
    s.set_line_id("");
    s.stage.clear();
    ++s.attempt_seq;
    s.current_line.reset();
    s.line_ready = false;
    s.call_manager.fail_all_on_logout();
    world().queue->resume();
    s.config_call_mode = 0;
    s.config_call_timeout = 60000;
    s.config_msg_set = 0;
    s.config_channel_msgid = 0;
    s.config_call_concurrent = 60;
    s.config_ping_time = 10000;
    s.config_line_login3 = 0;
    s.config_msgid_cache_time = 120000;
    s.config_inst_msg_with_msgid = 0;
    s.last_failure_code = 0;
    s.last_login_token.clear();
    s.last_login_time = 0;
    s.call_id_counter = 0;
    s.reconnect_attempts = 0;
    s.server_uid = 0;
    s.last_msgid = 0;
    s.newest_msgid = 0;
    s.last_channel_msg_num = 0;
    s.channel_name.clear();
    s.background = false;
}

// Waits for pred without sleeping (the loop answers in microseconds); false at
// the deadline.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Lets the loop turn (closes begun so far complete), and the session's queue
// run what waits in it unless it is paused.
void turn_loop() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    world().queue->post([ran] { ran->store(true); });
    spin_until([&] { return ran->load() || world().queue->paused(); }, std::chrono::milliseconds(2000));
    // A timer fires in a later turn of the loop than the one that set it, after
    // that turn's closes; tasks posted one after another may share a turn.
    auto turned = std::make_shared<std::atomic<bool>>(false);
    on_loop([turned] { mynet::run_after(0, [turned] { turned->store(true); }); });
    FUZZ_CHECK(spin_until([&] { return turned->load(); }, std::chrono::milliseconds(10000)));
}

void login(InterfaceLinkD& s, int window_s, int count) {
    s.user_login("fuzz-app", "alice", "token-1", 0, "dev", window_s, count);
}

// One step of an input.
struct Step {
    int op = 0;
    std::string bytes;  // raw bytes (0-3) or a text to frame (4-6)
    uint8_t how = 0;
    size_t cut1 = 0;
    size_t cut2 = 0;
    int number = 0;  // milliseconds (7) or a log-in window in seconds (11)
};

// Runs one step on the loop; true when it posted a host task.
bool run_step(InterfaceLinkD& s, const Step& step) {
    if (step.op <= 3) {
        deliver(s, step.bytes);
    } else if (step.op <= 6) {
        deliver_framed(s, step.bytes, step.how, step.cut1, step.cut2);
    } else if (step.op == 7) {
        // Time passes: the ticks' work (call time-outs, the log-in window).
        base::clock_shift_for_tests(step.number);
        s.call_manager.expire_calls();
        s.check_login_timeout();
    } else if (step.op == 8) {
        // The server drops the line.
        const auto line = open_line();
        if (line.second) line.second->close();
    } else if (step.op == 9) {
        // A retry's timer fires, and its discovery succeeds.
        const int state = s.login_state();
        if ((state == 1 || state == 3) && s.stage != "conn") s.on_relogin_timer();
        connect_attempt(s);
    } else {
        // The host logs out or in, through the queue as the API does.
        const bool logout = step.op == 10;
        const int window_s = step.number;
        world().queue->post([&s, logout, window_s] {
            if (logout) {
                s.user_logout();
            } else {
                login(s, window_s, 2);
                connect_attempt(s);
            }
            check_now(s);
        });
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_console_off(true);
    World& w = world();
    w.queue = new mynet::TaskQueue();
    w.session = on_loop([&w] {
        auto* s = new InterfaceLinkD(&w.callback, w.queue);
        // Their work is done by the steps below, at known moments.
        s->login_tick->stop();
        s->session_tick->stop();
        // Discovery of a retry, if its timer fires, asks nobody.
        s->lbs_host.clear();
        s->lbs_fallback.clear();
        s->fallback_delay_ms = 0;
        return s;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    InterfaceLinkD& s = *w.session;
    FuzzedDataProvider in(data, size);

    on_loop([&] { reset(s); });
    turn_loop();
    w.lines.clear();
    w.handled.clear();

    // The log-in state to reach, and how.
    const int target = in.ConsumeIntegralInRange<int>(1, 3);
    const int window_s = in.ConsumeIntegralInRange<int>(0, 60);
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    const int calls = in.ConsumeIntegralInRange<int>(0, 3);
    const bool logout_first = in.ConsumeBool();
    on_loop([&] {
        login(s, window_s, count);
        connect_attempt(s);
        check_now(s);
        if (target >= 2) {
            deliver_framed(s, "login_res ok 0 {\"uid\":9,\"line\":\"L1\"}", 0, 4096, 4096);
            for (int i = 0; i < calls; ++i) make_call(s, "user_x");
            if (logout_first) s.user_logout();
        }
    });
    turn_loop();
    if (target == 3) {
        on_loop([&] {
            const auto line = open_line();
            if (line.second) line.second->close();
        });
        turn_loop();
        on_loop([&] {
            // The retry timer's work, then discovery's.
            if (s.login_state() == 3 && s.stage != "conn") s.on_relogin_timer();
            connect_attempt(s);
            for (int i = 0; i < calls; ++i) make_call(s, "user_y");
            if (!logout_first) s.user_logout();
        });
        turn_loop();
    }
    on_loop([&] { check_settled(s); });

    // The steps, read first; they run on the loop in batches, each batch
    // ending where the loop must turn (a close to complete, a host task).
    std::vector<Step> steps;
    int host_ops = 0;
    while (steps.size() < 64 && in.remaining_bytes() > 0) {
        Step step;
        step.op = in.ConsumeIntegralInRange<int>(0, 11);
        if (step.op <= 3) {
            step.bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 2048));
        } else if (step.op <= 6) {
            step.how = in.ConsumeIntegral<uint8_t>();
            step.cut1 = in.ConsumeIntegralInRange<size_t>(0, 64);
            step.cut2 = in.ConsumeIntegralInRange<size_t>(0, 4096);
            step.bytes = in.ConsumeRandomLengthString(4096);
        } else if (step.op == 7) {
            step.number = in.ConsumeIntegralInRange<int>(0, 70000);
        } else if (step.op >= 10) {
            if (host_ops == 4) continue;
            ++host_ops;
            step.number = in.ConsumeIntegralInRange<int>(0, 60);
        }
        steps.push_back(std::move(step));
    }
    size_t next = 0;
    while (next < steps.size()) {
        bool turn = false;
        next = on_loop([&] {
            size_t i = next;
            while (i < steps.size()) {
                const bool posted = run_step(s, steps[i++]);
                check_now(s);
                if (posted || close_pending()) {
                    turn = true;
                    break;
                }
                check_settled(s);
            }
            return i;
        });
        if (turn) {
            turn_loop();
            on_loop([&] { check_settled(s); });
        }
    }

    // Every time-out runs out: whatever paused the queue has ended, and so has
    // every call. A host task that ran meanwhile may open the next round.
    bool free = false;
    for (int round = 0; round < 8 && !free; ++round) {
        on_loop([&] {
            base::clock_shift_for_tests(int64_t(1) << 32);
            s.call_manager.expire_calls();
            s.check_login_timeout();
            check_now(s);
        });
        turn_loop();
        free = !w.queue->paused();
    }
    FUZZ_CHECK(free);
    on_loop([&] {
        check_settled(s);
        FUZZ_CHECK(s.call_manager.pending().empty() && s.call_manager.in_flight().empty());
        for (const auto& handled : w.handled) FUZZ_CHECK(handled.second == 1);
    });
    return 0;
}
