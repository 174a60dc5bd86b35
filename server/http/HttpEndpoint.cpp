#include "server/http/HttpEndpoint.h"

#include "server/http/HttpRequest.h"
#include "server/http/VornRequestHandler.h"

namespace vorn::server {

HttpReplyPtr HttpEndpoint::handle(HttpRequest& request, const Captures& captures) {
    if (accessMode == 0 && !request.hasFullAccess()) return HttpReply::create(403);
    if (accessMode == 1 && !isEnabled()) return HttpReply::create(403);
    if (HttpReplyPtr early = validate(request, captures)) return early;
    return handleRequest(request, captures);
}

std::vector<std::shared_ptr<HttpEndpoint>>& endpointTable() {
    static std::vector<std::shared_ptr<HttpEndpoint>> table;
    return table;
}

void addEndpointPrototype(std::shared_ptr<HttpEndpoint> prototype) { endpointTable().push_back(std::move(prototype)); }

HttpReplyPtr dispatchEndpoints(const std::vector<std::shared_ptr<HttpEndpoint>>& table, HttpRequest& request) {
    for (const auto& prototype : table) {
        bool methodMatches = request.method == prototype->method || (request.method == "HEAD" && prototype->method == "GET");
        if (!methodMatches) continue;
        HttpEndpoint::Captures captures;
        if (!matchRouteTemplate(request, captures, prototype->routeTemplate, {"/"})) continue;
        std::shared_ptr<HttpEndpoint> endpoint = prototype->create();
        return endpoint->handle(request, captures);
    }
    return nullptr;
}

}  // namespace vorn::server
