#include "kit/network/VNKDataTask.h"

#include "platform/net/URLSession.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

std::function<void(platform::net::URLRequest&)> VNKURLRequestModifierWithDictionaryModifier(std::function<void(Dictionary&)> modifier) {
    if (!modifier) return nullptr;
    return [modifier = std::move(modifier)](platform::net::URLRequest& request) {
        Dictionary headers;
        for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) headers.setObjectForKey(Value(value), name);
        Dictionary shown{{VNKURLRequestURLKey, Value(request.URL)},
                         {VNKURLRequestHTTPMethodKey, Value(request.HTTPMethod)},
                         {VNKURLRequestHTTPHeaderFieldsKey, Value(headers)},
                         {VNKURLRequestTimeoutIntervalKey, Value(request.timeoutInterval)}};
        modifier(shown);
        Value url = shown.objectForKey(VNKURLRequestURLKey);
        if (url.string()) request.URL = *url.string();
        Value method = shown.objectForKey(VNKURLRequestHTTPMethodKey);
        if (method.string()) request.HTTPMethod = *method.string();
        platform::net::HTTPHeaderFields fields;
        if (auto edited = shown.objectForKey(VNKURLRequestHTTPHeaderFieldsKey).dictionary()) {
            for (const auto& [name, value] : *edited) {
                if (auto text = value.string()) fields.setValueForField(*text, name);
            }
        }
        request.allHTTPHeaderFields = fields;
        if (auto body = shown.objectForKey(VNKURLRequestHTTPBodyKey).data()) request.HTTPBody = body->toString();
        Value timeout = shown.objectForKey(VNKURLRequestTimeoutIntervalKey);
        if (timeout.isNumber()) request.timeoutInterval = timeout.doubleValue();
    };
}
