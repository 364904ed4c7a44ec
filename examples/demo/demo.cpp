// A first host program: it makes an instance, installs a callback that prints
// every event it receives, shows the caller-thread answers and applies a few
// debug settings. It sees only the public header and links libzuvrosdk.so.
#include <zuvro_sdk/zuvro_sdk.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_print_lock;

void say(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_print_lock);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string n(long long v) { return std::to_string(v); }

// Prints every event; events arrive on the library's network thread, log lines
// on the thread that wrote them.
class PrintingCallback : public zuvro_sdk::ICallBack {
public:
    void onReconnecting(uint32_t nretry) override { say("[event] onReconnecting " + n(nretry)); }
    void onReconnected(int r) override { say("[event] onReconnected " + n(r)); }
    void onLoginSuccess(uint32_t uid, int r) override { say("[event] onLoginSuccess " + n(uid) + " " + n(r)); }
    void onLogout(int ecode) override { say("[event] onLogout " + n(ecode)); }
    void onLoginFailed(int ecode) override { say("[event] onLoginFailed " + n(ecode)); }
    void onChannelJoined(std::string c) override { say("[event] onChannelJoined " + c); }
    void onChannelJoinFailed(std::string c, int e) override { say("[event] onChannelJoinFailed " + c + " " + n(e)); }
    void onChannelLeaved(std::string c, int e) override { say("[event] onChannelLeaved " + c + " " + n(e)); }
    void onChannelUserJoined(std::string a, uint32_t uid) override { say("[event] onChannelUserJoined " + a + " " + n(uid)); }
    void onChannelUserLeaved(std::string a, uint32_t uid) override { say("[event] onChannelUserLeaved " + a + " " + n(uid)); }
    void onChannelUserList(int count, char** accounts, uint32_t* uids) override {
        std::string t = "[event] onChannelUserList " + n(count);
        for (int i = 0; i < count; ++i) t += std::string(" ") + accounts[i] + ":" + n(uids[i]);
        say(t);
    }
    void onChannelQueryUserNumResult(std::string c, int e, int num) override {
        say("[event] onChannelQueryUserNumResult " + c + " " + n(e) + " " + n(num));
    }
    void onChannelQueryUserIsIn(std::string c, std::string a, int in) override {
        say("[event] onChannelQueryUserIsIn " + c + " " + a + " " + n(in));
    }
    void onChannelAttrUpdated(std::string c, std::string name, std::string v, std::string type) override {
        say("[event] onChannelAttrUpdated " + c + " " + name + " " + v + " " + type);
    }
    void onInviteReceived(std::string c, std::string a, uint32_t uid, std::string x) override {
        say("[event] onInviteReceived " + c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteReceivedByPeer(std::string c, std::string a, uint32_t uid) override {
        say("[event] onInviteReceivedByPeer " + c + " " + a + " " + n(uid));
    }
    void onInviteAcceptedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        say("[event] onInviteAcceptedByPeer " + c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteRefusedByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        say("[event] onInviteRefusedByPeer " + c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteFailed(std::string c, std::string a, uint32_t uid, int e, std::string x) override {
        say("[event] onInviteFailed " + c + " " + a + " " + n(uid) + " " + n(e) + " " + x);
    }
    void onInviteEndByPeer(std::string c, std::string a, uint32_t uid, std::string x) override {
        say("[event] onInviteEndByPeer " + c + " " + a + " " + n(uid) + " " + x);
    }
    void onInviteEndByMyself(std::string c, std::string a, uint32_t uid) override {
        say("[event] onInviteEndByMyself " + c + " " + a + " " + n(uid));
    }
    void onInviteMsg(std::string c, std::string a, uint32_t uid, std::string t, std::string d, std::string x) override {
        say("[event] onInviteMsg " + c + " " + a + " " + n(uid) + " " + t + " " + d + " " + x);
    }
    void onMessageSendError(std::string m, int e) override { say("[event] onMessageSendError " + m + " " + n(e)); }
    void onMessageSendProgress(std::string a, std::string m, std::string t, std::string i) override {
        say("[event] onMessageSendProgress " + a + " " + m + " " + t + " " + i);
    }
    void onMessageSendSuccess(std::string m) override { say("[event] onMessageSendSuccess " + m); }
    void onMessageAppReceived(std::string m) override { say("[event] onMessageAppReceived " + m); }
    void onMessageInstantReceive(std::string a, uint32_t uid, std::string m) override {
        say("[event] onMessageInstantReceive " + a + " " + n(uid) + " " + m);
    }
    void onMessageChannelReceive(std::string c, std::string a, uint32_t uid, std::string m) override {
        say("[event] onMessageChannelReceive " + c + " " + a + " " + n(uid) + " " + m);
    }
    void onLog(std::string txt) override { say("[log] " + txt); }
    void onInvokeRet(std::string c, std::string e, std::string r) override {
        say("[event] onInvokeRet " + c + " " + e + " " + r);
    }
    void onMsg(std::string from, std::string type, std::string msg) override {
        say("[event] onMsg " + from + " " + type + " " + msg);
    }
    void onUserAttrResult(std::string a, std::string name, std::string v) override {
        say("[event] onUserAttrResult " + a + " " + name + " " + v);
    }
    void onUserAttrAllResult(std::string a, std::string v) override { say("[event] onUserAttrAllResult " + a + " " + v); }
    void onError(std::string name, int e, std::string d) override { say("[event] onError " + name + " " + n(e) + " " + d); }
    void onQueryUserStatusResult(std::string a, std::string s) override {
        say("[event] onQueryUserStatusResult " + a + " " + s);
    }
    void onDbg(std::string a, std::string b) override { say("[event] onDbg " + a + " " + b); }
    void onBCCall_result(std::string r, std::string j, std::string c) override {
        say("[event] onBCCall_result " + r + " " + j + " " + c);
    }
};

// Waits until every operation queued on the instance so far has run.
void settle(zuvro_sdk::IZuvroAPI* api, zuvro_sdk::ICallBack* cb) { api->set_callback(cb); }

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
    say("version " + n(api->get_sdk_version()) + ", status " + n(api->get_status()) + ", online " +
        (api->is_online() ? "yes" : "no"));

    say("-- an unknown setting is only logged:");
    api->dbg("demo_key", "demo_value");
    settle(api, &printer);

    say("-- \"mode\"=\"sdkserver\" switches server mode on, without a log line:");
    api->dbg("mode", "sdkserver");
    settle(api, &printer);

    say("-- \"_dbg_ap\" names a debug server, without a log line:");
    api->dbg("_dbg_ap", "127.0.0.1:5000");
    settle(api, &printer);

    say("-- \"tcpflag\"=\"0\" makes later lines send uncompressed bodies, and is logged:");
    api->dbg("tcpflag", "0");
    settle(api, &printer);

    say("-- a second instance from the table; its callback never receives log lines:");
    zuvro_sdk::IZuvroAPI* other = createZuvroSDKInstance();
    int cookie = 42;
    setInstanceCookie(other, &cookie);
    say("cookie " + n(*static_cast<int*>(getInstanceCookie(other))) + ", status " + n(other->get_status()));
    other->set_callback(&printer);
    other->unimplemented();  // its line reaches the process-wide instance's callback

    say("-- with the built-in callback installed, log lines go nowhere:");
    api->set_callback(nullptr);
    api->unimplemented();
    other->set_callback(nullptr);

    say("done");
    return 0;
}
