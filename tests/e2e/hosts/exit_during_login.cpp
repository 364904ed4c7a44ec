// A host that returns from main while its instances are logging in: it must
// exit with 0, whatever the network thread is doing at that moment.
//   exit_during_login ADDR INSTANCES MICROSECONDS
// With MICROSECONDS -1 the host calls exit(0) from inside onLoginSuccess, on the
// network thread, instead (exit code 4 when that never comes).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "zuvro_sdk/zuvro_sdk.h"

namespace {

class ExitOnLogin final : public zuvro_sdk::ICallBack {
public:
    void onLoginSuccess(uint32_t, int) override { std::exit(0); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string addr = argv[1];
    const int instances = std::atoi(argv[2]);
    const int linger_us = std::atoi(argv[3]);
    getZuvroSDKInstance()->dbg("nolog", "true");
    static ExitOnLogin exit_on_login;
    for (int i = 0; i < instances; ++i) {
        zuvro_sdk::IZuvroAPI* api = createZuvroSDKInstance();
        if (api == nullptr) return 3;
        if (linger_us < 0) api->set_callback(&exit_on_login);
        api->dbg("lbss", addr);
        api->login2("zuvro-test-app", "exit-" + std::to_string(i), "token", 0, "dev", 1, 3);
    }
    if (linger_us < 0) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return 4;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(linger_us));
    return 0;
}
