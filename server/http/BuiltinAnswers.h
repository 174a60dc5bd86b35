#pragma once
// The answers the dispatcher gives itself: the root container, identity, resource and policy
// files, the icon, the connection list, the web client's files, and the play-state,
// view-change and rating reports forwarded to the handler that owns an item.
#include <memory>
#include <string>

#include "server/http/HttpServer.h"

namespace vorn::server {

class ServerBuiltinAnswers : public BuiltinAnswers {
public:
    HttpReplyPtr root(HttpRequest& request, RequestHandlerRegistry& registry) override;
    HttpReplyPtr builtinPath(HttpRequest& request, const std::string& decodedTarget, RequestHandlerRegistry& registry) override;
    HttpReplyPtr subPrefixListing(HttpRequest& request, RequestHandlerRegistry& registry) override;
    bool answersFromMemory(const HttpRequest& request) const override;

    HttpReplyPtr identity(HttpRequest& request);
    HttpReplyPtr resourceFile(const std::string& decodedTarget);
    HttpReplyPtr policyFile(const std::string& name);
    HttpReplyPtr icon();
    HttpReplyPtr connectionList();
    HttpReplyPtr webClient(HttpRequest& request);
    HttpReplyPtr playStateReport(HttpRequest& request, const std::string& decodedTarget, RequestHandlerRegistry& registry);
    HttpReplyPtr viewChange(HttpRequest& request, RequestHandlerRegistry& registry);
    HttpReplyPtr rating(HttpRequest& request, RequestHandlerRegistry& registry);
};

// The web client's files: the plug-ins folder's "WebClient.bundle/Contents/Resources".
std::string webClientBaseDirectory();

}  // namespace vorn::server
