// The demo host program. It starts the stand-in signaling service on a loopback
// address of its own (--addr, or one on a network this run leases), shows the caller-thread answers and a few debug settings,
// then tells a story with two hosts: alice on the library's own interface and
// bob through the binding log in, meet in a channel, exchange channel and
// instant messages, share attributes, query each other, make a generic call,
// survive a dropped line and log out. Every event is printed as it arrives,
// with its host's name; the end shows what the stand-in received. It exits 0
// when every expected event arrived in time, 1 otherwise.
//
// The hosts see only the public headers and link libzuvrosdk.so; the stand-in
// comes from its own library.
#include <zuvro_sdk/zuvro_sdk.h>
#include <zuvro_sdk/zuvro_sdk_win.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core_printer.h"
#include "standin/loopback_lease.h"
#include "standin/service.h"
#include "story.h"
#include "transcript.h"
#include "win_printer.h"

namespace {

using demo::n;

// Waits until every operation queued on the instance so far has run.
void settle(zuvro_sdk::IZuvroAPI* api, zuvro_sdk::ICallBack* cb) { api->set_callback(cb); }

// The debug settings: answers on the caller's thread and a few settings, on a
// spare instance so that the story's hosts keep their own.
bool show_settings(demo::Transcript& out, demo::CorePrinter& printer) {
    out.heading("settings (a spare instance; its log lines reach the process-wide instance's callback)");
    zuvro_sdk::IZuvroAPI* spare = createZuvroSDKInstance();
    if (spare == nullptr) return false;
    int cookie = 42;
    setInstanceCookie(spare, &cookie);
    out.say("cookie " + n(*static_cast<int*>(getInstanceCookie(spare))) + ", " +
            demo::state_of(spare->get_status(), spare->is_online()));
    spare->set_callback(&printer);

    out.say("-- an unknown setting is only logged:");
    spare->dbg("demo_key", "demo_value");
    settle(spare, &printer);
    out.say("-- \"mode\"=\"sdkserver\" switches server mode on, without a log line:");
    spare->dbg("mode", "sdkserver");
    settle(spare, &printer);
    out.say("-- \"_dbg_ap\" names a debug server, without a log line:");
    spare->dbg("_dbg_ap", "127.0.0.1:5000");
    settle(spare, &printer);
    out.say("-- \"tcpflag\"=\"0\" makes later lines send uncompressed bodies, and is logged:");
    spare->dbg("tcpflag", "0");
    settle(spare, &printer);
    out.say("-- its unimplemented() line reaches the process-wide instance's callback:");
    spare->unimplemented();
    spare->set_callback(nullptr);
    return true;
}

// Every occurrence of secret in text, hidden.
std::string hide(std::string text, const std::string& secret) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

// The stand-in's view of what the hosts sent, with the tokens hidden.
void show_received(demo::Transcript& out, const standin::Service& service) {
    for (const standin::ConnectionRecord& c : service.connections()) {
        if (c.texts.empty()) continue;  // a second line that the host closed at once
        out.say("  connection " + n(c.id) + (c.account.empty() ? "" : " (" + c.account + ")") + " from " + c.peer +
                ":" + n(c.peer_port) + (c.open ? "" : ", closed"));
        for (const std::string& t : c.texts) out.say("    <- " + hide(hide(t, demo::kAliceToken), demo::kBobToken));
    }
}

// After a failure: the hosts still in a session are asked to log out, so that
// the process does not end in the middle of a reconnection, then nothing more
// is heard.
void wind_down(demo::Cast& cast) {
    const bool alice_in = cast.alice->get_status() != 0;
    const bool bob_in = cast.bob->get_status() != 0;
    if (alice_in) cast.alice->logout();
    if (bob_in) cast.bob->logout();
    if (alice_in) cast.transcript.expect("alice", "onLogout");
    if (bob_in) cast.transcript.expect("bob", "onLogout");
    cast.alice->set_callback(nullptr);
    cast.bob->set_callback(nullptr);
    cast.service.stop();
}

// The stand-in's address: --addr, or 127.N.0.1 on a loopback network this
// process leases, so that demos run side by side never meet.
bool pick_address(int argc, char** argv, std::string& address) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--addr" && i + 1 < argc) {
            address = argv[++i];
        } else {
            std::fprintf(arg == "--help" || arg == "-h" ? stdout : stderr,
                         "usage: zuvro-demo [--addr A]\n"
                         "  --addr A  the loopback address of the demo's stand-in (default: 127.N.0.1\n"
                         "            on a network 127.N.0.0/16 that this run leases for itself)\n");
            return false;
        }
    }
    if (address.empty()) {
        const int net = standin::lease_free_loopback_net();
        if (net == 0) {
            std::fprintf(stderr, "zuvro-demo: no free loopback network 127.1-254.0.0/16; give --addr\n");
            return false;
        }
        address = standin::loopback_address(net, 0, 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    if (!pick_address(argc, argv, address)) {
        const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        return help ? 0 : 2;
    }
    demo::Transcript out;
    demo::CorePrinter alice_printer(out, "alice");
    demo::CorePrinter spare_printer(out, "spare");
    demo::WinPrinter bob_printer(out, "bob");

    // The process-wide instance is alice's, whose callback receives log lines.
    zuvro_sdk::IZuvroAPI* alice = getZuvroSDKInstance();
    if (alice == nullptr) {
        out.say("FAILED: no process-wide instance");
        return 1;
    }
    alice->set_callback(&alice_printer);
    out.say("version " + n(alice->get_sdk_version()) + ", " + demo::state_of(alice->get_status(), alice->is_online()));

    if (!show_settings(out, spare_printer)) {
        out.say("FAILED: no spare instance");
        alice->set_callback(nullptr);
        return 1;
    }

    out.heading("the stand-in service");
    standin::Service service;
    standin::Options options;
    options.addr = address;
    if (!service.start(options)) {
        out.say("FAILED: the stand-in did not start: " + service.last_error());
        alice->set_callback(nullptr);
        return 1;
    }
    std::string lines;
    for (const standin::Endpoint& e : service.line_servers()) lines += " " + e.host + ":" + n(e.port);
    out.say("discovery on udp " + address + ":8180-8187, line servers on tcp" + lines +
            ", app id " + standin::kDefaultAppId);

    // bob's instance comes from the binding, with the app id it logs in with.
    const char* vid = standin::kDefaultAppId;
    zuvro_sdk_win::IZuvroAPI* bob = createZuvroSDKInstanceWin(vid, std::strlen(vid));
    if (bob == nullptr) {
        out.say("FAILED: the binding made no instance");
        alice->set_callback(nullptr);
        return 1;
    }
    bob->set_callback(&bob_printer);

    // The log of a whole session is long; from here on only events are printed.
    alice_printer.print_log = false;

    demo::Cast cast{out, service, address, alice, bob, "", ""};
    for (const demo::Step& step : demo::story()) {
        out.heading(step.title);
        if (!step.run(cast)) {
            const std::string why = out.failure();
            out.heading("winding down after the failure");
            wind_down(cast);
            out.say("");
            out.say("FAILED: " + why);
            return 1;
        }
    }

    out.heading("what the stand-in received");
    show_received(out, service);

    // Events and log lines go nowhere from here on.
    alice->set_callback(nullptr);
    bob->set_callback(nullptr);
    service.stop();
    out.say("");
    out.say("done");
    return 0;
}
