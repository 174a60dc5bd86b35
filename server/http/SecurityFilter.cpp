#include "SecurityFilter.h"

#include "server/http/HttpRequest.h"

bool SecurityFilter::isLocalRequest(const HttpRequest& request) {
    if (request.hasForeignOrigin()) return false;
    return request.isFromLoopback();
}

int SecurityFilter::check(HttpRequest& request) { return check(request, isLocalRequest(request)); }
