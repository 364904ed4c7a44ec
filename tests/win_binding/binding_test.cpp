// The binding's conversion and forwarding, against a core of the test's own
// that records every call: texts of the host's (pointer, length) pairs must
// reach the core whole, and the core's event texts the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win_binding/api.h"
#include "win_binding/text.h"

namespace {

using Call = std::vector<std::string>;  // name, then every argument as text

// long long holds both the full uint32_t range and negative ints, so 4000000000 and -5 keep their
// value and sign. Through an int the first would print as -294967296.
std::string num(long long v) { return std::to_string(v); }

// A core instance that records its calls instead of doing anything.
class FakeCore final : public zuvro_sdk::IZuvroAPI {
public:
    // Gives a copy made under the lock, so the caller can compare it at leisure while another
    // thread adds calls.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    // Lets a test look at the calls of its next step alone, with the count starting at index 0
    // again.
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    // The pointer the core would raise events on; not owned. It lies outside the lock: tests read
    // it on the thread that calls set_callback and give other threads a copy.
    zuvro_sdk::ICallBack* installed = nullptr;
    // online and status are what is_online and get_status answer. A test changes them between two
    // questions to see that the wrapper asks again.
    bool online = true;
    int status = 3;

    // The pointer itself is not part of the recorded call; tests compare it through installed.
    // Each install is recorded, also a repeated one, so they can be counted.
    void set_callback(zuvro_sdk::ICallBack* cb) override {
        installed = cb;
        add({"set_callback"});
    }
    zuvro_sdk::ICallBack* get_callback() override { return installed; }
    // The operations below record their name and then their arguments in the order of the
    // parameters. The expected rows are compared with exactly this, so a new operation has to keep
    // the order too.
    void login(std::string v, std::string a, std::string t, uint32_t u, std::string d) override {
        add({"login", v, a, t, num(u), d});
    }
    void login2(std::string v, std::string a, std::string t, uint32_t u, std::string d, int rt, int rc) override {
        add({"login2", v, a, t, num(u), d, num(rt), num(rc)});
    }
    void logout() override { add({"logout"}); }
    void channel_join(std::string c) override { add({"channel_join", c}); }
    void channel_leave(std::string c) override { add({"channel_leave", c}); }
    void channel_query_num(std::string c) override { add({"channel_query_num", c}); }
    void channel_query_user_isin(std::string c, std::string a) override { add({"channel_query_user_isin", c, a}); }
    void channel_set_attr(std::string c, std::string n, std::string v) override {
        add({"channel_set_attr", c, n, v});
    }
    void channel_del_attr(std::string c, std::string n) override { add({"channel_del_attr", c, n}); }
    void channel_clear_attr(std::string c) override { add({"channel_clear_attr", c}); }
    void invite(std::string c, std::string a, uint32_t u) override { add({"invite", c, a, num(u)}); }
    void invite2(std::string c, std::string a, std::string x) override { add({"invite2", c, a, x}); }
    void invite_phone(std::string c, std::string p, uint32_t u) override { add({"invite_phone", c, p, num(u)}); }
    void invite_phone2(std::string c, std::string p, std::string s) override { add({"invite_phone2", c, p, s}); }
    void invite_phone3(std::string c, std::string p, std::string s, std::string x) override {
        add({"invite_phone3", c, p, s, x});
    }
    void invite_dtmf(std::string c, std::string p, std::string d) override { add({"invite_dtmf", c, p, d}); }
    void invite_accept(std::string c, std::string p, uint32_t u) override { add({"invite_accept", c, p, num(u)}); }
    void invite_refuse(std::string c, std::string p, uint32_t u, std::string x) override {
        add({"invite_refuse", c, p, num(u), x});
    }
    void invite_end(std::string c, std::string p, uint32_t u) override { add({"invite_end", c, p, num(u)}); }
    void send_app_msg(std::string m, std::string id) override { add({"send_app_msg", m, id}); }
    void send_instant_msg(std::string a, uint32_t u, std::string m, std::string id) override {
        add({"send_instant_msg", a, num(u), m, id});
    }
    void send_instant_msg2(std::string a, uint32_t u, std::string m, std::string id, std::string o) override {
        add({"send_instant_msg2", a, num(u), m, id, o});
    }
    void send_channel_msg(std::string c, std::string m, std::string id) override {
        add({"send_channel_msg", c, m, id});
    }
    void send_channel_msg2(std::string c, std::string m, std::string id) override {
        add({"send_channel_msg2", c, m, id});
    }
    void send_push_msg(std::string a, uint32_t u, std::string m, std::string id) override {
        add({"send_push_msg", a, num(u), m, id});
    }
    void send_chat_msg(std::string a, uint32_t u, std::string m, std::string id) override {
        add({"send_chat_msg", a, num(u), m, id});
    }
    void send_dtmf_msg(uint32_t u, std::string m, std::string id) override { add({"send_dtmf_msg", num(u), m, id}); }
    void set_background(int b) override { add({"set_background", num(b)}); }
    void setNetworkStatus(int v) override { add({"setNetworkStatus", num(v)}); }
    void ping() override { add({"ping"}); }
    void set_attr(std::string n, std::string v) override { add({"set_attr", n, v}); }
    void get_attr(std::string n) override { add({"get_attr", n}); }
    void get_attr_all() override { add({"get_attr_all"}); }
    void get_user_attr(std::string a, std::string n) override { add({"get_user_attr", a, n}); }
    void get_user_attr_all(std::string a) override { add({"get_user_attr_all", a}); }
    void query_user_status(std::string a) override { add({"query_user_status", a}); }
    void invoke(std::string n, std::string r, std::string id) override { add({"invoke", n, r, id}); }
    // The interface promises that this does not return, so a body that recorded the call and came
    // back would be undefined behavior. Aborting keeps the promise, and the operation table leaves
    // run_loop out.
    [[noreturn]] void run_loop() override { std::abort(); }
    void unimplemented() override { add({"unimplemented"}); }
    // The answering operations are not recorded, so a list of calls stays empty when a test only
    // asks questions.
    bool is_online() override { return online; }
    int get_status() override { return status; }
    int get_sdk_version() override { return 1010200908; }
    void bc_call(std::string f, std::string a, std::string id) override { add({"bc_call", f, a, id}); }
    void dbg(std::string a, std::string b) override { add({"dbg", a, b}); }
    void release() override { add({"release"}); }

private:
    void add(Call c) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(c));
    }
    // mutable, because calls() is const and still has to lock.
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

// Texts with embedded NUL bytes, each different, so that a swapped or cut
// argument shows.
const std::string A("a\0one", 5);
// Starts with NUL: read as a C string this one would arrive empty. The explicit length is needed
// here as well, since std::string would stop at the first NUL of the literal.
const std::string B("\0b-two", 6);
// Ends with NUL, which a conversion that trims or looks for a terminator would lose: 8 bytes would
// become 7.
const std::string C("c three\0", 8);
// Two NUL bytes in a row, so skipping a single one is not enough to get the rest.
const std::string D(std::string("d\0\0four", 7));
// One NUL inside and one at the end, 7 bytes in all.
const std::string E("e\0five\0", 7);
// Expands one text into the two arguments of a (pointer, length) pair, which a function could not
// do. It evaluates its argument twice, so give it a plain variable.
#define PAIR(s) (s).data(), (s).size()

// One row of the operation table: call runs the operation on the wrapper through its interface,
// expected is what FakeCore must then have recorded, and name only labels a failure.
struct OperationCase {
    const char* name;
    std::function<void(zuvro_sdk_win::IZuvroAPI&)> call;
    Call expected;
};

// Every operation but set_callback, get_callback and run_loop: the core's
// operation of the same name, with the texts whole and the numbers unchanged.
const std::vector<OperationCase>& operation_cases() {
    using W = zuvro_sdk_win::IZuvroAPI;
    // Built at the first call, when the texts A to E already exist, and kept for the whole run, so
    // the reference returned stays valid. Texts are given in changing orders between rows. The
    // large uid of login lies above the range of a signed int, so a conversion on the way would
    // show.
    static const std::vector<OperationCase> cases = {
        {"login", [](W& w) { w.login(PAIR(A), PAIR(B), PAIR(C), 4000000000u, PAIR(D)); },
         {"login", A, B, C, "4000000000", D}},
        {"login2", [](W& w) { w.login2(PAIR(A), PAIR(B), PAIR(C), 7, PAIR(D), -5, 9); },
         {"login2", A, B, C, "7", D, "-5", "9"}},
        {"logout", [](W& w) { w.logout(); }, {"logout"}},
        {"channel_join", [](W& w) { w.channel_join(PAIR(A)); }, {"channel_join", A}},
        {"channel_leave", [](W& w) { w.channel_leave(PAIR(B)); }, {"channel_leave", B}},
        {"channel_query_num", [](W& w) { w.channel_query_num(PAIR(C)); }, {"channel_query_num", C}},
        {"channel_query_user_isin", [](W& w) { w.channel_query_user_isin(PAIR(A), PAIR(B)); },
         {"channel_query_user_isin", A, B}},
        {"channel_set_attr", [](W& w) { w.channel_set_attr(PAIR(A), PAIR(B), PAIR(C)); },
         {"channel_set_attr", A, B, C}},
        {"channel_del_attr", [](W& w) { w.channel_del_attr(PAIR(C), PAIR(A)); }, {"channel_del_attr", C, A}},
        {"channel_clear_attr", [](W& w) { w.channel_clear_attr(PAIR(D)); }, {"channel_clear_attr", D}},
        {"invite", [](W& w) { w.invite(PAIR(A), PAIR(B), 11); }, {"invite", A, B, "11"}},
        {"invite2", [](W& w) { w.invite2(PAIR(A), PAIR(B), PAIR(C)); }, {"invite2", A, B, C}},
        {"invite_phone", [](W& w) { w.invite_phone(PAIR(B), PAIR(A), 12); }, {"invite_phone", B, A, "12"}},
        {"invite_phone2", [](W& w) { w.invite_phone2(PAIR(A), PAIR(B), PAIR(C)); }, {"invite_phone2", A, B, C}},
        {"invite_phone3", [](W& w) { w.invite_phone3(PAIR(A), PAIR(B), PAIR(C), PAIR(D)); },
         {"invite_phone3", A, B, C, D}},
        {"invite_dtmf", [](W& w) { w.invite_dtmf(PAIR(C), PAIR(B), PAIR(A)); }, {"invite_dtmf", C, B, A}},
        {"invite_accept", [](W& w) { w.invite_accept(PAIR(A), PAIR(B), 13); }, {"invite_accept", A, B, "13"}},
        {"invite_refuse", [](W& w) { w.invite_refuse(PAIR(A), PAIR(B), 14, PAIR(C)); },
         {"invite_refuse", A, B, "14", C}},
        {"invite_end", [](W& w) { w.invite_end(PAIR(B), PAIR(C), 15); }, {"invite_end", B, C, "15"}},
        {"send_app_msg", [](W& w) { w.send_app_msg(PAIR(A), PAIR(B)); }, {"send_app_msg", A, B}},
        {"send_instant_msg", [](W& w) { w.send_instant_msg(PAIR(A), 16, PAIR(B), PAIR(C)); },
         {"send_instant_msg", A, "16", B, C}},
        {"send_instant_msg2", [](W& w) { w.send_instant_msg2(PAIR(A), 17, PAIR(B), PAIR(C), PAIR(D)); },
         {"send_instant_msg2", A, "17", B, C, D}},
        {"send_channel_msg", [](W& w) { w.send_channel_msg(PAIR(A), PAIR(B), PAIR(C)); },
         {"send_channel_msg", A, B, C}},
        {"send_channel_msg2", [](W& w) { w.send_channel_msg2(PAIR(C), PAIR(B), PAIR(A)); },
         {"send_channel_msg2", C, B, A}},
        {"send_push_msg", [](W& w) { w.send_push_msg(PAIR(A), 18, PAIR(B), PAIR(C)); },
         {"send_push_msg", A, "18", B, C}},
        {"send_chat_msg", [](W& w) { w.send_chat_msg(PAIR(B), 19, PAIR(C), PAIR(A)); },
         {"send_chat_msg", B, "19", C, A}},
        {"send_dtmf_msg", [](W& w) { w.send_dtmf_msg(20, PAIR(A), PAIR(B)); }, {"send_dtmf_msg", "20", A, B}},
        {"set_background", [](W& w) { w.set_background(2); }, {"set_background", "2"}},
        {"setNetworkStatus", [](W& w) { w.setNetworkStatus(-1); }, {"setNetworkStatus", "-1"}},
        {"ping", [](W& w) { w.ping(); }, {"ping"}},
        {"set_attr", [](W& w) { w.set_attr(PAIR(A), PAIR(B)); }, {"set_attr", A, B}},
        {"get_attr", [](W& w) { w.get_attr(PAIR(C)); }, {"get_attr", C}},
        {"get_attr_all", [](W& w) { w.get_attr_all(); }, {"get_attr_all"}},
        {"get_user_attr", [](W& w) { w.get_user_attr(PAIR(A), PAIR(B)); }, {"get_user_attr", A, B}},
        {"get_user_attr_all", [](W& w) { w.get_user_attr_all(PAIR(D)); }, {"get_user_attr_all", D}},
        {"query_user_status", [](W& w) { w.query_user_status(PAIR(E)); }, {"query_user_status", E}},
        {"invoke", [](W& w) { w.invoke(PAIR(A), PAIR(B), PAIR(C)); }, {"invoke", A, B, C}},
        {"unimplemented", [](W& w) { w.unimplemented(); }, {"unimplemented"}},
        {"bc_call", [](W& w) { w.bc_call(PAIR(C), PAIR(A), PAIR(B)); }, {"bc_call", C, A, B}},
        {"dbg", [](W& w) { w.dbg(PAIR(A), PAIR(E)); }, {"dbg", A, E}},
        {"release", [](W& w) { w.release(); }, {"release"}},
    };
    return cases;
}

TEST(WinBinding, EveryOperationReachesTheCoreWithItsTextsWhole) {
    // A new core and wrapper for each row, so no call of an earlier row can hide a missing one.
    for (const OperationCase& c : operation_cases()) {
        FakeCore core;
        zuvro_sdk_win::ZuvroAPI wrapper(&core);
        c.call(wrapper);
        // The whole list is compared, not just its last entry: an operation forwarded twice, or a
        // call made while the wrapper was built, fails as well.
        EXPECT_EQ(core.calls(), std::vector<Call>{c.expected}) << c.name;
    }
}

TEST(WinBinding, AnswersOfTheCallersThreadAreTheCores) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    // The first answers are FakeCore's initial values, true and 3.
    EXPECT_TRUE(wrapper.is_online());
    EXPECT_EQ(wrapper.get_status(), 3);
    // Changed behind the wrapper's back: an answer it had kept from the first question would now
    // be wrong.
    core.online = false;
    core.status = 1;
    EXPECT_FALSE(wrapper.is_online());
    EXPECT_EQ(wrapper.get_status(), 1);
    EXPECT_EQ(wrapper.get_sdk_version(), 1010200908);
    // The core's answering operations leave no trace, so an entry here would mean that a question
    // had caused some other operation.
    EXPECT_TRUE(core.calls().empty());
}

TEST(WinBinding, TextConversion) {
    // Text goes on after every length used below, so a conversion that reads on to the terminator
    // gives too much. One that stops at the first NUL gives abc where 7 bytes are asked for.
    const char buffer[] = "abc\0def-and-more";
    // what is the label of a failure; data and length are the pair as a host would pass it.
    struct Case {
        const char* what;
        const char* data;
        size_t length;
        std::string expected;
    } cases[] = {
        {"embedded NUL bytes count", buffer, 7, std::string("abc\0def", 7)},
        {"no terminator is looked for", buffer, 2, "ab"},
        {"length 0", buffer, 0, ""},
        {"null with length 0", nullptr, 0, ""},
        {"null with a length is empty, not read", nullptr, 12, ""},
    };
    for (const Case& c : cases) {
        // The conversion by itself first, so that a failure can be told from one in the
        // forwarding.
        EXPECT_EQ(zuvro_sdk_win::text(c.data, c.length), c.expected) << c.what;
        // And through an operation to the core.
        FakeCore core;
        zuvro_sdk_win::ZuvroAPI wrapper(&core);
        // The second text is null with length 3 in every row, so each row also shows that a null
        // argument arrives empty beside a good one.
        wrapper.send_app_msg(c.data, c.length, nullptr, 3);
        EXPECT_EQ(core.calls(), (std::vector<Call>{{"send_app_msg", c.expected, ""}})) << c.what;
    }
}

TEST(WinBinding, HostBuffersMayBeReusedOnceTheCallReturns) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    char buffer[] = "first";
    // Length 5 leaves out the array's terminator.
    wrapper.channel_join(buffer, 5);
    // Stands for a host that reuses its buffer. Had the binding passed on the pointer instead of a
    // copy, the core's text would now read Xirst.
    buffer[0] = 'X';
    // Index 0 is the first call; within it, index 0 is the name and index 1 the first argument.
    EXPECT_EQ(core.calls().at(0).at(1), "first");
}

// A host callback that records its events with every text taken from its
// (pointer, length) pair; a null pointer is recorded as a failure.
class HostRecorder : public zuvro_sdk_win::ICallBack {
public:
    // Not locked, so this recorder is for tests that raise events on their own thread; the tests
    // with a second thread use other hosts.
    std::vector<Call> calls;
    int null_texts = 0;  // texts that came with a null pointer

    // As in FakeCore, the event's name comes first and its arguments follow in parameter order,
    // with each pointer and length pair joined to one text by t().
    void onReconnecting(uint32_t n) override { add("onReconnecting", {num(n)}); }
    void onReconnected(int r) override { add("onReconnected", {num(r)}); }
    void onLoginSuccess(uint32_t u, int r) override { add("onLoginSuccess", {num(u), num(r)}); }
    void onLogout(int e) override { add("onLogout", {num(e)}); }
    void onLoginFailed(int e) override { add("onLoginFailed", {num(e)}); }
    void onChannelJoined(const char* c, size_t cl) override { add("onChannelJoined", {t(c, cl)}); }
    void onChannelJoinFailed(const char* c, size_t cl, int e) override {
        add("onChannelJoinFailed", {t(c, cl), num(e)});
    }
    void onChannelLeaved(const char* c, size_t cl, int e) override { add("onChannelLeaved", {t(c, cl), num(e)}); }
    void onChannelUserJoined(const char* a, size_t al, uint32_t u) override {
        add("onChannelUserJoined", {t(a, al), num(u)});
    }
    void onChannelUserLeaved(const char* a, size_t al, uint32_t u) override {
        add("onChannelUserLeaved", {t(a, al), num(u)});
    }
    // The arrays are not read, only their addresses kept, so a count of 0 with null arrays is fine
    // here. The recorded call holds the count alone.
    void onChannelUserList(int n, char** accounts, uint32_t* uids) override {
        list_accounts = accounts;
        list_uids = uids;
        add("onChannelUserList", {num(n)});
    }
    void onChannelQueryUserNumResult(const char* c, size_t cl, int e, int n) override {
        add("onChannelQueryUserNumResult", {t(c, cl), num(e), num(n)});
    }
    void onChannelQueryUserIsIn(const char* c, size_t cl, const char* a, size_t al, int in) override {
        add("onChannelQueryUserIsIn", {t(c, cl), t(a, al), num(in)});
    }
    // Four pairs in a row, all of the same types: the compiler accepts any mix-up of them, so only
    // the different texts of the event table reveal one.
    void onChannelAttrUpdated(const char* c, size_t cl, const char* n, size_t nl, const char* v, size_t vl,
                              const char* ty, size_t tyl) override {
        add("onChannelAttrUpdated", {t(c, cl), t(n, nl), t(v, vl), t(ty, tyl)});
    }
    void onInviteReceived(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* x,
                          size_t xl) override {
        add("onInviteReceived", {t(c, cl), t(a, al), num(u), t(x, xl)});
    }
    void onInviteReceivedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t u) override {
        add("onInviteReceivedByPeer", {t(c, cl), t(a, al), num(u)});
    }
    void onInviteAcceptedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* x,
                                size_t xl) override {
        add("onInviteAcceptedByPeer", {t(c, cl), t(a, al), num(u), t(x, xl)});
    }
    void onInviteRefusedByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* x,
                               size_t xl) override {
        add("onInviteRefusedByPeer", {t(c, cl), t(a, al), num(u), t(x, xl)});
    }
    // The error code stands between the uid and the last text, unlike in the invitation events
    // around it.
    void onInviteFailed(const char* c, size_t cl, const char* a, size_t al, uint32_t u, int e, const char* x,
                        size_t xl) override {
        add("onInviteFailed", {t(c, cl), t(a, al), num(u), num(e), t(x, xl)});
    }
    void onInviteEndByPeer(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* x,
                           size_t xl) override {
        add("onInviteEndByPeer", {t(c, cl), t(a, al), num(u), t(x, xl)});
    }
    void onInviteEndByMyself(const char* c, size_t cl, const char* a, size_t al, uint32_t u) override {
        add("onInviteEndByMyself", {t(c, cl), t(a, al), num(u)});
    }
    void onInviteMsg(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* ty, size_t tyl,
                     const char* d, size_t dl, const char* x, size_t xl) override {
        add("onInviteMsg", {t(c, cl), t(a, al), num(u), t(ty, tyl), t(d, dl), t(x, xl)});
    }
    void onMessageSendError(const char* m, size_t ml, int e) override {
        add("onMessageSendError", {t(m, ml), num(e)});
    }
    void onMessageSendProgress(const char* a, size_t al, const char* m, size_t ml, const char* ty, size_t tyl,
                               const char* i, size_t il) override {
        add("onMessageSendProgress", {t(a, al), t(m, ml), t(ty, tyl), t(i, il)});
    }
    void onMessageSendSuccess(const char* m, size_t ml) override { add("onMessageSendSuccess", {t(m, ml)}); }
    void onMessageAppReceived(const char* m, size_t ml) override { add("onMessageAppReceived", {t(m, ml)}); }
    void onMessageInstantReceive(const char* a, size_t al, uint32_t u, const char* m, size_t ml) override {
        add("onMessageInstantReceive", {t(a, al), num(u), t(m, ml)});
    }
    void onMessageChannelReceive(const char* c, size_t cl, const char* a, size_t al, uint32_t u, const char* m,
                                 size_t ml) override {
        add("onMessageChannelReceive", {t(c, cl), t(a, al), num(u), t(m, ml)});
    }
    void onLog(const char* x, size_t xl) override { add("onLog", {t(x, xl)}); }
    void onInvokeRet(const char* c, size_t cl, const char* e, size_t el, const char* r, size_t rl) override {
        add("onInvokeRet", {t(c, cl), t(e, el), t(r, rl)});
    }
    void onMsg(const char* f, size_t fl, const char* ty, size_t tyl, const char* m, size_t ml) override {
        add("onMsg", {t(f, fl), t(ty, tyl), t(m, ml)});
    }
    void onUserAttrResult(const char* a, size_t al, const char* n, size_t nl, const char* v, size_t vl) override {
        add("onUserAttrResult", {t(a, al), t(n, nl), t(v, vl)});
    }
    void onUserAttrAllResult(const char* a, size_t al, const char* j, size_t jl) override {
        add("onUserAttrAllResult", {t(a, al), t(j, jl)});
    }
    void onError(const char* n, size_t nl, int e, const char* d, size_t dl) override {
        add("onError", {t(n, nl), num(e), t(d, dl)});
    }
    void onQueryUserStatusResult(const char* a, size_t al, const char* s, size_t sl) override {
        add("onQueryUserStatusResult", {t(a, al), t(s, sl)});
    }
    void onDbg(const char* a, size_t al, const char* b, size_t bl) override { add("onDbg", {t(a, al), t(b, bl)}); }
    void onBCCall_result(const char* r, size_t rl, const char* j, size_t jl, const char* c, size_t cl) override {
        add("onBCCall_result", {t(r, rl), t(j, jl), t(c, cl)});
    }

    // The arrays of the latest onChannelUserList, overwritten by each call and not owned. They
    // stay valid only as long as the arrays of whoever raised the event.
    char** list_accounts = nullptr;
    uint32_t* list_uids = nullptr;

private:
    // Turns a pair into a string by its length alone. The null check comes first because a string
    // must not be built from a null pointer with a length. The marker also differs from an empty
    // text, so a null shows both in the count and in the recorded call.
    std::string t(const char* p, size_t n) {
        if (p == nullptr) {
            ++null_texts;
            return "<null>";
        }
        return std::string(p, n);
    }
    // Puts the name in front of the arguments, which gives the same shape as EventCase::expected.
    void add(const char* name, std::vector<std::string> args) {
        Call c{name};
        c.insert(c.end(), args.begin(), args.end());
        calls.push_back(std::move(c));
    }
};

// One row of the event table: raise calls one event on the core's side of the adapter, and
// expected is what the host must have recorded. There is no label, since expected[0] already is
// the event's name.
struct EventCase {
    std::function<void(zuvro_sdk::ICallBack&)> raise;
    Call expected;
};

// Every event but onChannelUserList, raised on the adapter as the core would.
std::vector<EventCase> event_cases() {
    using CB = zuvro_sdk::ICallBack;
    // The core's events take whole strings where the host's take pairs, so these rows pass A to E
    // directly. The first number is above the range of a signed int: 4000000001 passed through an
    // int would be recorded as -294967295.
    return {
        {[](CB& cb) { cb.onReconnecting(4000000001u); }, {"onReconnecting", "4000000001"}},
        {[](CB& cb) { cb.onReconnected(0); }, {"onReconnected", "0"}},
        {[](CB& cb) { cb.onLoginSuccess(21, 0); }, {"onLoginSuccess", "21", "0"}},
        {[](CB& cb) { cb.onLogout(103); }, {"onLogout", "103"}},
        {[](CB& cb) { cb.onLoginFailed(-7); }, {"onLoginFailed", "-7"}},
        {[](CB& cb) { cb.onChannelJoined(A); }, {"onChannelJoined", A}},
        {[](CB& cb) { cb.onChannelJoinFailed(A, 300); }, {"onChannelJoinFailed", A, "300"}},
        {[](CB& cb) { cb.onChannelLeaved(B, 602); }, {"onChannelLeaved", B, "602"}},
        {[](CB& cb) { cb.onChannelUserJoined(A, 22); }, {"onChannelUserJoined", A, "22"}},
        {[](CB& cb) { cb.onChannelUserLeaved(B, 23); }, {"onChannelUserLeaved", B, "23"}},
        {[](CB& cb) { cb.onChannelQueryUserNumResult(A, 500, 24); }, {"onChannelQueryUserNumResult", A, "500", "24"}},
        {[](CB& cb) { cb.onChannelQueryUserIsIn(A, B, 1); }, {"onChannelQueryUserIsIn", A, B, "1"}},
        {[](CB& cb) { cb.onChannelAttrUpdated(A, B, C, D); }, {"onChannelAttrUpdated", A, B, C, D}},
        {[](CB& cb) { cb.onInviteReceived(A, B, 25, C); }, {"onInviteReceived", A, B, "25", C}},
        {[](CB& cb) { cb.onInviteReceivedByPeer(A, B, 26); }, {"onInviteReceivedByPeer", A, B, "26"}},
        {[](CB& cb) { cb.onInviteAcceptedByPeer(B, A, 27, C); }, {"onInviteAcceptedByPeer", B, A, "27", C}},
        {[](CB& cb) { cb.onInviteRefusedByPeer(C, B, 28, A); }, {"onInviteRefusedByPeer", C, B, "28", A}},
        {[](CB& cb) { cb.onInviteFailed(A, B, 29, 703, C); }, {"onInviteFailed", A, B, "29", "703", C}},
        {[](CB& cb) { cb.onInviteEndByPeer(A, C, 30, B); }, {"onInviteEndByPeer", A, C, "30", B}},
        {[](CB& cb) { cb.onInviteEndByMyself(B, C, 31); }, {"onInviteEndByMyself", B, C, "31"}},
        {[](CB& cb) { cb.onInviteMsg(A, B, 32, C, D, E); }, {"onInviteMsg", A, B, "32", C, D, E}},
        {[](CB& cb) { cb.onMessageSendError(A, 401); }, {"onMessageSendError", A, "401"}},
        {[](CB& cb) { cb.onMessageSendProgress(A, B, C, D); }, {"onMessageSendProgress", A, B, C, D}},
        {[](CB& cb) { cb.onMessageSendSuccess(E); }, {"onMessageSendSuccess", E}},
        {[](CB& cb) { cb.onMessageAppReceived(D); }, {"onMessageAppReceived", D}},
        {[](CB& cb) { cb.onMessageInstantReceive(A, 33, B); }, {"onMessageInstantReceive", A, "33", B}},
        {[](CB& cb) { cb.onMessageChannelReceive(A, B, 34, C); }, {"onMessageChannelReceive", A, B, "34", C}},
        {[](CB& cb) { cb.onLog(C); }, {"onLog", C}},
        {[](CB& cb) { cb.onInvokeRet(A, B, C); }, {"onInvokeRet", A, B, C}},
        {[](CB& cb) { cb.onMsg(C, A, B); }, {"onMsg", C, A, B}},
        {[](CB& cb) { cb.onUserAttrResult(A, B, C); }, {"onUserAttrResult", A, B, C}},
        {[](CB& cb) { cb.onUserAttrAllResult(B, A); }, {"onUserAttrAllResult", B, A}},
        {[](CB& cb) { cb.onError(A, 1003, B); }, {"onError", A, "1003", B}},
        {[](CB& cb) { cb.onQueryUserStatusResult(C, D); }, {"onQueryUserStatusResult", C, D}},
        {[](CB& cb) { cb.onDbg(A, E); }, {"onDbg", A, E}},
        {[](CB& cb) { cb.onBCCall_result(A, B, C); }, {"onBCCall_result", A, B, C}},
    };
}

TEST(WinBinding, EveryEventReachesTheHostWithPointerAndLength) {
    for (const EventCase& c : event_cases()) {
        FakeCore core;
        zuvro_sdk_win::ZuvroAPI wrapper(&core);
        HostRecorder host;
        // Before raise, because core.installed is null until set_callback has reached the core.
        wrapper.set_callback(&host);
        // Raised on what the core was given, so the event takes the path through the adapter and
        // not straight to the host.
        c.raise(*core.installed);
        // Exactly one event must arrive: one raised twice or turned into another fails too.
        EXPECT_EQ(host.calls, std::vector<Call>{c.expected}) << c.expected[0];
        // Checked apart from the texts, so a null pointer is named as the cause.
        EXPECT_EQ(host.null_texts, 0) << c.expected[0];
    }
}

TEST(WinBinding, EmptyEventTextsComeWithAValidPointer) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    HostRecorder host;
    wrapper.set_callback(&host);
    // A host may read the pointer without looking at the length, so an empty text must still point
    // somewhere. Both texts of this event are empty, with a number between them.
    core.installed->onError("", 1004, "");
    // Here each of the four pairs is empty.
    core.installed->onChannelAttrUpdated("", "", "", "");
    EXPECT_EQ(host.null_texts, 0);
    EXPECT_EQ(host.calls, (std::vector<Call>{{"onError", "", "1004", ""}, {"onChannelAttrUpdated", "", "", "", ""}}));
}

TEST(WinBinding, ChannelUserListArraysPassUnchanged) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    HostRecorder host;
    wrapper.set_callback(&host);
    // Writable arrays, since the event takes char** and not pointers to const text.
    char alice[] = "alice";
    char bob[] = "bob";
    char* accounts[] = {alice, bob};
    uint32_t uids[] = {1, 2};
    core.installed->onChannelUserList(2, accounts, uids);
    // An empty list may come with null arrays, which have to go through as they are.
    core.installed->onChannelUserList(0, nullptr, nullptr);
    EXPECT_EQ(host.calls, (std::vector<Call>{{"onChannelUserList", "2"}, {"onChannelUserList", "0"}}));
    EXPECT_EQ(host.list_accounts, nullptr);  // the last call's
    // Raised again because the empty list has just replaced the kept pointers with null.
    core.installed->onChannelUserList(2, accounts, uids);
    // Equal addresses, not equal contents: the binding hands on the core's own arrays without a
    // copy, so a host that needs them later has to copy them itself.
    EXPECT_EQ(host.list_accounts, accounts);
    EXPECT_EQ(host.list_uids, uids);
}

TEST(WinBinding, SetCallbackAlwaysInstallsTheAdapterAndNullSilences) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    // A new wrapper has no host and has installed nothing in the core yet; the adapter goes in
    // with the first set_callback.
    EXPECT_EQ(wrapper.get_callback(), nullptr);
    EXPECT_TRUE(core.calls().empty());

    HostRecorder host;
    wrapper.set_callback(&host);
    // The host gets back its own object, while the core holds the adapter. Mixing the two up would
    // show the host an object that it never passed in.
    EXPECT_EQ(wrapper.get_callback(), &host);
    EXPECT_EQ(core.installed, wrapper.adapter());
    // One event gets through first, so the count of 1 further down means that nothing was added
    // and not that nothing ever worked.
    core.installed->onLogout(101);
    EXPECT_EQ(host.calls.size(), 1u);

    // Null is not handed on as null: the core is given the adapter again, and the adapter has no
    // host behind it.
    wrapper.set_callback(nullptr);
    EXPECT_EQ(wrapper.get_callback(), nullptr);
    // The core still holds the adapter, which drops every event.
    EXPECT_EQ(core.installed, wrapper.adapter());
    // Both calls reached the core, the one with null included.
    EXPECT_EQ(core.calls(), (std::vector<Call>{{"set_callback"}, {"set_callback"}}));
    // With no host each event has to return quietly. The table covers all but the user list, which
    // is raised on the next line.
    for (const EventCase& c : event_cases()) c.raise(*core.installed);
    core.installed->onChannelUserList(0, nullptr, nullptr);
    // Still only the onLogout from before the host was taken away.
    EXPECT_EQ(host.calls.size(), 1u);

    // A new host gets the events from then on; nothing is replayed.
    HostRecorder next;
    wrapper.set_callback(&next);
    EXPECT_EQ(wrapper.get_callback(), &next);
    // The single entry expected below shows that the events raised without a host were dropped and
    // not kept for the next one.
    core.installed->onLoginFailed(1004);
    EXPECT_EQ(next.calls, (std::vector<Call>{{"onLoginFailed", "1004"}}));
}

// A host object that only counts, so that two threads can use it at once.
class CountingHost : public zuvro_sdk_win::ICallBack {
public:
    // Atomic, because one thread raises the events while another reads the count.
    std::atomic<int> logs{0};
    // The remaining events keep the bodies of ICallBack itself.
    void onLog(const char*, size_t) override { ++logs; }
};

TEST(WinBinding, HostSwappedWhileEventsArrive) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    // Both hosts live until after the join, so only the swapping is under test here and not a
    // deleted host.
    CountingHost first;
    CountingHost second;
    wrapper.set_callback(&first);
    // Taken before the thread starts. The swaps write core.installed again and again, so the
    // thread must not read it from there; the adapter itself stays the same one.
    zuvro_sdk::ICallBack* adapter = core.installed;
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop.load()) adapter->onLog("line");
    });
    // By i % 3 the host is null, first or second, so lines arrive while there is no host as well
    // as during a change from one to the other. Nothing is asserted inside the loop, since the
    // number of lines each host gets depends on the timing.
    for (int i = 0; i < 2000; ++i) {
        wrapper.set_callback(i % 3 == 0 ? nullptr : (i % 3 == 1 ? &first : &second));
        (void)wrapper.get_callback();
    }
    // Stop and join come before the count is read; a line still on its way would otherwise upset
    // the exact comparison at the end.
    stop = true;
    events.join();
    // The loop ends with i = 1999, and 1999 % 3 is 1, so first is installed at this point and
    // second has to be put in.
    wrapper.set_callback(&second);
    // second already has lines from the loop, in unknown number, so only the increase by one can
    // be checked.
    const int before = second.logs.load();
    adapter->onLog("last");
    EXPECT_EQ(second.logs.load(), before + 1);
}

// A host whose onLog, on a thread of its own, is slow; it marks outside the
// object when it has left, and touches the object last.
class SlowLogHost final : public zuvro_sdk_win::ICallBack {
public:
    // Tells the test that the writer is inside onLog, the moment at which the swap has to happen.
    std::atomic<bool> entered{false};
    // Points to a flag of the test's own, which can still be read when this object is gone. It has
    // to be set before the first line arrives.
    std::atomic<bool>* left = nullptr;
    // A plain int is enough: the writer changes it before onLog ends, and the test reads it only
    // once set_callback has waited for that end.
    int lines = 0;
    void onLog(const char*, size_t) override {
        entered = true;
        // Long enough for the test thread to get into set_callback while this call is still
        // running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++lines;
        *left = true;
    }
};

// The core sees its adapter reinstalled and waits for nothing, so the
// binding's set_callback waits itself until the old host's onLog has left:
// the host deletes the old object at once (a use after free under ASan).
TEST(WinBinding, SetCallbackWaitsUntilNoOtherThreadIsInsideTheOldHostsOnLog) {
    FakeCore core;
    zuvro_sdk_win::ZuvroAPI wrapper(&core);
    // Declared before the host that points to it, so it outlives the host.
    std::atomic<bool> left{false};
    // Held by a unique_ptr so that the test can delete it at a chosen moment, as a real host
    // would.
    auto old = std::make_unique<SlowLogHost>();
    old->left = &left;
    wrapper.set_callback(old.get());
    zuvro_sdk::ICallBack* adapter = core.installed;
    // The lambda copies the adapter pointer and so does not touch core while the test thread
    // installs the next host.
    std::thread writer([adapter] { adapter->onLog("slow line"); });
    // A deadline, so that a line which never reaches the host fails the test instead of hanging
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!old->entered.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // Without this the swap might find nobody inside onLog, and the checks after it would prove
    // nothing about waiting.
    ASSERT_TRUE(old->entered.load());
    CountingHost next;
    // Has to block here for what remains of the 300 milliseconds.
    wrapper.set_callback(&next);
    // Read right after the return and before the join: after a join the flag would be set whether
    // or not set_callback had waited.
    EXPECT_TRUE(left.load());
    EXPECT_EQ(old->lines, 1);
    // Deleted before the join on purpose. The writer may still be on its way out through the
    // adapter, but it must not touch the old host any more.
    old.reset();
    writer.join();
    // The adapter still works after the swap, and the count of 1 shows that the slow line went to
    // the old host only.
    adapter->onLog("next line");
    EXPECT_EQ(next.logs.load(), 1);
}

TEST(WinBinding, SettingsOfANewWrapperInOrder) {
    FakeCore core;
    // make_wrapper gives a plain pointer that the caller has to delete; the unique_ptr does so at
    // the end, also when an assertion leaves early.
    std::unique_ptr<zuvro_sdk_win::ZuvroAPI> owned(zuvro_sdk_win::make_wrapper(&core));
    zuvro_sdk_win::ZuvroAPI* wrapper = owned.get();
    ASSERT_NE(wrapper, nullptr);
    // The wrapper stands on the core it was given, and making it installs no host.
    EXPECT_EQ(wrapper->core(), &core);
    EXPECT_EQ(wrapper->get_callback(), nullptr);
    // Three dbg calls are expected in this order, the first with the host's text. A has a NUL
    // inside, so the text must go by its length here too.
    zuvro_sdk_win::apply_settings(wrapper, PAIR(A));
    EXPECT_EQ(core.calls(),
              (std::vector<Call>{{"dbg", "_vid", A}, {"dbg", "_device_info", "windows"}, {"dbg", "_device_id", "_"}}));
    // Empties the list, so that index 0 below is the first call of the second apply_settings.
    core.clear();
    // Null with length 9 becomes an empty text, by the same rule as for the operations, and the
    // setting is still sent instead of being skipped.
    zuvro_sdk_win::apply_settings(wrapper, nullptr, 9);
    EXPECT_EQ(core.calls().at(0), (Call{"dbg", "_vid", ""}));
}

}  // namespace
