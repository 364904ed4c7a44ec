// Whole-library tests: one host or several (each an instance of the shared
// library, seen only through the public header) against an in-process
// stand-in service on the test's own loopback address. Events are recorded with their arguments and the
// host's status at that moment; tests wait for them by condition, with a
// deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <deque>
#include <string>
#include <vector>

#include "standin/service.h"
#include "zuvro_sdk/zuvro_sdk.h"

namespace e2e {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One event as the host saw it.
struct Event {
    std::string name;               // "onLoginSuccess", "onLogout", ...
    std::vector<std::string> args;  // every argument, as text
    int status = -1;                // get_status() when the event arrived (-1: not taken)
    bool online = false;            // is_online() when the event arrived
    Clock::time_point at;

    std::string arg(size_t i) const { return i < args.size() ? args[i] : std::string(); }
    int int_arg(size_t i) const;
    std::string describe() const;
};

// A callback object that records every event, from any thread. Log lines
// (onLog) are kept apart from the other events.
class Recorder : public zuvro_sdk::ICallBack {
public:
    // The instance whose status is snapshotted with each event (may be null).
    void watch(zuvro_sdk::IZuvroAPI* api) { api_ = api; }

    std::vector<Event> events() const;
    std::vector<Event> events_named(const std::string& name) const;
    size_t count(const std::string& name) const;
    std::vector<std::string> log_lines() const;

    // Waits until pred holds over the events recorded so far.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, Millis timeout) const;
    // Waits for the nth (1-based) event of that name; true when it arrived.
    bool wait_for_event(const std::string& name, Millis timeout, size_t nth = 1) const;
    // Waits until no log line has arrived for quiet; false at the deadline.
    bool wait_for_quiet_log(Millis quiet, Millis timeout) const;

    // ICallBack: every event is recorded.
    void onReconnecting(uint32_t nretry) override;
    void onReconnected(int reserved) override;
    void onLoginSuccess(uint32_t uid, int reserved) override;
    void onLogout(int ecode) override;
    void onLoginFailed(int ecode) override;
    void onChannelJoined(std::string channelID) override;
    void onChannelJoinFailed(std::string channelID, int ecode) override;
    void onChannelLeaved(std::string channelID, int ecode) override;
    void onChannelUserJoined(std::string account, uint32_t uid) override;
    void onChannelUserLeaved(std::string account, uint32_t uid) override;
    void onChannelUserList(int n, char** accounts, uint32_t* uids) override;
    void onChannelQueryUserNumResult(std::string channelID, int ecode, int num) override;
    void onChannelQueryUserIsIn(std::string channelID, std::string account, int isIn) override;
    void onChannelAttrUpdated(std::string channelID, std::string name, std::string value,
                              std::string type) override;
    void onInviteReceived(std::string channelID, std::string account, uint32_t uid, std::string extra) override;
    void onInviteReceivedByPeer(std::string channelID, std::string account, uint32_t uid) override;
    void onInviteAcceptedByPeer(std::string channelID, std::string account, uint32_t uid,
                                std::string extra) override;
    void onInviteRefusedByPeer(std::string channelID, std::string account, uint32_t uid,
                               std::string extra) override;
    void onInviteFailed(std::string channelID, std::string account, uint32_t uid, int ecode,
                        std::string extra) override;
    void onInviteEndByPeer(std::string channelID, std::string account, uint32_t uid, std::string extra) override;
    void onInviteEndByMyself(std::string channelID, std::string account, uint32_t uid) override;
    void onInviteMsg(std::string channelID, std::string account, uint32_t uid, std::string msgType,
                     std::string msgData, std::string extra) override;
    void onMessageSendError(std::string messageID, int ecode) override;
    void onMessageSendProgress(std::string account, std::string messageID, std::string type,
                               std::string info) override;
    void onMessageSendSuccess(std::string messageID) override;
    void onMessageAppReceived(std::string msg) override;
    void onMessageInstantReceive(std::string account, uint32_t uid, std::string msg) override;
    void onMessageChannelReceive(std::string channelID, std::string account, uint32_t uid,
                                 std::string msg) override;
    void onLog(std::string txt) override;
    void onInvokeRet(std::string callID, std::string err, std::string resp) override;
    void onMsg(std::string from, std::string type, std::string msg) override;
    void onUserAttrResult(std::string account, std::string name, std::string value) override;
    void onUserAttrAllResult(std::string account, std::string value) override;
    void onError(std::string name, int ecode, std::string desc) override;
    void onQueryUserStatusResult(std::string account, std::string status) override;
    void onDbg(std::string a, std::string b) override;
    void onBCCall_result(std::string reason, std::string json_ret, std::string callID) override;

private:
    void add(std::string name, std::vector<std::string> args);

    std::atomic<zuvro_sdk::IZuvroAPI*> api_{nullptr};
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> log_;
    Clock::time_point last_log_ = Clock::now();
};

// The credentials of a log-in.
struct Credentials {
    std::string vid = standin::kDefaultAppId;
    std::string account = "alice";
    std::string token = "tok-7Hq2-secret";
    uint32_t uid = 0;
    std::string device = "dev-1";
    int retry_time_s = 30;
    int retry_count = 3;
};

// An account's credentials with its own token ("tok-" + account).
inline Credentials who(const std::string& account, uint32_t uid = 0) {
    Credentials c;
    c.account = account;
    c.uid = uid;
    c.token = "tok-" + account;
    return c;
}

// One instance of the library with its own recording callback.
struct Host {
    zuvro_sdk::IZuvroAPI* api = nullptr;
    Recorder* events = nullptr;
};

// One stand-in and one host (api_, events_), to which add_host() adds more.
// Call start() with the test's own address first.
class HostTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the stand-in on addr (ports: its defaults) and makes the host:
    // a new instance with a recording callback, pointed at the stand-in.
    void start(const std::string& addr);
    void start(const standin::Options& options);

    // Another host on the same stand-in (after start()): a new instance with a
    // recording callback of its own, pointed at the stand-in. The first host is
    // host(0), made by start().
    Host& add_host();
    Host& host(size_t i) { return hosts_.at(i); }

    // login2 with the credentials given.
    void login(const Credentials& c = Credentials());
    // Logs in and waits for onLoginSuccess; returns the stand-in's connection
    // id of the line (0 on failure, with a test failure recorded).
    int login_online(const Credentials& c = Credentials());
    // The same for any host: logs in and waits for its onLoginSuccess; the
    // stand-in's connection id of its line (0 on failure, a test failure).
    int login_online(Host& h, const Credentials& c);
    // Waits until every operation posted to the host so far has run.
    void settle();
    void settle(Host& h);
    // The same with a deadline: false when set_callback has not returned by
    // then (a task queue left paused), and the call is left waiting.
    bool settles_within(Millis deadline);
    // get_status and is_online agree now and agreed at every event so far:
    // status 0 never with is_online true, status 2 never with it false.
    void expect_status_agrees();

    // The nth (1-based) event of that name within the deadline; a test failure
    // (and an event with an empty name) when it does not arrive.
    Event expect_event(const std::string& name, Millis timeout = Millis(5000), size_t nth = 1);
    Event expect_event(Host& h, const std::string& name, Millis timeout = Millis(5000), size_t nth = 1);
    // The stand-in's connection id of the host's logged-in line: the newest
    // open connection that the stand-in logged in (0 when there is none). A
    // connect step may open a second line that it closes at once.
    int line_connection() const;
    // The ids of the connections that received a text beginning with prefix.
    std::vector<int> connections_with(const std::string& prefix) const;
    // The stand-in's record of one connection.
    standin::ConnectionRecord connection(int id) const { return standin_.connection(id); }
    // The texts received on a connection that begin with prefix.
    std::vector<std::string> texts_with(int id, const std::string& prefix) const;
    // Every packet of every connection whose first text begins with prefix.
    std::vector<standin::PacketRecord> packets_with(const std::string& prefix) const;
    // Names of the host's events (onLog excluded), in order.
    std::vector<std::string> event_names() const;
    static std::vector<std::string> event_names(const Host& h);

    standin::Service standin_;
    std::string addr_;
    zuvro_sdk::IZuvroAPI* api_ = nullptr;
    // Callback objects are never destroyed: the library may still hold them
    // while the process winds down.
    Recorder& events_ = make_recorder();
    // On the process-wide instance: the only callback that receives log lines.
    Recorder& logs_ = make_recorder();

private:
    static Recorder& make_recorder();
    Host& make_host();
    std::deque<Host> hosts_;  // hosts_[0] is api_ and events_; stable references
    // Drives every host back to logged out and waits until they have gone quiet, so
    // that the process does not end in the middle of a reconnection (libuv's
    // exit-time clean-up would race a name resolution still starting).
    void bring_to_rest();
};

}  // namespace e2e
