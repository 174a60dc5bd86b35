#pragma once
// A request as the HTTP layer hands it to the library: prepared, with its path split and its
// query read into parameters.
#include <string>

#include "server/base/UrlSplitting.h"
#include "server/http/HttpRequest.h"

namespace vorn::test {

inline vorn::server::HttpRequest libraryRequest(const std::string& method, const std::string& uri,
                                                const vorn::server::HttpRequest::HeaderList& headers = {}) {
    vorn::server::HttpRequest request;
    request.method = method;
    request.uri = uri;
    request.headers = headers;
    request.prepare(nullptr);
    vorn::server::splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    return request;
}

}  // namespace vorn::test
