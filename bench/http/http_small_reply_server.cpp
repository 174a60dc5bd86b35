// Serves one small in-memory reply through the embedded server's listener, dispatcher and
// handler registry, for load tests against a reference server. Prints the bound port, then
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"

using namespace vorn::server;

namespace {

class AllowAll : public SecurityFilter {
public:
    using SecurityFilter::check;
    int check(HttpRequest&, bool) override { return kAllow; }
};

// About the size of the server's identity answer.
class SmallReply : public VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.bench"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/small"); }
    HttpReplyPtr handle(HttpRequest&) override {
        static const std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"0\" "
            "machineIdentifier=\"0123456789abcdef0123456789abcdef01234567\" version=\"0.9.12.9.1\">\n"
            "</MediaContainer>\n";
        return HttpReply::create(200, body, "text/xml;charset=utf-8");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string port = argc > 1 ? argv[1] : "0";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    AllowAll filter;
    HttpServer server("127.0.0.1", port, 2, false);
    if (!server.start()) return 1;
    server.addHandler(std::make_shared<SmallReply>());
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
