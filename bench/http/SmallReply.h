#pragma once
// The one small in-memory reply the listener benchmarks serve, and a filter that lets every
// request through, so that what is measured is the listener, dispatcher and handler registry.
#include <memory>
#include <string>
#include <vector>

#include "bench/http/SmallReplyBody.h"
#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"

namespace vorn::bench {

class AllowAll : public server::SecurityFilter {
public:
    using SecurityFilter::check;
    int check(server::HttpRequest&, bool) override { return kAllow; }
};

// About the size of the server's identity answer.
class SmallReply : public server::VornRequestHandler {
public:
    std::string getIdentifier() const override { return "com.vornapp.bench"; }
    void getPrefixes(std::vector<std::string>& prefixes) const override { prefixes.push_back("/small"); }
    server::HttpReplyPtr handle(server::HttpRequest&) override {
        return server::HttpReply::create(200, smallReplyBody(), "text/xml;charset=utf-8");
    }
};

}  // namespace vorn::bench
