#pragma once
// Route objects: one method and one route template each, tried before the prefix handlers.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"

namespace vorn::server {

class HttpRequest;

class HttpEndpoint {
public:
    using Captures = std::map<std::string, std::string>;

    // accessMode 0: full access required; 1: refused unless isEnabled(); other: no check.
    HttpEndpoint(std::string method, std::string routeTemplate, int accessMode)
        : method(std::move(method)), routeTemplate(std::move(routeTemplate)), accessMode(accessMode) {}
    virtual ~HttpEndpoint() = default;

    virtual std::shared_ptr<HttpEndpoint> create() const = 0;
    virtual HttpReplyPtr handleRequest(HttpRequest& request, const Captures& captures) = 0;
    virtual HttpReplyPtr validate(HttpRequest& request, const Captures& captures) { return nullptr; }
    virtual bool isEnabled() { return false; }

    HttpReplyPtr handle(HttpRequest& request, const Captures& captures);

    const std::string method;
    const std::string routeTemplate;
    const int accessMode;
};

// The process-wide prototype list. Endpoint classes register their prototype before the server
// accepts requests (the library handler registers the library's when it is made); it is read
// without a lock afterwards.
std::vector<std::shared_ptr<HttpEndpoint>>& endpointTable();
void addEndpointPrototype(std::shared_ptr<HttpEndpoint> prototype);

// The reply of the first prototype whose method and template match, or null.
HttpReplyPtr dispatchEndpoints(const std::vector<std::shared_ptr<HttpEndpoint>>& table, HttpRequest& request);

}  // namespace vorn::server
