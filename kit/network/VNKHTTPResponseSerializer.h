#pragma once
// Turns answers into objects: XML bodies become documents (the media server's "Response" and the
// account service's "errors" envelopes become errors as well), images pass as data, anything
// else is refused by content type.

#include "kit/network/VNKHTTPSessionManager.h"
#include "platform/foundation/XMLDocument.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

inline const std::string VNKURLResponseSerializationErrorDomain = "VNKURLResponseSerializationErrorDomain";
inline constexpr int64_t VNKURLErrorBadServerResponse = -1011;
inline constexpr int64_t VNKURLErrorCannotDecodeContentData = -1016;
inline const std::string VNKHTTPResponseErrorSuberrorsKey = "VNKHTTPResponseErrorSuberrorsKey";
inline const std::string VNKLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline const std::string VNKHTTPResponseErrorAttributesKey = "VNKHTTPResponseErrorAttributesKey";

// A parsed XML answer.
class VNKXMLDocumentResponse : public platform::runtime::Object {
    VN_CLASS(VNKXMLDocumentResponse, Object)
    explicit VNKXMLDocumentResponse(platform::foundation::XMLDocument document) : document(std::move(document)) {}
    platform::foundation::XMLDocument document;
};

// The media server's "Response" envelope: a code and a status text.
class VNKResponseEnvelope : public platform::runtime::Object {
    VN_CLASS(VNKResponseEnvelope, Object)
    VNKResponseEnvelope(int64_t code, std::string status) : code(code), status(std::move(status)) {}
    int64_t code;
    std::string status;
};

// An error kept in a user-info list (the sub-errors of an "errors" envelope).
class VNKErrorBox : public platform::runtime::Object {
    VN_CLASS(VNKErrorBox, Object)
    explicit VNKErrorBox(platform::ErrorPtr error) : error(std::move(error)) {}
    platform::ErrorPtr error;
};

// An image answer: its bytes as they came.
class VNKImageResponse : public platform::runtime::Object {
    VN_CLASS(VNKImageResponse, Object)
    explicit VNKImageResponse(std::string data) : data(std::move(data)) {}
    std::string data;
};

// Status 200...299 and a content type of the acceptable set; the error says which failed.
class VNKValidatingResponseSerializer : public VNKHTTPResponseSerialization {
public:
    explicit VNKValidatingResponseSerializer(std::set<std::string> acceptableContentTypes)
        : acceptableContentTypes_(std::move(acceptableContentTypes)) {}
    bool validateResponse(const platform::net::HTTPURLResponse& response, platform::ErrorPtr* error) const;
    const std::set<std::string>& acceptableContentTypes() const { return acceptableContentTypes_; }

private:
    std::set<std::string> acceptableContentTypes_;
};

class VNKXMLResponseSerializer : public VNKValidatingResponseSerializer {
public:
    VNKXMLResponseSerializer();
    VNKResponseObject responseObjectForResponse(const platform::net::HTTPURLResponse& response, const std::string& data,
                                                platform::ErrorPtr* error) override;
};

class VNKImageResponseSerializer : public VNKValidatingResponseSerializer {
public:
    VNKImageResponseSerializer();
    VNKResponseObject responseObjectForResponse(const platform::net::HTTPURLResponse& response, const std::string& data,
                                                platform::ErrorPtr* error) override;
};

// Asks the XML serializer, then the image serializer; the first object wins. When neither yields
// one, a 2xx body passes raw (VNKHTTPRawResponse) and anything else fails with the first
// serializer's error.
class VNKHTTPResponseSerializer : public VNKHTTPResponseSerialization {
public:
    VNKHTTPResponseSerializer();
    VNKResponseObject responseObjectForResponse(const platform::net::HTTPURLResponse& response, const std::string& data,
                                                platform::ErrorPtr* error) override;

private:
    std::vector<std::shared_ptr<VNKHTTPResponseSerialization>> serializers_;
};

// A serialized answer as plain bytes (raw data, image data or the XML document's text); nil for
// any other object. For callers that hand answers on as data.
platform::foundation::Value VNKResponseBodyData(const std::shared_ptr<platform::runtime::Object>& responseObject);
