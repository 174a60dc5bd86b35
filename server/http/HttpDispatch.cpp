// The dispatcher: every parsed request passes here on its way to a reply.
#include <soci/error.h>

#include <mutex>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/base/UrlSplitting.h"
#include "server/http/BuiltinAnswers.h"
#include "server/http/HttpDispatch.h"
#include "server/http/HttpEndpoint.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpServer.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/SecurityFilter.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace {

// The server's own answers unless it was built with others.
std::shared_ptr<BuiltinAnswers> builtinAnswers(const RequestHandlerRegistry& registry) {
    static const std::shared_ptr<BuiltinAnswers> kServerAnswers = std::make_shared<ServerBuiltinAnswers>();
    return registry.builtinAnswers() ? registry.builtinAnswers() : kServerAnswers;
}

bool headerListHas(const HttpRequest& request, const char* name) {
    for (const auto& header : request.headers)
        if (equalsIgnoreCase(header.first, name)) return true;
    return false;
}

const char* kAccountHeader = "X-Vorn-Account-ID";

}  // namespace

void liftHeaderParameters(HttpRequest& request) {
    bool lifted = false;
    for (auto it = request.parameters.begin(); it != request.parameters.end();) {
        if (it->first.compare(0, 7, "X-Vorn-") != 0) {
            ++it;
            continue;
        }
        lifted = true;
        // The account is taken from a real header only: a query (or cookie) copy would let any
        // link or web page act as an account of this device.
        if (!equalsIgnoreCase(it->first, kAccountHeader)) {
            request.headerMap[it->first] = it->second;
            request.headers.emplace_back(it->first, it->second);
        }
        it = request.parameters.erase(it);
    }
    request.originalQuery = request.query;
    if (!lifted) return;
    size_t cut = request.uri.find("?X-Vorn-");
    if (cut == std::string::npos) cut = request.uri.find("&X-Vorn-");
    if (cut != std::string::npos) request.uri.erase(cut);
    if (request.query.compare(0, 7, "X-Vorn-") == 0) {
        request.query.clear();
    } else {
        size_t queryCut = request.query.find("&X-Vorn-");
        if (queryCut != std::string::npos) request.query.erase(queryCut);
    }
}

void applyLoopbackAccountId(HttpRequest& request) {
    if (!request.isFromLoopback() || request.hasForeignOrigin() || request.hasNamedHost()) return;
    if (!request.hasHeader(kAccountHeader)) return;
    int account = 0;
    if (tryParseInt32(request.getHeader(kAccountHeader), account)) request.accountId = account;
}

namespace {

// Cleans, splits and lifts the target and answers preflights; false once reply holds the answer.
bool prepareTarget(HttpRequest& request, HttpReplyPtr& reply, std::string& decoded, bool logParameters) {
    std::string& url = request.uri;
    if (!url.empty() && url.back() == '&')
        url.pop_back();
    else if (!url.empty() && url.back() == '?')
        url.pop_back();

    std::string agent = request.getParameter("User-Agent");
    if (agent.find("PlayStation") != std::string::npos || agent.find("PS3Application") != std::string::npos) {
        size_t i = url.find('?');
        size_t j = i == std::string::npos ? std::string::npos : url.find('?', i + 1);
        if (j != std::string::npos && url.size() - j == j - i) url.erase(j);
    }

    if (!urlDecode(url, decoded, false)) {
        reply = HttpReply::create(400);
        return false;
    }
    bool rtsp = decoded.compare(0, 7, "rtsp://") == 0;
    if (decoded.empty() ||
        (!rtsp && (decoded[0] != '/' || decoded.find("../") != std::string::npos || decoded.find("..\\") != std::string::npos))) {
        reply = HttpReply::create(400);
        return false;
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    std::string badPiece;
    bool split = splitUrl(url, request.pathComponents, request.parameters, request.query, &pairs, &badPiece);
    // Log requests carry their own text, which would only repeat here.
    if (logParameters && url.compare(0, 5, "/log?") != 0)
        for (const auto& [name, value] : pairs)
            logMessage(LOG_LEVEL_VERBOSE, " * %s => %s\n", loggableRequestText(name).c_str(),
                       isSecretRequestName(name) ? "<secret>" : loggableRequestText(value).c_str());
    if (!split) {
        // An empty query fails without a bad piece to name.
        if (!request.query.empty()) logMessage(LOG_LEVEL_ERROR, "Had trouble breaking %s", loggableRequestText(badPiece).c_str());
        logMessage(LOG_LEVEL_ERROR, "ERROR: Parsing request failed.");
        reply = HttpReply::create(400);
        return false;
    }

    liftHeaderParameters(request);
    if (request.isLgTvClient() && request.parameters.count("quality") && url.find("start.m3u8") != std::string::npos) {
        std::string old = request.parameters["quality"];
        std::string quality = httpPreferenceString("mediaLinkQuality", "11");
        request.parameters["quality"] = quality;
        logMessage(LOG_LEVEL_DEBUG, "Got a transcode request from an LG TV, adjusting quality from %s to %s.",
                   loggableRequestText(old).c_str(), quality.c_str());
    }

    if (request.method == "OPTIONS" && request.hasHeader("Access-Control-Request-Method")) {
        reply = HttpReply::create(200, "", "text/plain");
        reply->body.clear();
        reply->headers = {{"Content-Length", "0"}, {"Content-Type", "text/plain"}};
        reply->addHeader("Access-Control-Allow-Origin", "*");
        reply->addHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, DELETE, PUT, HEAD");
        reply->addHeader("Access-Control-Max-Age", "1209600");
        if (request.hasHeader("Access-Control-Request-Headers"))
            reply->addHeader("Access-Control-Allow-Headers", request.getHeader("Access-Control-Request-Headers"));
        reply->addHeader("Connection", "close");
        return false;
    }
    return true;
}

bool passesFilters(const std::vector<SecurityFilter*>& filters, HttpRequest& request, HttpReplyPtr& reply) {
    int verdict = 0;
    for (SecurityFilter* filter : filters) verdict |= filter->check(request);
    if (verdict != SecurityFilter::kAllow) {
        reply = HttpReply::create(401);
        return false;
    }
    request.passedSecurityFilters = true;
    return true;
}

}  // namespace

HttpReplyPtr HttpServer::checkRequestHead(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters,
                                          HttpRequest& request, uint64_t& bodyLimit) {
    bodyLimit = UINT64_MAX;
    HttpReplyPtr reply;
    std::string decoded;
    // The parameters are logged once, by the dispatch of the whole request.
    if (!prepareTarget(request, reply, decoded, false)) return reply;
    if (!passesFilters(filters, request, reply)) return reply;
    applyLoopbackAccountId(request);
    if (std::shared_ptr<VornRequestHandler> handler = registry.findByPath(decoded)) bodyLimit = handler->maxRequestBody(request);
    return nullptr;
}

bool HttpServer::answersFromMemory(const RequestHandlerRegistry& registry, const HttpRequest& request) {
    auto builtins = builtinAnswers(registry);
    return builtins && builtins->answersFromMemory(request);
}

void HttpServer::dispatchRequest(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters, HttpRequest& request,
                                 HttpReplyPtr& reply) {
    std::string decoded;
    if (!prepareTarget(request, reply, decoded, true)) return;
    if (!passesFilters(filters, request, reply)) return;
    const std::string& url = request.uri;

    applyLoopbackAccountId(request);

    std::string languages = headerListHas(request, "X-Vorn-Accept-Language") ? request.getParameter("X-Vorn-Accept-Language")
                                                                             : request.getParameter("Accept-Language");
    request.locale = Translator::GetSingleton().localeForLanguages(languages);

    auto builtins = builtinAnswers(registry);
    if (url == "/" && builtins) {
        if (HttpReplyPtr answer = builtins->root(request, registry)) {
            reply = answer;
            return;
        }
    }
    if ((request.hasRangeStart || request.hasRangeEnd) && (request.rangeStart != 0 || request.rangeEnd != 0))
        logMessage(LOG_LEVEL_DEBUG, "Request range: %lld to %lld", static_cast<long long>(request.rangeStart),
                   static_cast<long long>(request.rangeEnd));
    if (builtins) {
        if (HttpReplyPtr answer = builtins->builtinPath(request, decoded, registry)) {
            reply = answer;
            return;
        }
    }

    if (HttpReplyPtr answer = dispatchEndpoints(endpointTable(), request)) {
        reply = answer;
        return;
    }

    std::shared_ptr<VornRequestHandler> handler = registry.findByPath(decoded);
    if (handler) {
        std::vector<std::string> prefixes;
        handler->getPrefixes(prefixes);
        for (const std::string& prefix : prefixes) {
            bool under = decoded == prefix || decoded.compare(0, prefix.size() + 1, prefix + "/") == 0;
            if (!under) continue;
            auto provider = handler->providerForPrefix(prefix);
            if (provider && !provider->enabled) {
                reply = HttpReply::create(404);
                return;
            }
        }
        reply = handler->handle(request);
        if (!reply) reply = HttpReply::create(500);
        return;
    }
    if (request.pathComponents.size() == 2 && builtins) {
        if (HttpReplyPtr answer = builtins->subPrefixListing(request, registry)) {
            reply = answer;
            return;
        }
    }
    reply = HttpReply::create(404);
}

void HttpServer::answerRequest(RequestHandlerRegistry& registry, const std::vector<SecurityFilter*>& filters, HttpRequest& request,
                               HttpReplyPtr& reply, bool filterReply) {
    try {
        dispatchRequest(registry, filters, request, reply);
        if (filterReply)
            for (SecurityFilter* filter : filters) filter->filterReply(request, reply);
    } catch (const soci::soci_error& e) {
        logMessage(LOG_LEVEL_ERROR, "Soci Exception handled: %s", e.what());
        reply = HttpReply::create(500);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Exception handled: %s", e.what());
        reply = HttpReply::create(500);
    } catch (...) {
        logMessage(LOG_LEVEL_ERROR, "Unknown exception handled.");
        reply = HttpReply::create(500);
    }
}

}  // namespace vorn::server
