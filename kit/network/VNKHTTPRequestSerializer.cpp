/*
 * Lets the base serializer build a request, then edits it in three passes over the same
 * URLRequest: plus signs in the query, headers, order of query items. The passes run only while
 * the connection is alive and accepts the finished URL; otherwise the base result goes out as it
 * is. The connection is held weakly and locked anew on each call, so device and descriptor can
 * become null between requests. The set of methods that put parameters in the URI follows one
 * flag, kept in step by the constructor and the setter.
 */
#include "kit/network/VNKHTTPRequestSerializer.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/network/VNKHTTPHeaderNames.h"
#include "kit/network/VNKVornConnection.h"

#include <algorithm>
#include <set>

using platform::foundation::URL;
using platform::foundation::URLComponents;
using platform::foundation::URLQueryItem;

namespace {

// Headers that servers read from the query string instead of the header block.
const std::set<std::string>& queryBoundHeaderNames() {
    // A name added here leaves the header block: addHeadersToRequest sends it as a query item
    // instead.
    static const std::set<std::string> names{VNKHTTPHeaderNameXVornDeviceName};
    return names;
}

// Text passes unchanged; a value of another type is sent as its description.
std::string serializerHeaderText(const platform::foundation::Value& value) {
    if (auto text = value.string()) return *text;
    return value.description();
}

// If the components cannot be encoded, the request keeps the URL it had.
void rebuildRequestURL(platform::net::URLRequest& request, const URLComponents& components) {
    if (auto rebuilt = vnk_properlyEncodedURL(components)) request.URL = rebuilt->absoluteString();
}

}  // namespace

VNKHTTPRequestSerializer::VNKHTTPRequestSerializer(std::shared_ptr<VNKHTTPRequestSerializerSources> sources,
                                                   std::weak_ptr<VNKVornConnection> connection)
    : sources_(std::move(sources)), connection_(std::move(connection)) {
    setTimeoutInterval(20);
    setValueForHTTPHeaderField("text/xml,application/xml", VNKHTTPHeaderNameAccept);
    setValueForHTTPHeaderField("infinite", VNKHTTPHeaderNameXVornHttpPipeline);
    auto owner = device();
    // POST parameters go in the URI unless the device reports type 3. With no connection or no
    // device the answer is also yes.
    encodePOSTInURI_ = !(owner && owner->connectionDeviceType() == 3);
    // Called directly because the setter returns early when the flag does not change, which would
    // leave the base set without PUT and POST.
    updateHTTPMethodsEncodingParametersInURI();
}

VNKConnectionDescriptorPtr VNKHTTPRequestSerializer::connectionDescriptor() const {
    auto owner = connection();
    return owner ? owner->descriptor() : nullptr;
}

std::shared_ptr<VNKConnectionDevice> VNKHTTPRequestSerializer::device() const {
    auto owner = connection();
    return owner ? owner->device() : nullptr;
}

void VNKHTTPRequestSerializer::setShouldEncodeParametersInURIForPOSTRequests(bool encode) {
    if (encode == encodePOSTInURI_) return;
    encodePOSTInURI_ = encode;
    updateHTTPMethodsEncodingParametersInURI();
}

// Starts from the current set, so other methods in it stay. PUT is put in whatever the flag says;
// only POST comes and goes.
void VNKHTTPRequestSerializer::updateHTTPMethodsEncodingParametersInURI() {
    auto methods = HTTPMethodsEncodingParametersInURI();
    methods.insert("PUT");
    if (encodePOSTInURI_) {
        methods.insert("POST");
    } else {
        methods.erase("POST");
    }
    setHTTPMethodsEncodingParametersInURI(std::move(methods));
}

std::optional<platform::net::URLRequest> VNKHTTPRequestSerializer::requestBySerializingRequest(
    const platform::net::URLRequest& request, const platform::foundation::Dictionary* parameters, platform::ErrorPtr* error) {
    // An empty dictionary is passed on as no parameters at all.
    if (parameters && parameters->empty()) parameters = nullptr;
    auto serialized = HTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
    if (!serialized) return serialized;
    auto owner = connection();
    if (!owner || !owner->shouldAddVornHeadersToRequest(*serialized)) return serialized;
    // The order matters: plus signs go before the later passes parse and rebuild the query, and
    // the move comes last so that it also catches the device name that addHeadersToRequest has
    // just appended.
    reformatPlusEncodedSpacesForRequest(*serialized);
    addHeadersToRequest(*serialized);
    moveXVornParametersToEndOfURLForRequest(*serialized);
    return serialized;
}

void VNKHTTPRequestSerializer::reformatPlusEncodedSpacesForRequest(platform::net::URLRequest& request) const {
    auto url = URL::URLWithString(request.URL);
    if (!url || !url->query()) return;
    std::string query = *url->query();
    // Turns "q=a+b+c" into "q=a%20b%20c". A plus already written as %2B is not touched.
    for (auto at = query.find('+'); at != std::string::npos; at = query.find('+', at)) query.replace(at, 1, "%20");
    request.URL = vnk_absoluteStringWithoutQuery(*url) + "?" + query;
}

// Later sources replace earlier ones under the same name: identity values, the delegate's headers,
// advertising values (cloud connection only), the token, then the user name.
void VNKHTTPRequestSerializer::addHeadersToRequest(platform::net::URLRequest& request) const {
    platform::foundation::Dictionary headers = sources_ ? sources_->HTTPHeaderDictionary() : platform::foundation::Dictionary();
    auto merge = [&headers](const platform::foundation::Dictionary& more) {
        for (const auto& [name, value] : more.entries()) headers.setObjectForKey(value, name);
    };
    if (auto owner = delegate()) {
        if (auto extra = owner->headersForHTTPRequestSerializer(*this)) merge(*extra);
    }
    auto owner = connection();
    if (sources_ && owner && owner->isKindOfClassNamed("VNKVornCloudConnection")) merge(sources_->advertisingHTTPHeaderDictionary());
    auto descriptor = connectionDescriptor();
    if (auto ownerDevice = device(); sources_ && ownerDevice) {
        // Without a descriptor the connection counts as not transient.
        bool transient = descriptor && descriptor->source() == VNKConnectionSource::Transient;
        if (auto token = sources_->tokenForDevice(*ownerDevice, transient)) headers.setObjectForKey(*token, VNKHTTPHeaderNameXVornToken);
    }
    if (sources_) {
        if (auto userName = sources_->currentAccountUserName()) headers.setObjectForKey(*userName, VNKHTTPHeaderNameXVornUsername);
    }

    std::vector<URLQueryItem> queryItems;
    for (const auto& [name, value] : headers.entries()) {
        if (queryBoundHeaderNames().count(name)) {
            queryItems.push_back({name, serializerHeaderText(value)});
        } else {
            request.setValueForHTTPHeaderField(serializerHeaderText(value), name);
        }
    }
    if (queryItems.empty()) return;
    auto components = URLComponents::componentsWithString(request.URL);
    if (!components) return;
    auto items = components->queryItems().value_or(std::vector<URLQueryItem>{});
    // A copy of the items the URL came with. A name already in the URL keeps its value there, and
    // the header's value is dropped.
    const auto existing = items;
    for (auto& item : queryItems) {
        bool named = std::any_of(existing.begin(), existing.end(), [&](const URLQueryItem& e) { return e.name == item.name; });
        if (!named) items.push_back(std::move(item));
    }
    components->setQueryItems(items);
    rebuildRequestURL(request, *components);
}

void VNKHTTPRequestSerializer::moveXVornParametersToEndOfURLForRequest(platform::net::URLRequest& request) const {
    auto components = URLComponents::componentsWithString(request.URL);
    if (!components) return;
    auto items = components->queryItems();
    if (!items) return;
    // Stable, so both groups keep their inner order: "X-Vorn-A=1&b=2&X-Vorn-C=3&d=4" becomes
    // "b=2&d=4&X-Vorn-A=1&X-Vorn-C=3". The prefix must match at the start of the name, in the same
    // case.
    std::stable_partition(items->begin(), items->end(),
                          [](const URLQueryItem& item) { return item.name.rfind(VNKHTTPHeaderNameXVornPrefix, 0) != 0; });
    components->setQueryItems(items);
    rebuildRequestURL(request, *components);
}
