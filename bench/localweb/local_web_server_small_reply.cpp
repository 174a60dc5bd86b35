// Serves the HTTP load benchmarks' small reply through the kit's local web server, with its
// default headers and no other handler, for the load script's comparison with a reference
// server. Prints the bound port, then serves until SIGINT or SIGTERM.
//   bench_local_web_server_small_reply [PORT]   (default 0: any free port)
#include "bench/http/SmallReplyBody.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/runtime/Runtime.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    platform::runtime::Runtime::load();

    VNKLocalPorts ports;
    ports.bindAddress = "127.0.0.1";
    auto server =
        VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("bench", "Vorn", "1.0"), nullptr, ports);
    server->addHandlerForMethodPath("GET", "/small", platform::net::WebServerRequestKind::Plain,
                                    platform::net::WebServerProcessBlock([](const platform::net::WebServerRequestPtr&) {
                                        return std::make_shared<platform::net::WebServerDataResponse>(vorn::bench::smallReplyBody(),
                                                                                                      "text/xml;charset=utf-8");
                                    }));
    platform::net::WebServerOptions options;
    options.port = uint16_t(argc > 1 ? std::atoi(argv[1]) : 0);
    options.bindAddress = "127.0.0.1";
    platform::ErrorPtr error;
    if (!server->startWithOptions(options, &error)) {
        std::fprintf(stderr, "%s\n", error ? error->localizedDescription().c_str() : "could not start");
        return 1;
    }
    std::printf("%u\n", server->port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
    return 0;
}
