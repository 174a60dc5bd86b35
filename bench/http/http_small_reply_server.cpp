// Serves one small in-memory reply through the embedded server's listener, dispatcher and
// handler registry, for load tests against a reference server. Prints the bound port, then
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/http/SmallReply.h"
#include "server/http/HttpServer.h"

using namespace vorn::server;

int main(int argc, char** argv) {
    std::string port = argc > 1 ? argv[1] : "0";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vorn::bench::AllowAll filter;
    HttpServer server("127.0.0.1", port, 2, false);
    if (!server.start()) return 1;
    server.addHandler(std::make_shared<vorn::bench::SmallReply>());
    server.addFilter(&filter);
    std::printf("%u\n", server.boundPort());
    std::fflush(stdout);

    std::thread watcher([&] {
        int received = 0;
        sigwait(&signals, &received);
        HttpServer::requestStop();
    });
    server.run();
    watcher.join();
    return 0;
}
