#pragma once
// Judges every request before routing and may replace every reply on its way out.
// Verdicts: 0 none, 1 refuse, 2 allow; the dispatcher ORs them and lets only exactly 2 through.
#include "server/http/HttpReply.h"

class HttpRequest;

class SecurityFilter {
public:
    enum Verdict : int { kNoVerdict = 0, kRefuse = 1, kAllow = 2 };

    virtual ~SecurityFilter() = default;
    virtual int check(HttpRequest& request, bool isLocal) = 0;
    virtual void filterReply(HttpRequest& request, HttpReplyPtr& reply) {}

    // Works out whether the request is local and asks the filter's own check.
    int check(HttpRequest& request);

    // Loopback peers are local, unless the request carries a foreign web Origin: a page in a
    // browser on this device must not borrow the device's own trust.
    static bool isLocalRequest(const HttpRequest& request);
};
