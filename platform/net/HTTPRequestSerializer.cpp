/*
 * Turns a method, a URL and a dictionary of parameters into a finished request. requestWithMethod
 * checks the URL, fills in a new request and hands it to the virtual requestBySerializingRequest,
 * so an override sees these requests too. That step works on a copy, merges the default headers
 * first and then places the encoded parameters in the URL or the body.
 */
#include "platform/net/HTTPRequestSerializer.h"

#include "platform/foundation/URL.h"

#include <cctype>

namespace platform::net {

namespace {

// Unreserved characters stay; everything else, "&", "=" and "+" included, is escaped.
bool isFormUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A string goes out as its bare text; any other kind of value goes out as its description.
std::string parameterText(const foundation::Value& value) {
    if (auto text = value.string()) return *text;
    return value.description();
}

}  // namespace

HTTPRequestSerializer::HTTPRequestSerializer() = default;

std::string HTTPRequestSerializer::queryStringFromParameters(const foundation::Dictionary& parameters) {
    std::string query;
    for (const auto& [name, value] : parameters.entries()) {
        if (!query.empty()) query += "&";
        // Escaping both halves keeps a "&" or "=" inside a name or value from being read as a
        // separator.
        query +=
            foundation::percentEncode(name, isFormUnreserved) + "=" + foundation::percentEncode(parameterText(value), isFormUnreserved);
    }
    return query;
}

std::optional<URLRequest> HTTPRequestSerializer::requestWithMethod(const std::string& method, const std::string& URLString,
                                                                   const foundation::Dictionary* parameters, ErrorPtr* error) {
    auto url = foundation::URL::URLWithString(URLString);
    // Text that parses but has no scheme, such as "/items", is refused as well. The caller may
    // pass a null error.
    if (!url || !url->scheme()) {
        if (error) *error = Error::make(URLErrorDomain, URLErrorBadURL, foundation::Dictionary{{"NSErrorFailingURLStringKey", URLString}});
        return std::nullopt;
    }
    URLRequest request;
    request.URL = URLString;
    request.HTTPMethod = method;
    request.timeoutInterval = timeoutInterval_;
    return requestBySerializingRequest(request, parameters, error);
}

std::optional<URLRequest> HTTPRequestSerializer::requestBySerializingRequest(const URLRequest& request,
                                                                             const foundation::Dictionary* parameters, ErrorPtr*) {
    URLRequest serialized = request;
    for (const auto& [field, value] : defaultHeaders_.fields()) {
        // A field the request already carries wins over the default.
        if (!serialized.valueForHTTPHeaderField(field)) serialized.setValueForHTTPHeaderField(value, field);
    }
    if (!parameters || parameters->empty()) return serialized;
    std::string query = queryStringFromParameters(*parameters);
    // The lookup is case-sensitive: "GET" matches the initial set, "get" does not and gets a body.
    if (methodsInURI_.count(request.HTTPMethod)) {
        // With the string parameter b=2, "/a" becomes "/a?b=2" and "/a?x=1" becomes "/a?x=1&b=2".
        serialized.URL += (serialized.URL.find('?') == std::string::npos ? "?" : "&") + query;
        return serialized;
    }
    // The defaults are merged by now, so a default Content-Type also keeps the form type from
    // being set.
    if (!serialized.valueForHTTPHeaderField("Content-Type")) {
        serialized.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
    serialized.HTTPBody = query;
    return serialized;
}

}  // namespace platform::net
