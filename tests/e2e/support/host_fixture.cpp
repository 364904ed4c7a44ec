#include "e2e/support/host_fixture.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

namespace e2e {

namespace {

std::string text(uint32_t v) { return std::to_string(v); }
std::string text(int v) { return std::to_string(v); }

}  // namespace

int Event::int_arg(size_t i) const { return std::atoi(arg(i).c_str()); }

std::string Event::describe() const {
    std::string out = name + "(";
    for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
    return out + ") status " + std::to_string(status) + (online ? " online" : " offline");
}

// ---- Recorder --------------------------------------------------------------

void Recorder::add(std::string name, std::vector<std::string> args) {
    Event e;
    e.name = std::move(name);
    e.args = std::move(args);
    e.at = Clock::now();
    if (zuvro_sdk::IZuvroAPI* api = api_.load()) {
        // Both answer on the caller's thread, here the network thread.
        e.status = api->get_status();
        e.online = api->is_online();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(std::move(e));
    }
    changed_.notify_all();
}

std::vector<Event> Recorder::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<Event> Recorder::events_named(const std::string& name) const {
    std::vector<Event> out;
    for (Event& e : events()) {
        if (e.name == name) out.push_back(std::move(e));
    }
    return out;
}

size_t Recorder::count(const std::string& name) const { return events_named(name).size(); }

std::vector<std::string> Recorder::log_lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

bool Recorder::wait_for(const std::function<bool(const std::vector<Event>&)>& pred, Millis timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return pred(events_); });
}

bool Recorder::wait_for_event(const std::string& name, Millis timeout, size_t nth) const {
    return wait_for(
        [&](const std::vector<Event>& all) {
            size_t seen = 0;
            for (const Event& e : all) seen += e.name == name ? 1 : 0;
            return seen >= nth;
        },
        timeout);
}

bool Recorder::wait_for_quiet_log(Millis quiet, Millis timeout) const {
    const Clock::time_point end = Clock::now() + timeout;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        const Clock::time_point calm = last_log_ + quiet;
        const Clock::time_point now = Clock::now();
        if (now >= calm) return true;
        if (now >= end) return false;
        changed_.wait_until(guard, std::min(calm, end));
    }
}

void Recorder::onLog(std::string txt) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        log_.push_back(std::move(txt));
        last_log_ = Clock::now();
    }
    changed_.notify_all();
}

void Recorder::onReconnecting(uint32_t nretry) { add("onReconnecting", {text(nretry)}); }
void Recorder::onReconnected(int reserved) { add("onReconnected", {text(reserved)}); }
void Recorder::onLoginSuccess(uint32_t uid, int reserved) { add("onLoginSuccess", {text(uid), text(reserved)}); }
void Recorder::onLogout(int ecode) { add("onLogout", {text(ecode)}); }
void Recorder::onLoginFailed(int ecode) { add("onLoginFailed", {text(ecode)}); }
void Recorder::onChannelJoined(std::string c) { add("onChannelJoined", {c}); }
void Recorder::onChannelJoinFailed(std::string c, int e) { add("onChannelJoinFailed", {c, text(e)}); }
void Recorder::onChannelLeaved(std::string c, int e) { add("onChannelLeaved", {c, text(e)}); }
void Recorder::onChannelUserJoined(std::string a, uint32_t uid) { add("onChannelUserJoined", {a, text(uid)}); }
void Recorder::onChannelUserLeaved(std::string a, uint32_t uid) { add("onChannelUserLeaved", {a, text(uid)}); }
void Recorder::onChannelUserList(int n, char** accounts, uint32_t* uids) {
    std::vector<std::string> args{text(n)};
    for (int i = 0; i < n; ++i) args.push_back(std::string(accounts[i]) + ":" + text(uids[i]));
    add("onChannelUserList", std::move(args));
}
void Recorder::onChannelQueryUserNumResult(std::string c, int e, int num) {
    add("onChannelQueryUserNumResult", {c, text(e), text(num)});
}
void Recorder::onChannelQueryUserIsIn(std::string c, std::string a, int in) {
    add("onChannelQueryUserIsIn", {c, a, text(in)});
}
void Recorder::onChannelAttrUpdated(std::string c, std::string n, std::string v, std::string t) {
    add("onChannelAttrUpdated", {c, n, v, t});
}
void Recorder::onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) {
    add("onInviteReceived", {c, a, text(uid), x});
}
void Recorder::onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) {
    add("onInviteReceivedByPeer", {c, a, text(uid)});
}
void Recorder::onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    add("onInviteAcceptedByPeer", {c, a, text(uid), x});
}
void Recorder::onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    add("onInviteRefusedByPeer", {c, a, text(uid), x});
}
void Recorder::onInviteFailed(std::string c, std::string a, uint32_t uid, int e, std::string x) {
    add("onInviteFailed", {c, a, text(uid), text(e), x});
}
void Recorder::onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) {
    add("onInviteEndByPeer", {c, a, text(uid), x});
}
void Recorder::onInviteEndByMyself(std::string c, std::string a, uint32_t uid) {
    add("onInviteEndByMyself", {c, a, text(uid)});
}
void Recorder::onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d,
                           std::string x) {
    add("onInviteMsg", {c, a, text(uid), t, d, x});
}
void Recorder::onMessageSendError(std::string m, int e) { add("onMessageSendError", {m, text(e)}); }
void Recorder::onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) {
    add("onMessageSendProgress", {a, m, t, i});
}
void Recorder::onMessageSendSuccess(std::string m) { add("onMessageSendSuccess", {m}); }
void Recorder::onMessageAppReceived(std::string m) { add("onMessageAppReceived", {m}); }
void Recorder::onMessageInstantReceive(std::string a, uint32_t uid, std::string m) {
    add("onMessageInstantReceive", {a, text(uid), m});
}
void Recorder::onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) {
    add("onMessageChannelReceive", {c, a, text(uid), m});
}
void Recorder::onInvokeRet(std::string c, std::string e, std::string r) { add("onInvokeRet", {c, e, r}); }
void Recorder::onMsg(std::string f, std::string t, std::string m) { add("onMsg", {f, t, m}); }
void Recorder::onUserAttrResult(std::string a, std::string n, std::string v) { add("onUserAttrResult", {a, n, v}); }
void Recorder::onUserAttrAllResult(std::string a, std::string v) { add("onUserAttrAllResult", {a, v}); }
void Recorder::onError(std::string n, int e, std::string d) { add("onError", {n, text(e), d}); }
void Recorder::onQueryUserStatusResult(std::string a, std::string s) { add("onQueryUserStatusResult", {a, s}); }
void Recorder::onDbg(std::string a, std::string b) { add("onDbg", {a, b}); }
void Recorder::onBCCall_result(std::string r, std::string j, std::string c) { add("onBCCall_result", {r, j, c}); }

// ---- HostTest --------------------------------------------------------------

Recorder& HostTest::make_recorder() {
    // Kept reachable for the rest of the process: the network thread outlives
    // every test body.
    static auto* kept = new std::vector<std::unique_ptr<Recorder>>();
    static std::mutex kept_lock;
    std::lock_guard<std::mutex> guard(kept_lock);
    kept->push_back(std::make_unique<Recorder>());
    return *kept->back();
}

void HostTest::start(const std::string& addr) {
    standin::Options options;
    options.addr = addr;
    start(options);
}

void HostTest::start(const standin::Options& options) {
    addr_ = options.addr;
    ASSERT_TRUE(standin_.start(options)) << standin_.last_error();
    // Log lines reach only the process-wide instance's callback.
    zuvro_sdk::IZuvroAPI* process = getZuvroSDKInstance();
    ASSERT_NE(process, nullptr);
    process->set_callback(&logs_);
    hosts_.push_back(Host{nullptr, &events_});
    Host& first = make_host();
    ASSERT_NE(first.api, nullptr);
    api_ = first.api;
}

Host& HostTest::make_host() {
    Host& h = hosts_.back();
    h.api = createZuvroSDKInstance();
    if (h.api == nullptr) {
        ADD_FAILURE() << "no instance";
        return h;
    }
    h.events->watch(h.api);
    h.api->set_callback(h.events);
    // Discovery asks the stand-in only.
    h.api->dbg("lbss", addr_);
    settle(h);
    return h;
}

Host& HostTest::add_host() {
    hosts_.push_back(Host{nullptr, &make_recorder()});
    return make_host();
}

void HostTest::login(const Credentials& c) {
    api_->login2(c.vid, c.account, c.token, c.uid, c.device, c.retry_time_s, c.retry_count);
}

int HostTest::login_online(const Credentials& c) { return login_online(hosts_.at(0), c); }

int HostTest::login_online(Host& h, const Credentials& c) {
    const size_t before = h.events->count("onLoginSuccess");
    h.api->login2(c.vid, c.account, c.token, c.uid, c.device, c.retry_time_s, c.retry_count);
    if (!h.events->wait_for_event("onLoginSuccess", Millis(5000), before + 1)) {
        ADD_FAILURE() << "no onLoginSuccess for " << c.account;
        return 0;
    }
    return line_connection();
}

int HostTest::line_connection() const {
    const std::vector<standin::ConnectionRecord> all = standin_.connections();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->open && it->logged_in) return it->id;
    }
    return 0;
}

std::vector<int> HostTest::connections_with(const std::string& prefix) const {
    std::vector<int> ids;
    for (const standin::ConnectionRecord& c : standin_.connections()) {
        for (const std::string& t : c.texts) {
            if (t.compare(0, prefix.size(), prefix) == 0) {
                ids.push_back(c.id);
                break;
            }
        }
    }
    return ids;
}

void HostTest::settle() { settle(hosts_.at(0)); }

void HostTest::settle(Host& h) {
    // set_callback returns once every task posted before it has run.
    h.api->set_callback(h.events);
}

bool HostTest::settles_within(Millis deadline) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    zuvro_sdk::IZuvroAPI* api = api_;
    Recorder* callback = &events_;
    // Detached: a call that never returns must not hang the test as well.
    std::thread([api, callback, returned] {
        api->set_callback(callback);
        returned->store(true);
    }).detach();
    const Clock::time_point end = Clock::now() + deadline;
    while (!returned->load() && Clock::now() < end) std::this_thread::sleep_for(Millis(1));
    return returned->load();
}

void HostTest::expect_status_agrees() {
    const int status = api_->get_status();
    const bool online = api_->is_online();
    EXPECT_FALSE(status == 0 && online) << "status 0 yet online";
    EXPECT_FALSE(status == 2 && !online) << "status 2 yet offline";
    for (const Event& e : events_.events()) {
        EXPECT_FALSE(e.status == 0 && e.online) << e.describe();
        EXPECT_FALSE(e.status == 2 && !e.online) << e.describe();
    }
}

Event HostTest::expect_event(const std::string& name, Millis timeout, size_t nth) {
    return expect_event(hosts_.at(0), name, timeout, nth);
}

Event HostTest::expect_event(Host& h, const std::string& name, Millis timeout, size_t nth) {
    if (!h.events->wait_for_event(name, timeout, nth)) {
        ADD_FAILURE() << "event " << name << " #" << nth << " did not arrive within " << timeout.count()
                      << " ms";
        return Event();
    }
    return h.events->events_named(name).at(nth - 1);
}

std::vector<std::string> HostTest::texts_with(int id, const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& t : standin_.connection(id).texts) {
        if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
    }
    return out;
}

std::vector<standin::PacketRecord> HostTest::packets_with(const std::string& prefix) const {
    std::vector<standin::PacketRecord> out;
    for (const standin::ConnectionRecord& c : standin_.connections()) {
        for (const standin::PacketRecord& p : c.packets) {
            if (!p.texts.empty() && p.texts[0].compare(0, prefix.size(), prefix) == 0) out.push_back(p);
        }
    }
    return out;
}

std::vector<std::string> HostTest::event_names() const { return event_names(hosts_.at(0)); }

std::vector<std::string> HostTest::event_names(const Host& h) {
    std::vector<std::string> out;
    for (const Event& e : h.events->events()) out.push_back(e.name);
    return out;
}

void HostTest::TearDown() {
    if (HasFailure()) {
        for (size_t i = 0; i < hosts_.size(); ++i) {
            std::fprintf(stderr, "---- host %zu events ----\n", i);
            for (const Event& e : hosts_[i].events->events()) {
                std::fprintf(stderr, "  %s\n", e.describe().c_str());
            }
        }
        std::fprintf(stderr, "---- stand-in ----\n");
        for (const standin::ConnectionRecord& c : standin_.connections()) {
            std::fprintf(stderr, "  connection %d (%s)\n", c.id, c.open ? "open" : "closed");
            for (const std::string& t : c.texts) std::fprintf(stderr, "    <- %s\n", t.substr(0, 160).c_str());
            for (const std::string& t : c.sent) std::fprintf(stderr, "    -> %s\n", t.substr(0, 160).c_str());
            for (const std::string& t : c.errors) std::fprintf(stderr, "    !! %s\n", t.c_str());
        }
        const std::vector<std::string> lines = logs_.log_lines();
        const size_t from = lines.size() > 300 ? lines.size() - 300 : 0;
        std::fprintf(stderr, "---- library log (last %zu lines) ----\n", lines.size() - from);
        for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "  %s\n", lines[i].c_str());
    }
    bring_to_rest();
    // Given back, as a host that is done with an instance does: the table of
    // instances lasts as long as the process, and later tests make theirs.
    for (Host& h : hosts_) {
        if (h.api == nullptr) continue;
        h.api->set_callback(nullptr);
        h.api->release();
    }
    getZuvroSDKInstance()->set_callback(nullptr);
    standin_.stop();
}

void HostTest::bring_to_rest() {
    if (!standin_.running()) return;
    // Reports off: no report host resolution may start while the process
    // exits (libuv's exit-time clean-up would race it).
    for (const Host& h : hosts_) {
        if (h.api != nullptr) h.api->dbg("norpt", "1");
    }
    getZuvroSDKInstance()->dbg("norpt", "1");
    // Whatever the hosts are doing, the stand-in now ends it.
    standin_.set_stall_all(false);
    standin_.set_refuse_connections(false);
    standin_.set_login_reply(standin::LoginReply::refusal("kick"));
    standin_.set_relogin_reply(standin::ReloginReply::of_text("line_login_res kick"));
    const auto busy = [this] {
        for (const Host& h : hosts_) {
            if (h.api != nullptr && h.api->get_status() != 0) return true;
        }
        return false;
    };
    const Clock::time_point end = Clock::now() + Millis(8000);
    std::vector<int> kicked(hosts_.size(), -1);
    while (busy() && Clock::now() < end) {
        for (size_t i = 0; i < hosts_.size(); ++i) {
            if (hosts_[i].api == nullptr) continue;
            const int status = hosts_[i].api->get_status();
            if (status == kicked[i]) continue;
            if (status == 2) {
                // Every logged-in line hears it: the hosts online are among them.
                for (const standin::ConnectionRecord& c : standin_.connections()) {
                    if (c.open && c.logged_in) standin_.send_text(c.id, "notify kick");
                }
            } else if (status != 0) {
                // Logging in or reconnecting: the next attempt is refused.
                standin_.drop_all();
            }
            kicked[i] = status;
        }
        events_.wait_for([](const std::vector<Event>&) { return false; }, Millis(10));
    }
    if (busy()) std::fprintf(stderr, "the hosts did not come to rest\n");
    // An attempt that was already due still runs its discovery.
    logs_.wait_for_quiet_log(Millis(300), Millis(3000));
}

}  // namespace e2e
