// A host whose static object is made before its first export call, so that
// its destructor runs after the library's exit handler has parked the network
// thread, and makes the usual clean-up calls there: set_callback(nullptr) on a
// core and a binding instance, the four getting and creating exports, and the
// join of a worker whose last act is set_callback (left waiting behind a
// log-in in progress when the process began to exit) and of one started from
// the destructor.
//   exit_with_static_cleanup ADDR return|exit
// ADDR: an address whose discovery ports this host binds and never answers,
// so that the log-in stays in progress. Exit 0 when every call returned what
// it should; 2 bad start; 20.. a call returned something else. A call that
// waits for the parked thread hangs the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "thread_state.h"
#include "zuvro_sdk/zuvro_sdk.h"
#include "zuvro_sdk/zuvro_sdk_win.h"

namespace {

zuvro_sdk::ICallBack g_quiet;
zuvro_sdk::ICallBack g_worker_quiet;
zuvro_sdk_win::ICallBack g_win_quiet;

struct Cleanup {
    zuvro_sdk::IZuvroAPI* api = nullptr;
    zuvro_sdk_win::IZuvroAPI* win = nullptr;
    std::thread worker;

    ~Cleanup() {
        if (api == nullptr) return;  // main ended early: its exit code stands
        api->set_callback(nullptr);
        win->set_callback(nullptr);
        if (createZuvroSDKInstance() != nullptr) std::_Exit(20);
        if (getZuvroSDKInstance() != nullptr) std::_Exit(21);
        if (createZuvroSDKInstanceWin("app", 3) != nullptr) std::_Exit(22);
        if (getZuvroSDKInstanceWin("app", 3) != nullptr) std::_Exit(23);
        worker.join();
        if (win->get_callback() != nullptr) std::_Exit(24);
        std::thread last([this] {
            api->set_callback(&g_quiet);
            win->set_callback(&g_win_quiet);
        });
        last.join();
        if (api->get_callback() != &g_quiet || win->get_callback() != &g_win_quiet) std::_Exit(25);
    }
};

// Made before main, before the first export call: destroyed after the
// library's exit handler has run.
Cleanup g_cleanup;

// A UDP socket on addr:port that never answers; left open.
bool bind_silent(const std::string& addr, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return fd >= 0 && ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string addr = argv[1];
    const std::string how = argv[2];
    if (how != "return" && how != "exit") return 2;
    if (!bind_silent(addr, 8180) || !bind_silent(addr, 8181)) return 2;

    zuvro_sdk::IZuvroAPI* api = createZuvroSDKInstance();
    zuvro_sdk_win::IZuvroAPI* win = createZuvroSDKInstanceWin("app", 3);
    if (api == nullptr || win == nullptr) return 2;
    api->dbg("nolog", "true");
    api->set_callback(&g_quiet);
    api->dbg("lbss", addr);
    api->login2("app", "exit-cleanup", "token", 0, "dev", 30, 3);

    // Queued behind the log-in, which pauses the instance's queue: the worker
    // waits inside set_callback when the process begins to exit.
    std::atomic<long> worker_tid{0};
    g_cleanup.worker = std::thread([api, &worker_tid] {
        worker_tid = host_support::this_thread_tid();
        api->set_callback(&g_worker_quiet);
    });
    while (worker_tid.load() == 0) std::this_thread::yield();
    host_support::wait_until_asleep(worker_tid.load());
    g_cleanup.api = api;
    g_cleanup.win = win;
    if (how == "exit") std::exit(0);
    return 0;
}
