#pragma once
// The HTTP client's request serializer: default header fields, the time-out, and parameters
// encoded into the URI for some methods and into a form body for the others. Subclasses refine
// requestBySerializingRequest, through which every request passes.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <optional>
#include <set>
#include <string>

namespace platform::net {

class HTTPRequestSerializer {
public:
    HTTPRequestSerializer();
    virtual ~HTTPRequestSerializer() = default;

    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    const HTTPHeaderFields& HTTPRequestHeaders() const { return defaultHeaders_; }
    void setValueForHTTPHeaderField(std::optional<std::string> value, const std::string& field) {
        defaultHeaders_.setValueForField(std::move(value), field);
    }
    const std::set<std::string>& HTTPMethodsEncodingParametersInURI() const { return methodsInURI_; }
    void setHTTPMethodsEncodingParametersInURI(std::set<std::string> methods) { methodsInURI_ = std::move(methods); }

    // A request for the method and absolute URL with the default headers and the time-out, passed
    // through requestBySerializingRequest. Nothing (with the error) when the URL is not one.
    std::optional<URLRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                                const foundation::Dictionary* parameters, ErrorPtr* error);
    // Default headers the request does not set yet, then the parameters: a query for the methods
    // of the set, else a form body (which also sets its content type unless the request has one).
    virtual std::optional<URLRequest> requestBySerializingRequest(const URLRequest& request, const foundation::Dictionary* parameters,
                                                                  ErrorPtr* error);

    // "name=value" pairs, each percent-encoded, joined by "&", in the dictionary's order.
    static std::string queryStringFromParameters(const foundation::Dictionary& parameters);

private:
    double timeoutInterval_ = 60;
    HTTPHeaderFields defaultHeaders_;
    std::set<std::string> methodsInURI_{"GET", "HEAD", "DELETE"};
};

}  // namespace platform::net
