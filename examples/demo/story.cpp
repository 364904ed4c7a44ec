#include "story.h"

namespace demo {
namespace {

const std::string kRoom = "demo-room";
const std::string kAlice = "alice";
const std::string kBob = "bob";

// The binding takes every text as (pointer, length).
void bob_dbg(Cast& c, const std::string& a, const std::string& b) {
    c.bob->dbg(a.data(), a.size(), b.data(), b.size());
}

void show_states(Cast& c) {
    c.transcript.say("alice: " + state_of(c.alice->get_status(), c.alice->is_online()));
    c.transcript.say("bob:   " + state_of(c.bob->get_status(), c.bob->is_online()));
}

bool log_in(Cast& c) {
    // Discovery asks the stand-in only. Reports go off: their server is a
    // built-in address, not this demo's stand-in.
    c.alice->dbg("lbss", c.address);
    c.alice->dbg("norpt", "1");
    bob_dbg(c, "lbss", c.address);
    bob_dbg(c, "norpt", "1");
    c.alice->login(standin::kDefaultAppId, kAlice, kAliceToken, 0, "alice-laptop");
    // No app id here: the one given to createZuvroSDKInstanceWin applies.
    const std::string token = kBobToken;
    const std::string device = "bob-desktop";
    c.bob->login(nullptr, 0, kBob.data(), kBob.size(), token.data(), token.size(), 0, device.data(), device.size());
    Args alice, bob;
    if (!c.transcript.expect(kAlice, "onLoginSuccess", {}, &alice)) return false;
    if (!c.transcript.expect(kBob, "onLoginSuccess", {}, &bob)) return false;
    c.alice_uid = alice.at(0);
    c.bob_uid = bob.at(0);
    show_states(c);
    return true;
}

bool alice_joins(Cast& c) {
    c.alice->channel_join(kRoom);
    return c.transcript.expect(kAlice, "onChannelJoined", {kRoom}) &&
           c.transcript.expect(kAlice, "onChannelUserList", {"1", kAlice + ":" + c.alice_uid});
}

bool invitation(Cast& c) {
    c.alice->invite2(kRoom, kBob, R"({"note":"the weekly plan"})");
    // The extra arrives with the library's call id and start time added.
    if (!c.transcript.expect(kBob, "onInviteReceived", {kRoom, kAlice, c.alice_uid}) ||
        !c.transcript.expect(kAlice, "onInviteReceivedByPeer", {kRoom, kBob, c.bob_uid})) {
        return false;
    }
    c.transcript.say("-- bob's library acknowledged it by itself; bob accepts:");
    c.bob->invite_accept(kRoom.data(), kRoom.size(), kAlice.data(), kAlice.size(),
                         static_cast<uint32_t>(std::stoul(c.alice_uid)));
    return c.transcript.expect(kAlice, "onInviteAcceptedByPeer", {kRoom, kBob, c.bob_uid, ""});
}

bool bob_joins(Cast& c) {
    c.bob->channel_join(kRoom.data(), kRoom.size());
    return c.transcript.expect(kBob, "onChannelJoined", {kRoom}) &&
           c.transcript.expect(kBob, "onChannelUserList",
                               {"2", kAlice + ":" + c.alice_uid, kBob + ":" + c.bob_uid}) &&
           c.transcript.expect(kAlice, "onChannelUserJoined", {kBob, c.bob_uid});
}

bool channel_messages(Cast& c) {
    c.alice->send_channel_msg(kRoom, "hello bob", "alice-1");
    if (!c.transcript.expect(kAlice, "onMessageSendSuccess", {"alice-1"}) ||
        !c.transcript.expect(kBob, "onMessageChannelReceive", {kRoom, kAlice, c.alice_uid, "hello bob"})) {
        return false;
    }
    const std::string text = "hi alice";
    const std::string id = "bob-1";
    c.bob->send_channel_msg(kRoom.data(), kRoom.size(), text.data(), text.size(), id.data(), id.size());
    return c.transcript.expect(kBob, "onMessageSendSuccess", {id}) &&
           c.transcript.expect(kAlice, "onMessageChannelReceive", {kRoom, kBob, c.bob_uid, text});
}

bool channel_attribute(Cast& c) {
    c.transcript.say("-- alice sets \"topic\"; bob reads it as it changes (alice's own echo raises nothing):");
    c.alice->channel_set_attr(kRoom, "topic", "the weekly plan");
    if (!c.transcript.expect(kBob, "onChannelAttrUpdated", {kRoom, "topic", "the weekly plan", "update"})) return false;
    c.transcript.say("-- bob changes it; alice reads the new value:");
    const std::string name = "topic";
    const std::string value = "moved to friday";
    c.bob->channel_set_attr(kRoom.data(), kRoom.size(), name.data(), name.size(), value.data(), value.size());
    return c.transcript.expect(kAlice, "onChannelAttrUpdated", {kRoom, name, value, "update"});
}

bool instant_messages(Cast& c) {
    c.alice->send_instant_msg(kBob, 0, "are you free on friday?", "alice-2");
    if (!c.transcript.expect(kAlice, "onMessageSendSuccess", {"alice-2"}) ||
        !c.transcript.expect(kBob, "onMessageInstantReceive", {kAlice, "0", "are you free on friday?"})) {
        return false;
    }
    const std::string text = "yes after noon";
    const std::string id = "bob-2";
    c.bob->send_instant_msg(kAlice.data(), kAlice.size(), 0, text.data(), text.size(), id.data(), id.size());
    return c.transcript.expect(kBob, "onMessageSendSuccess", {id}) &&
           c.transcript.expect(kAlice, "onMessageInstantReceive", {kBob, "0", text});
}

bool user_attributes(Cast& c) {
    c.transcript.say("-- alice sets \"mood\" and reads it back; then bob reads it:");
    c.alice->set_attr("mood", "sunny");
    c.alice->get_attr("mood");  // answered after the set, on the same line
    if (!c.transcript.expect(kAlice, "onUserAttrResult", {kAlice, "mood", "sunny"})) return false;
    const std::string mood = "mood";
    c.bob->get_user_attr(kAlice.data(), kAlice.size(), mood.data(), mood.size());
    if (!c.transcript.expect(kBob, "onUserAttrResult", {kAlice, mood, "sunny"})) return false;

    c.transcript.say("-- bob sets \"color\" and reads all of his; then alice reads all of bob's:");
    const std::string color = "color";
    const std::string green = "green";
    c.bob->set_attr(color.data(), color.size(), green.data(), green.size());
    c.bob->get_attr_all();
    if (!c.transcript.expect(kBob, "onUserAttrAllResult", {kBob, R"({"color":"green"})"})) return false;
    c.alice->get_user_attr_all(kBob);
    return c.transcript.expect(kAlice, "onUserAttrAllResult", {kBob, R"({"color":"green"})"});
}

bool status_queries(Cast& c) {
    c.alice->query_user_status(kBob);
    c.alice->query_user_status("carol");  // nobody by that name is online
    c.bob->query_user_status(kAlice.data(), kAlice.size());
    return c.transcript.expect(kAlice, "onQueryUserStatusResult", {kBob, "1"}) &&
           c.transcript.expect(kAlice, "onQueryUserStatusResult", {"carol", "0"}) &&
           c.transcript.expect(kBob, "onQueryUserStatusResult", {kAlice, "1"});
}

bool invoke_call(Cast& c) {
    const std::string method = "io.zuvro.signal.echo";
    const std::string args = R"({"say":"hello"})";
    const std::string id = "call-1";
    c.bob->invoke(method.data(), method.size(), args.data(), args.size(), id.data(), id.size());
    return c.transcript.expect(kBob, "onInvokeRet", {id, "", R"({"echo":{"say":"hello"},"result":"ok"})"});
}

bool line_drop(Cast& c) {
    int line = 0;
    for (const standin::ConnectionRecord& r : c.service.connections()) {
        if (r.open && r.logged_in && r.account == kAlice) line = r.id;
    }
    if (line == 0 || !c.service.drop(line)) return c.transcript.fail("the stand-in holds no line of alice's");
    // The closed line leaves the channel, as at the service: bob hears it.
    if (!c.transcript.expect(kBob, "onChannelUserLeaved", {kAlice, c.alice_uid})) return false;
    if (!c.transcript.expect(kAlice, "onReconnecting", {"1"}) || !c.transcript.expect(kAlice, "onReconnected")) {
        return false;
    }
    // The new line subscribes to the channel again (only alice has reconnected).
    if (!c.service.wait_for_text("channel_sub ", kDeadline)) {
        return c.transcript.fail("alice's new line did not resubscribe to " + kRoom + " within " +
                                 n(kDeadline.count()) + " ms");
    }
    c.transcript.say("alice's new line subscribed to " + kRoom + " again");
    if (!c.transcript.expect(kBob, "onChannelUserJoined", {kAlice, c.alice_uid})) return false;
    show_states(c);
    return true;
}

bool bob_leaves(Cast& c) {
    c.bob->channel_leave(kRoom.data(), kRoom.size());
    return c.transcript.expect(kBob, "onChannelLeaved", {kRoom, "602"}) &&
           c.transcript.expect(kAlice, "onChannelUserLeaved", {kBob, c.bob_uid});
}

bool log_out(Cast& c) {
    c.alice->logout();
    c.bob->logout();
    if (!c.transcript.expect(kAlice, "onLogout", {"101"}) || !c.transcript.expect(kBob, "onLogout", {"101"})) {
        return false;
    }
    show_states(c);
    return true;
}

}  // namespace

const std::vector<Step>& story() {
    static const std::vector<Step> steps = {
        {"log-in: alice through zuvro_sdk.h, bob through the binding (zuvro_sdk_win.h, (pointer, length) texts)",
         log_in},
        {"alice joins demo-room", alice_joins},
        {"alice invites bob into demo-room; bob accepts", invitation},
        {"bob joins demo-room; each sees the other", bob_joins},
        {"channel messages", channel_messages},
        {"a channel attribute", channel_attribute},
        {"instant messages", instant_messages},
        {"user attributes", user_attributes},
        {"status queries", status_queries},
        {"an invoke call (the stand-in answers \"echo\")", invoke_call},
        {"the stand-in drops alice's line: bob sees her leave demo-room; she reconnects with its line id and "
         "subscribes again, and bob sees her back",
         line_drop},
        {"bob leaves demo-room; alice sees it", bob_leaves},
        {"log-out (the call user_logout, answered by the stand-in)", log_out},
    };
    return steps;
}

std::string state_of(int status, bool online) {
    static const char* const names[] = {"logged out", "logging in", "online", "reconnecting"};
    const std::string name = status >= 0 && status <= 3 ? names[status] : "?";
    return "status " + n(status) + " (" + name + "), online " + (online ? "yes" : "no");
}

}  // namespace demo
