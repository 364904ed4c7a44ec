// zuvro-standin: the stand-in signaling service as a program, for the demo and
// for people. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/service.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: zuvro-standin [options]\n"
                 "\n"
                 "Runs the stand-in signaling service on one loopback address: discovery\n"
                 "servers on UDP ports 8180 to 8187, line servers on TCP ports and the\n"
                 "report server on UDP port 8000.\n"
                 "\n"
                 "  --addr A          address to listen on (default 127.0.0.1)\n"
                 "  --line-ports P,Q  line server ports (default 8100,8101; 0: a free port)\n"
                 "  --app-id ID       an app id to accept at log-in (repeatable;\n"
                 "                    default %s)\n"
                 "  --quiet           do not print the log\n"
                 "  --help            this text\n",
                 standin::kDefaultAppId);
}

bool parse_ports(const std::string& text, std::vector<int>& ports) {
    ports.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                               : comma - start);
        char* end = nullptr;
        const long port = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || port < 0 || port > 65535) return false;
        ports.push_back(static_cast<int>(port));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !ports.empty();
}

}  // namespace

int main(int argc, char** argv) {
    standin::Options options;
    options.verbose = true;
    std::vector<std::string> app_ids;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--addr" && has_value) {
            options.addr = argv[++i];
        } else if (arg == "--line-ports" && has_value) {
            if (!parse_ports(argv[++i], options.line_ports)) {
                std::fprintf(stderr, "zuvro-standin: bad port list %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--app-id" && has_value) {
            app_ids.push_back(argv[++i]);
        } else if (arg == "--quiet") {
            options.verbose = false;
        } else {
            std::fprintf(stderr, "zuvro-standin: unknown or incomplete option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (!app_ids.empty()) options.app_ids = app_ids;

    // The signals are taken by sigwait below; block them before the service's
    // thread starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    standin::Service service;
    if (!service.start(options)) {
        std::fprintf(stderr, "zuvro-standin: %s\n", service.last_error().c_str());
        return 1;
    }
    std::printf("zuvro-standin listening on %s\n", options.addr.c_str());
    std::printf("  discovery udp %s:%d-%d\n", options.addr.c_str(), options.discovery_ports.front(),
                options.discovery_ports.back());
    for (const standin::Endpoint& e : service.line_servers()) {
        std::printf("  line tcp %s:%d\n", e.host.c_str(), e.port);
    }
    if (options.report_port != 0) std::printf("  report udp %s:%d\n", options.addr.c_str(), options.report_port);
    std::printf("  app ids:");
    for (const std::string& id : options.app_ids) std::printf(" %s", id.c_str());
    std::printf("\n");
    std::fflush(stdout);

    int signal_number = 0;
    sigwait(&signals, &signal_number);
    std::printf("zuvro-standin: %s, stopping\n", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    service.stop();
    return 0;
}
