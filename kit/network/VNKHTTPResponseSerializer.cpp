/*
 * Reads an answer by trying an XML serializer and then an image serializer, each of which first
 * checks the content type and then the status. The error codes steer the flow: "cannot decode
 * content data" means the type is not theirs, "bad server response" means only the status was
 * wrong. Errors in VNKHTTPResponseErrorDomain come from an envelope in the body and are the only
 * ones kept outside 2xx. An object and an error can come back together, so a caller has to look at
 * both, and at the status when it gets neither.
 */
#include "kit/network/VNKHTTPResponseSerializer.h"

#include "kit/network/VNKURLRedaction.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/foundation/URL.h"
#include "platform/log/LogFacility.h"

#include <cctype>
#include <string_view>

using platform::Error;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::net::HTTPURLResponse;

namespace {

// The media type without parameters, lower-cased ("text/xml; charset=utf-8" -> "text/xml").
std::string mediaTypeOf(const HTTPURLResponse& response) {
    // A missing header gives an empty type, which is in neither serializer's set and so counts as
    // unacceptable.
    std::string type = response.allHeaderFields.valueForField("Content-Type").value_or("");
    // Without a semicolon find returns npos and substr keeps the whole text.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
    size_t start = 0;
    while (start < type.size() && std::isspace(static_cast<unsigned char>(type[start]))) ++start;
    type = type.substr(start);
    // The acceptable sets are written in lower case and searched by exact match, so "Text/XML"
    // would miss without this.
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// Path and query of the answer's URL, secrets redacted, for error lines.
std::string loggedPathOf(const HTTPURLResponse& response) {
    auto url = platform::foundation::URL::URLWithString(response.URL);
    // Text that does not parse as a URL is logged whole, after redaction; otherwise scheme and
    // host are left out.
    if (!url) return vnk_redactedURLString(response.URL);
    std::string path = url->path();
    if (auto query = url->query(); query && !query->empty()) path += "?" + *query;
    return vnk_redactedURLString(path);
}

// Gathers each "error" element, at whatever depth, into one error whose code is the HTTP status. A
// 422 answer with the messages "a" and "b" gives code 422, reason "a\nb" and two sub-errors with
// their own codes. With no such element the error is still made, with an empty reason and an empty
// list.
ErrorPtr serviceErrorFromDocument(const platform::foundation::XMLDocument& document, const HTTPURLResponse& response) {
    platform::foundation::Array subErrors;
    std::string reason;
    for (const auto& node : document.nodesForXPath("//error")) {
        auto element = node.asElement();
        if (!element) continue;
        // The "message" attribute wins; the element's text stands in when there is none.
        std::string message = element.attributeForName("message").value_or(element.stringValue());
        Dictionary attributes;
        for (const auto& [name, value] : element.attributes()) attributes.setObjectForKey(Value(value), name);
        int64_t code = 0;
        try {
            // stoll throws on text that does not start with a number and on one out of range; both
            // end as 0. Trailing text is ignored, so "12x" gives 12.
            code = std::stoll(element.attributeForName("code").value_or("0"));
        } catch (...) {
            code = 0;
        }
        auto subError = Error::make(VNKHTTPResponseErrorDomain, code,
                                    Dictionary{{platform::LocalizedDescriptionKey, Value(message)},
                                               {VNKLocalizedFailureReasonErrorKey, Value(message)},
                                               {VNKHTTPResponseErrorAttributesKey, Value(std::move(attributes))}});
        subErrors.push_back(Value(std::make_shared<VNKErrorBox>(subError)));
        VN_LOG_ERROR("Error received from request to " + loggedPathOf(response) + ": " + message);
        if (!reason.empty()) reason += "\n";
        reason += message;
    }
    return Error::make(VNKHTTPResponseErrorDomain, response.statusCode,
                       Dictionary{{platform::LocalizedDescriptionKey, Value("Service error")},
                                  {VNKLocalizedFailureReasonErrorKey, Value(reason)},
                                  {VNKHTTPResponseErrorSuberrorsKey, Value(std::move(subErrors))}});
}

// Whether a body holds no element at all: nothing, blanks, or an XML declaration alone (after an
// optional byte-order mark). Such a body is no document, not a broken one.
bool holdsNoElement(std::string_view body) {
    auto skipBlanks = [&body] {
        while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
    };
    // The mark is tested before blanks are skipped, as it can only stand at the very start. substr
    // shortens its count to fit, so a body under three bytes is fine here.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    skipBlanks();
    if (body.substr(0, 5) == "<?xml") {
        const size_t end = body.find("?>");
        // An unclosed declaration counts as content, so the body goes to the parser instead of
        // passing as empty.
        if (end == std::string_view::npos) return false;
        body.remove_prefix(end + 2);
        skipBlanks();
    }
    return body.empty();
}

}  // namespace

// The type is checked first and hides a bad status: a 404 page of text/html reports the content
// type, not the 404. The caller's error is written only on failure.
bool VNKValidatingResponseSerializer::validateResponse(const HTTPURLResponse& response, ErrorPtr* error) const {
    ErrorPtr failure;
    std::string type = mediaTypeOf(response);
    if (!acceptableContentTypes_.count(type)) {
        failure = Error::make(VNKURLResponseSerializationErrorDomain, VNKURLErrorCannotDecodeContentData,
                              Dictionary{{platform::LocalizedDescriptionKey, Value("Request failed: unacceptable content-type: " + type)}});
    } else if (response.statusCode < 200 || response.statusCode > 299) {
        failure = Error::make(
            VNKURLResponseSerializationErrorDomain, VNKURLErrorBadServerResponse,
            Dictionary{{platform::LocalizedDescriptionKey, Value("Request failed: status " + std::to_string(response.statusCode))}});
    }
    if (failure && error) *error = failure;
    return !failure;
}

VNKXMLResponseSerializer::VNKXMLResponseSerializer() : VNKValidatingResponseSerializer({"text/xml", "application/xml"}) {}

VNKResponseObject VNKXMLResponseSerializer::responseObjectForResponse(const HTTPURLResponse& response, const std::string& data,
                                                                      ErrorPtr* error) {
    ErrorPtr validationError;
    // Only a wrong type stops here. A bad status goes on, because the body may hold an envelope
    // that says more than the status does.
    if (!validateResponse(response, &validationError) && validationError->code() == VNKURLErrorCannotDecodeContentData) {
        if (error) *error = validationError;
        return nullptr;
    }
    // Peers agree to a change with an empty answer labelled as XML (a 200 with nothing, a 204).
    // Read as a document it would fail to parse, and the change that stands would be reported as
    // refused, undone on screen and tried again. It passes as the empty answer it is: its status
    // decides, and a caller that needs a document finds none and refuses it itself.
    if (holdsNoElement(data)) {
        // Null for a 2xx status. For an empty 204 labelled text/xml, VNKHTTPResponseSerializer
        // then gets neither object nor error, the image serializer refuses the type, and the
        // answer ends as a VNKHTTPRawResponse with no data.
        if (error) *error = validationError;
        return nullptr;
    }
    ErrorPtr parseError;
    auto document = platform::foundation::XMLDocument::documentWithXMLString(data, &parseError);
    if (!document) {
        // What the parser reports takes precedence over the bad status.
        if (error) *error = parseError ? parseError : validationError;
        return nullptr;
    }
    auto root = document.rootElement();
    std::string rootName = root.name();
    if (rootName == "Response") {
        int64_t code = 0;
        try {
            code = std::stoll(root.attributeForName("code").value_or("0"));
        } catch (...) {
            code = 0;
        }
        std::string status = root.attributeForName("status").value_or("");
        auto envelope = std::make_shared<VNKResponseEnvelope>(code, status);
        // At 200 the envelope comes back without an error, whatever its code, so a caller that
        // cares must read the code from the envelope.
        if (response.statusCode != 200) {
            VN_LOG_ERROR("Error received from VNS request to " + loggedPathOf(response) + ": code=" + std::to_string(code) + " status='" +
                         status + "'");
            if (error) {
                *error = Error::make(VNKHTTPResponseErrorDomain, code,
                                     Dictionary{{platform::LocalizedDescriptionKey, Value("Server error")},
                                                {VNKLocalizedFailureReasonErrorKey, Value(status)}});
            }
        }
        return envelope;
    }
    if (rootName == "errors") {
        // Made whatever the status, so a 200 answer with this root also yields an error. It reads
        // the nodes before the document is moved into the response object.
        auto serviceError = serviceErrorFromDocument(document, response);
        if (error) *error = serviceError;
        return std::make_shared<VNKXMLDocumentResponse>(std::move(document));
    }
    // Only a bad status can be left here, since a wrong type has returned above. The document is
    // handed over beside the error.
    if (validationError && error) *error = validationError;
    return std::make_shared<VNKXMLDocumentResponse>(std::move(document));
}

VNKImageResponseSerializer::VNKImageResponseSerializer()
    : VNKValidatingResponseSerializer({"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon", "image/bmp",
                                       "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap", "image/webp"}) {}

VNKResponseObject VNKImageResponseSerializer::responseObjectForResponse(const HTTPURLResponse& response, const std::string& data,
                                                                        ErrorPtr* error) {
    // Unlike the XML serializer, this one needs both a fitting type and a 2xx status. The bytes
    // are not decoded or checked as an image.
    if (!validateResponse(response, error)) return nullptr;
    return std::make_shared<VNKImageResponse>(data);
}

// The two type sets share no entry, so at most one serializer gets past its type check for a given
// answer.
VNKHTTPResponseSerializer::VNKHTTPResponseSerializer()
    : serializers_{std::make_shared<VNKXMLResponseSerializer>(), std::make_shared<VNKImageResponseSerializer>()} {}

VNKResponseObject VNKHTTPResponseSerializer::responseObjectForResponse(const HTTPURLResponse& response, const std::string& data,
                                                                       ErrorPtr* error) {
    bool statusAcceptable = response.statusCode >= 200 && response.statusCode <= 299;
    ErrorPtr firstError;
    for (const auto& serializer : serializers_) {
        ErrorPtr serializerError;
        auto object = serializer->responseObjectForResponse(response, data, &serializerError);
        // Outside 2xx only an envelope's own error is worth more than the status, which the
        // connection reports.
        if (!statusAcceptable && serializerError && serializerError->domain() != VNKHTTPResponseErrorDomain) serializerError = nullptr;
        if (object) {
            // Written even when null, which clears what the caller's variable held.
            if (error) *error = serializerError;
            return object;
        }
        // A type neither serializer takes is not a failure: the body then passes as it came.
        bool unknownType = serializerError && serializerError->domain() == VNKURLResponseSerializationErrorDomain &&
                           serializerError->code() == VNKURLErrorCannotDecodeContentData;
        if (!firstError && !unknownType) firstError = serializerError;
    }
    if (error) *error = firstError;
    // A 404 of text/html returns null with a null error: the type error was dropped above, and the
    // status alone tells the caller of the failure. A 200 of application/json reaches the raw
    // response below.
    if (firstError || !statusAcceptable) return nullptr;
    return std::make_shared<VNKHTTPRawResponse>(response, data);
}

// A null pointer fails each cast and gives an empty Value, as a VNKResponseEnvelope does. XML
// bytes come from the parsed document, not from a kept copy of the body.
platform::foundation::Value VNKResponseBodyData(const std::shared_ptr<platform::runtime::Object>& responseObject) {
    using platform::foundation::Data;
    using platform::foundation::Value;
    if (auto raw = std::dynamic_pointer_cast<VNKHTTPRawResponse>(responseObject)) return Value(Data::fromString(raw->data));
    if (auto image = std::dynamic_pointer_cast<VNKImageResponse>(responseObject)) return Value(Data::fromString(image->data));
    if (auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(responseObject)) return Value(xml->document.XMLData());
    return Value();
}
