// The demo host program. It starts the stand-in signaling service on a loopback
// address of its own, shows the caller-thread answers and a few debug settings,
// then runs a host that logs in, loses its line (the stand-in drops it) and
// reconnects, and logs out, printing every event as it arrives. It exits 0 when
// every expected event arrived in time, 1 otherwise.
//
// The host sees only the public header and links libzuvrosdk.so; the stand-in
// comes from its own library.
#include <zuvro_sdk/zuvro_sdk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "standin/service.h"

namespace {

constexpr const char* kAddress = "127.77.0.1";  // away from the stand-in program's default
constexpr const char* kToken = "demo-token";
constexpr std::chrono::milliseconds kDeadline(5000);

std::mutex g_print_lock;

void say(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_print_lock);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string n(long long v) { return std::to_string(v); }

const auto g_started = std::chrono::steady_clock::now();

// Milliseconds since the demo started, for the event lines.
std::string elapsed() {
    using namespace std::chrono;
    return n(duration_cast<milliseconds>(steady_clock::now() - g_started).count());
}

// Prints every event and keeps the names of those it saw, so that the demo can
// wait for them. Events arrive on the library's network thread, log lines on
// the thread that wrote them.
class PrintingCallback : public zuvro_sdk::ICallBack {
public:
    std::atomic<bool> print_log{true};

    // Waits until the event has arrived count times in all.
    bool wait_for(const std::string& name, size_t count = 1) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kDeadline, [&] {
            size_t seen = 0;
            for (const std::string& e : seen_) seen += e == name ? 1 : 0;
            return seen >= count;
        });
    }

    void onReconnecting(uint32_t nretry) override { event("onReconnecting", n(nretry)); }
    void onReconnected(int r) override { event("onReconnected", n(r)); }
    void onLoginSuccess(uint32_t uid, int r) override { event("onLoginSuccess", n(uid) + " " + n(r)); }
    void onLogout(int ecode) override { event("onLogout", n(ecode)); }
    void onLoginFailed(int ecode) override { event("onLoginFailed", n(ecode)); }
    void onChannelJoined(std::string c) override { event("onChannelJoined", c); }
    void onChannelJoinFailed(std::string c, int e) override { event("onChannelJoinFailed", c + " " + n(e)); }
    void onChannelLeaved(std::string c, int e) override { event("onChannelLeaved", c + " " + n(e)); }
    void onChannelUserJoined(std::string a, uint32_t uid) override { event("onChannelUserJoined", a + " " + n(uid)); }
    void onChannelUserLeaved(std::string a, uint32_t uid) override { event("onChannelUserLeaved", a + " " + n(uid)); }
    void onChannelUserList(int count, char** accounts, uint32_t* uids) override {
        std::string t = n(count);
        for (int i = 0; i < count; ++i) t += std::string(" ") + accounts[i] + ":" + n(uids[i]);
        event("onChannelUserList", t);
    }
    void onChannelQueryUserNumResult(std::string c, int e, int num) override {
        event("onChannelQueryUserNumResult", c + " " + n(e) + " " + n(num));
    }
    void onChannelQueryUserIsIn(std::string c, std::string a, int in) override {
        event("onChannelQueryUserIsIn", c + " " + a + " " + n(in));
    }
    void onChannelAttrUpdated(std::string c, std::string name, std::string v, std::string type) override {
        event("onChannelAttrUpdated", c + " " + name + " " + v + " " + type);
    }
    void onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) override {
        event("onInviteReceived", c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) override {
        event("onInviteReceivedByPeer", c + " " + a + " " + n(uid));
    }
    void onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        event("onInviteAcceptedByPeer", c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        event("onInviteRefusedByPeer", c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteFailed(std::string c, std::string a, uint32_t uid, int e, std::string x) override {
        event("onInviteFailed", c + " " + a + " " + n(uid) + " " + n(e) + " " + x);
    }
    void onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        event("onInviteEndByPeer", c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteEndByMyself(std::string c, std::string a, uint32_t uid) override {
        event("onInviteEndByMyself", c + " " + a + " " + n(uid));
    }
    void onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d, std::string x) override {
        event("onInviteMsg", c + " " + a + " " + n(uid) + " " + t + " " + d + " " + x);
    }
    void onMessageSendError(std::string m, int e) override { event("onMessageSendError", m + " " + n(e)); }
    void onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) override {
        event("onMessageSendProgress", a + " " + m + " " + t + " " + i);
    }
    void onMessageSendSuccess(std::string m) override { event("onMessageSendSuccess", m); }
    void onMessageAppReceived(std::string m) override { event("onMessageAppReceived", m); }
    void onMessageInstantReceive(std::string a, uint32_t uid, std::string m) override {
        event("onMessageInstantReceive", a + " " + n(uid) + " " + m);
    }
    void onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) override {
        event("onMessageChannelReceive", c + " " + a + " " + n(uid) + " " + m);
    }
    void onLog(std::string txt) override {
        if (print_log) say("        [log] " + txt);
    }
    void onInvokeRet(std::string c, std::string e, std::string r) override { event("onInvokeRet", c + " " + e + " " + r); }
    void onMsg(std::string from, std::string type, std::string msg) override {
        event("onMsg", from + " " + type + " " + msg);
    }
    void onUserAttrResult(std::string a, std::string name, std::string v) override {
        event("onUserAttrResult", a + " " + name + " " + v);
    }
    void onUserAttrAllResult(std::string a, std::string v) override { event("onUserAttrAllResult", a + " " + v); }
    void onError(std::string name, int e, std::string d) override { event("onError", name + " " + n(e) + " " + d); }
    void onQueryUserStatusResult(std::string a, std::string s) override { event("onQueryUserStatusResult", a + " " + s); }
    void onDbg(std::string a, std::string b) override { event("onDbg", a + " " + b); }
    void onBCCall_result(std::string r, std::string j, std::string c) override {
        event("onBCCall_result", r + " " + j + " " + c);
    }

private:
    void event(const std::string& name, const std::string& args) {
        say("[event +" + elapsed() + " ms] " + name + " " + args);
        {
            std::lock_guard<std::mutex> guard(lock_);
            seen_.push_back(name);
        }
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

std::string state_of(zuvro_sdk::IZuvroAPI* api) {
    static const char* const names[] = {"logged out", "logging in", "online", "reconnecting"};
    const int status = api->get_status();
    const std::string name = status >= 0 && status <= 3 ? names[status] : "?";
    return "status " + n(status) + " (" + name + "), online " + (api->is_online() ? "yes" : "no");
}

// Waits until every operation queued on the instance so far has run.
void settle(zuvro_sdk::IZuvroAPI* api, zuvro_sdk::ICallBack* cb) { api->set_callback(cb); }

// The stand-in's view of what the host sent, with the token hidden.
void show_received(const standin::Service& service) {
    for (const standin::ConnectionRecord& c : service.connections()) {
        if (c.texts.empty()) continue;  // a second line that the host closed at once
        say("  connection " + n(c.id) + " from " + c.peer + ":" + n(c.peer_port) + (c.open ? "" : ", closed"));
        for (std::string t : c.texts) {
            const size_t at = t.find(kToken);
            if (at != std::string::npos) t.replace(at, std::string(kToken).size(), "***");
            say("    <- " + t);
        }
    }
}

int fail(const std::string& what, standin::Service& service, zuvro_sdk::IZuvroAPI* api) {
    say("FAILED: " + what + " did not arrive within " + n(kDeadline.count()) + " ms");
    api->set_callback(nullptr);
    service.stop();
    return 1;
}

}  // namespace

int main() {
    PrintingCallback printer;

    // The process-wide instance is the one whose callback receives log lines.
    zuvro_sdk::IZuvroAPI* api = getZuvroSDKInstance();
    if (api == nullptr) {
        std::fprintf(stderr, "no instance\n");
        return 1;
    }
    api->set_callback(&printer);
    say("version " + n(api->get_sdk_version()) + ", " + state_of(api));

    // ---- settings, on a second instance so that the host below keeps its own ----
    say("");
    say("== settings (a second instance; its log lines reach the first one's callback)");
    zuvro_sdk::IZuvroAPI* other = createZuvroSDKInstance();
    if (other == nullptr) {
        std::fprintf(stderr, "no second instance\n");
        return 1;
    }
    int cookie = 42;
    setInstanceCookie(other, &cookie);
    say("cookie " + n(*static_cast<int*>(getInstanceCookie(other))) + ", " + state_of(other));
    other->set_callback(&printer);

    say("-- an unknown setting is only logged:");
    other->dbg("demo_key", "demo_value");
    settle(other, &printer);
    say("-- \"mode\"=\"sdkserver\" switches server mode on, without a log line:");
    other->dbg("mode", "sdkserver");
    settle(other, &printer);
    say("-- \"_dbg_ap\" names a debug server, without a log line:");
    other->dbg("_dbg_ap", "127.0.0.1:5000");
    settle(other, &printer);
    say("-- \"tcpflag\"=\"0\" makes later lines send uncompressed bodies, and is logged:");
    other->dbg("tcpflag", "0");
    settle(other, &printer);
    say("-- its unimplemented() line reaches the process-wide instance's callback:");
    other->unimplemented();
    other->set_callback(nullptr);

    // ---- the stand-in service ----
    say("");
    say("== the stand-in service");
    standin::Service service;
    standin::Options options;
    options.addr = kAddress;
    if (!service.start(options)) {
        say("FAILED: the stand-in did not start: " + service.last_error());
        api->set_callback(nullptr);
        return 1;
    }
    std::string lines;
    for (const standin::Endpoint& e : service.line_servers()) lines += " " + e.host + ":" + n(e.port);
    say(std::string("discovery on udp ") + kAddress + ":8180-8187, line servers on tcp" + lines +
        ", app id " + standin::kDefaultAppId);

    // The log of a whole session is long; from here on only events are printed.
    printer.print_log = false;

    // ---- log-in ----
    say("");
    say("== log-in (discovery asks the stand-in, then one line to a line server)");
    api->dbg("lbss", kAddress);
    api->login(standin::kDefaultAppId, "demo-user", kToken, 0, "demo-device");
    if (!printer.wait_for("onLoginSuccess")) return fail("onLoginSuccess", service, api);
    say(state_of(api));

    // ---- the line drops ----
    say("");
    say("== the stand-in drops the line; the host reconnects with its line id");
    int line = service.current_connection();
    for (const standin::ConnectionRecord& c : service.connections()) {
        if (c.open && c.logged_in) line = c.id;
    }
    service.drop(line);
    if (!printer.wait_for("onReconnecting")) return fail("onReconnecting", service, api);
    if (!printer.wait_for("onReconnected")) return fail("onReconnected", service, api);
    say(state_of(api));

    // ---- log-out ----
    say("");
    say("== log-out (the call user_logout, answered by the stand-in)");
    api->logout();
    if (!printer.wait_for("onLogout")) return fail("onLogout", service, api);
    say(state_of(api));

    say("");
    say("== what the stand-in received");
    show_received(service);

    // Events and log lines go nowhere from here on.
    api->set_callback(nullptr);
    service.stop();
    say("");
    say("done");
    return 0;
}
