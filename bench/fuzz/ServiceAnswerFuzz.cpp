// Answers of media servers and the account service fed as arbitrary status, content type and body:
// serialize them as the session does, then read them as the account, resources, users, announcements
// and single-item callers do. Nothing here may crash, hang or read out of bounds, whatever the bytes.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/accounts/VNKAccountFactory.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/accounts/VNKCloudMetadataReader.h"
#include "kit/accounts/VNKPublishedResourceManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/network/VNKHTTPResponseSerializer.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The first two bytes choose the status, content type and request path, and the rest becomes the
// body. The serializer turns these into one object, which the general readers take as it is,
// whether or not an error was set. Only when that object is an XML document with a root do the
// account, device, user and announcement readers run on its elements.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int64_t statuses[] = {200, 201, 204, 304, 400, 401, 404, 422, 500, 503};
    static const char* const types[] = {"text/xml; charset=utf-8", "application/xml", " TEXT/XML ", "image/jpeg", "text/html", ""};
    static const char* const paths[] = {"/library/metadata/1", "/api/resources.xml", "/api/v2/user", "/api/announcements", "/"};
    vorn::fuzz::quietLog();
    // Both selector bytes must exist; an input of exactly two gives an empty body.
    if (size < 2) return 0;
    platform::net::HTTPURLResponse response;
    response.statusCode = statuses[data[0] % std::size(statuses)];
    response.allHeaderFields.setValueForField(types[data[1] % std::size(types)], "Content-Type");
    // The remainder of the first byte picks the status and its quotient the path, so the two vary
    // independently. A byte of 137 gives index 7, status 422, and 13 % 5 = 3, the announcements
    // path.
    const std::string path = paths[(data[0] / std::size(statuses)) % std::size(paths)];
    response.URL = "http://127.0.0.1:32400" + path + "?X-Vorn-Token=secret";
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    platform::ErrorPtr error;
    auto object = VNKHTTPResponseSerializer().responseObjectForResponse(response, body, &error);
    if (error) (void)error->description();
    (void)VNKResponseBodyData(object);
    (void)VNKFirstMetadataItemOfContainer(object, path);
    // The cast gives null for a null object as well as for one of another type.
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
    if (!xml || !xml->document) return 0;
    auto root = xml->document.rootElement();
    if (!root) return 0;
    if (auto account = VNKAccountWithXMLElement(root)) (void)VNKAccountUpdatedWithXMLElement(*account, root);
    for (const auto& element : root.elementsForName("Device")) {
        auto record = VNKPublishedDeviceRecord::recordWithXMLElement(element);
        (void)record.deviceDescriptorOfKind(VNKDeviceKind::Server);
        for (const auto& connection : record.connectionDescriptors("vorn.direct")) (void)connection->description();
        // The copy keeps mergeRecord from being handed the very record it is changing.
        const auto twin = record;
        record.mergeRecord(twin);
    }
    // Element names are not checked, so each child is tried as both a user and an announcement.
    for (const auto& element : root.childElements()) {
        if (auto user = VNKModel::createWithXMLElement<VNKUser>(element)) (void)user->XMLDocument().XMLString();
        if (auto announcement = VNKModel::createWithXMLElement<VNKAnnouncement>(element)) (void)announcement->XMLDocument().XMLString();
    }
    return 0;
}
