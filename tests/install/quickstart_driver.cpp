// Runs the quick-start host built against the installed package (argv[1])
// against a stand-in of its own on this test process's loopback network, and
// exits as the host did: 0 only when it logged in, passed its message and
// logged out. A host still running after the deadline is killed (exit 1).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/test_net.h"
#include "common/wait.h"
#include "standin/service.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quickstart_driver QUICKSTART_BINARY\n");
        return 2;
    }
    const std::string address = testing_support::test_ip(216, 1);
    standin::Service service;
    if (!service.start(address)) {
        std::fprintf(stderr, "quickstart_driver: stand-in on %s: %s\n", address.c_str(),
                     service.last_error().c_str());
        return 1;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execl(argv[1], argv[1], address.c_str(), static_cast<char*>(nullptr));
        std::perror("quickstart_driver: exec");
        _exit(127);
    }
    int status = 0;
    const bool ended = testing_support::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; },
                                                   std::chrono::milliseconds(30000));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::fprintf(stderr, "quickstart_driver: the quick-start did not end within 30 s\n");
        return 1;
    }
    service.stop();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quickstart_driver: the quick-start failed (status %d)\n", status);
        return 1;
    }
    return 0;
}
