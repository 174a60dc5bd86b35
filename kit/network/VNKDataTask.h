#pragma once
// One plain HTTP request sent through a server's session, as its completion sees it: the status
// and the header fields of the answer. The networking layer implements it.

#include "platform/base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VNKDataTask {
public:
    virtual ~VNKDataTask() = default;
    // 0 until an answer has arrived.
    virtual int64_t statusCode() const = 0;
    // The answer's header fields (name to text); empty until an answer has arrived.
    virtual platform::foundation::Dictionary allHeaderFields() const = 0;
    virtual void cancel() = 0;
    // How many more times a request that failed on the network is sent again; 0 sends it once.
    virtual void setNumberOfRetriesRemaining(int64_t count) = 0;
};

using VNKDataTaskPtr = std::shared_ptr<VNKDataTask>;

// A request as a request modifier sees it: a dictionary under these keys, so one modifier type
// serves every kind of request the kit sends.
inline const std::string VNKURLRequestURLKey = "URL";                               // text
inline const std::string VNKURLRequestHTTPMethodKey = "HTTPMethod";                 // text
inline const std::string VNKURLRequestHTTPHeaderFieldsKey = "allHTTPHeaderFields";  // dictionary name to text
inline const std::string VNKURLRequestHTTPBodyKey = "HTTPBody";                     // data
inline const std::string VNKURLRequestTimeoutIntervalKey = "timeoutInterval";       // seconds

namespace platform::net {
struct URLRequest;
}
// The request modifier that shows a real request to a dictionary modifier and takes its edits
// back; nothing for nothing.
std::function<void(platform::net::URLRequest&)> VNKURLRequestModifierWithDictionaryModifier(
    std::function<void(platform::foundation::Dictionary&)> modifier);

// Sets (or replaces) one header field of a request dictionary.
inline void vnk_setRequestHeaderValue(platform::foundation::Dictionary& request, const std::string& value, const std::string& field) {
    platform::foundation::Dictionary headers;
    if (auto existing = request.objectForKey(VNKURLRequestHTTPHeaderFieldsKey).dictionary()) headers = *existing;
    headers.setObjectForKey(platform::foundation::Value(value), field);
    request.setObjectForKey(platform::foundation::Value(std::move(headers)), VNKURLRequestHTTPHeaderFieldsKey);
}
