/*
 * Feeds hand-made responses to the serializers and checks which object and which error come out,
 * without a server or a connection. Object and error are judged separately, because a response can
 * yield both, either or neither. Status, content type and body vary from row to row, which shows
 * which of them decides the result.
 */
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"

#include <gtest/gtest.h>

using platform::ErrorPtr;
using platform::foundation::Value;
using platform::net::HTTPURLResponse;

namespace {

// The URL matters little here, so it has a default; status and content type are what the tests
// vary.
HTTPURLResponse answer(int64_t status, const std::string& contentType, const std::string& url = "http://127.0.0.1:32400/library?x=1") {
    HTTPURLResponse response;
    response.URL = url;
    response.statusCode = status;
    response.allHeaderFields.setValueForField(contentType, "Content-Type");
    return response;
}

// Expects a non-null error. A reason that is absent or not a string becomes "", so a comparison
// fails cleanly instead of dereferencing null.
std::string failureReason(const ErrorPtr& error) {
    Value reason = error->userInfo().objectForKey(VNKLocalizedFailureReasonErrorKey);
    return reason.string() ? *reason.string() : "";
}

}  // namespace

TEST(ResponseSerializer, EnvelopesBecomeErrorsOnlyWhenTheStatusSaysSo) {
    struct Case {
        const char* name;
        int64_t status;
        std::string body;
        bool expectError;
        int64_t expectedCode;
        const char* expectedDescription;
        const char* expectedReason;
    };
    // The last row separates the two codes: the body says 400 but the HTTP status is 200, so there
    // is no error. With 401 or 503 as the status, the envelope's status text becomes the failure
    // reason.
    const Case cases[] = {
        {"401 envelope", 401, R"(<Response code="401" status="Unauthorized token"/>)", true, 401, "Server error", "Unauthorized token"},
        {"503 envelope", 503, R"(<Response code="503" status="Maintenance"/>)", true, 503, "Server error", "Maintenance"},
        {"200 envelope", 200, R"(<Response code="400" status="ignored"/>)", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        ErrorPtr error;
        auto object = VNKHTTPResponseSerializer().responseObjectForResponse(answer(c.status, "text/xml; charset=utf-8"), c.body, &error);
        auto envelope = std::dynamic_pointer_cast<VNKResponseEnvelope>(object);
        // The envelope comes back as the object even when an error is set, so a caller can still
        // read it.
        ASSERT_TRUE(envelope) << c.name;
        ASSERT_EQ(bool(error), c.expectError) << c.name;
        if (!error) continue;
        EXPECT_EQ(error->domain(), VNKHTTPResponseErrorDomain) << c.name;
        EXPECT_EQ(error->code(), c.expectedCode) << c.name;
        EXPECT_EQ(error->localizedDescription(), c.expectedDescription) << c.name;
        EXPECT_EQ(failureReason(error), c.expectedReason) << c.name;
    }
}

TEST(ResponseSerializer, ServiceErrorsCarryEverySubErrorWithItsAttributes) {
    ErrorPtr error;
    // The two entries carry their text differently: the first in a message attribute, the second
    // as element content with no message at all.
    auto object = VNKHTTPResponseSerializer().responseObjectForResponse(
        answer(422, "application/xml"),
        R"(<errors><error code="1001" message="Invalid token" field="t"/><error code="7">Gone</error></errors>)", &error);

    ASSERT_TRUE(std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object));
    ASSERT_TRUE(error);
    // The outer error takes the HTTP status, 422; the service's own codes, such as 1001, stay on
    // the sub-errors.
    EXPECT_EQ(error->code(), 422);
    EXPECT_EQ(error->localizedDescription(), "Service error");
    // One line per sub-error, in document order.
    EXPECT_EQ(failureReason(error), "Invalid token\nGone");
    auto subErrors = error->userInfo().objectForKey(VNKHTTPResponseErrorSuberrorsKey).array();
    ASSERT_TRUE(subErrors);
    ASSERT_EQ(subErrors->size(), 2u);
    // Errors are stored in the user info inside a box, so each has to be unwrapped before use.
    auto first = subErrors->at(0).objectAs<VNKErrorBox>()->error;
    EXPECT_EQ(first->code(), 1001);
    // Readers look the attributes up by the key text itself.
    auto attributes = first->userInfo().objectForKey("VNKHTTPResponseErrorAttributesKey").dictionary();
    ASSERT_TRUE(attributes);
    // An attribute the serializer gives no special meaning is still passed on, under its own name.
    EXPECT_EQ(attributes->objectForKey("field"), Value("t"));
    // Without a message attribute, the element's text serves as the description.
    EXPECT_EQ(subErrors->at(1).objectAs<VNKErrorBox>()->error->localizedDescription(), "Gone");
}

TEST(ResponseSerializer, ContentTypeAndStatusDecideWhatPasses) {
    struct Case {
        const char* name;
        int64_t status;
        const char* contentType;
        const char* body;
        const char* expectedClass;  // empty: no object
        int64_t expectedErrorCode;  // 0: no error
    };
    // Blank bodies and a body holding only a complete XML declaration, even after a byte order
    // mark, pass as raw answers. A declaration without its closing ?> counts as broken XML and
    // gives an error. The two failure statuses at the end give neither object nor error, so a null
    // object alone does not mean that parsing failed.
    const Case cases[] = {
        {"media container", 200, "text/xml", "<MediaContainer size=\"0\"/>", "VNKXMLDocumentResponse", 0},
        {"image", 200, "image/jpeg", "\xff\xd8", "VNKImageResponse", 0},
        {"unknown type passes raw", 200, "application/json", "{}", "VNKHTTPRawResponse", 0},
        {"broken XML", 200, "text/xml", "<MediaContainer", "", -1},
        // An agreement without a body is no broken document: it passes as the empty answer it is.
        {"empty XML answer", 200, "application/xml", "", "VNKHTTPRawResponse", 0},
        {"blank XML answer", 200, "text/xml; charset=utf-8", " \r\n\t", "VNKHTTPRawResponse", 0},
        {"a declaration alone", 201, "text/xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "VNKHTTPRawResponse", 0},
        {"204 labelled XML", 204, "text/xml", "", "VNKHTTPRawResponse", 0},
        {"a declaration cut short", 200, "text/xml", "<?xml version=\"1.0\"", "", -1},
        // The connection reports the status of anything that is not an envelope.
        {"401 without envelope", 401, "text/xml", "", "", 0},
        {"503 text", 503, "text/plain", "busy", "", 0},
    };
    for (const auto& c : cases) {
        ErrorPtr error;
        auto object = VNKHTTPResponseSerializer().responseObjectForResponse(answer(c.status, c.contentType), c.body, &error);
        // No object is compared as an empty class name, so one check covers both kinds of row.
        EXPECT_EQ(object ? object->className() : "", std::string(c.expectedClass)) << c.name;
        // Only zero or non-zero matters: the -1 in the table means that some error is expected,
        // and its actual code is not compared.
        if (c.expectedErrorCode == 0) {
            // The streamed text is evaluated only when the check fails, that is, when error is
            // non-null, so the dereference is sound.
            EXPECT_FALSE(error) << c.name << ": " << error->description();
        } else {
            EXPECT_TRUE(error) << c.name;
        }
    }
}

// The general serializer lets this same body and type through as a raw response, as the table
// above shows. Used directly, the XML serializer accepts no such fallback: it returns no object
// and reports undecodable content.
TEST(ResponseSerializer, XMLSerializerRefusesOtherContentTypes) {
    ErrorPtr error;
    auto object = VNKXMLResponseSerializer().responseObjectForResponse(answer(200, "application/json"), "{}", &error);
    EXPECT_FALSE(object);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VNKURLErrorCannotDecodeContentData);
}
