#include "kit/accounts/VNKCloudMetadataReader.h"

#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/network/VNKHTTPResponseSerializer.h"

VNKResponseObject VNKFirstMetadataItemOfContainer(const VNKResponseObject& container, const std::string& path) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(container);
    auto URL = platform::foundation::URL::URLWithString(path);
    if (!xml || !xml->document || !URL) return nullptr;
    auto model = VNKContainerResponseSerializer::containerFromXMLDocumentURL(xml->document, *URL);
    if (!model) return nullptr;
    auto items = model->metadata();
    return items.empty() ? nullptr : VNKResponseObject(items.front());
}
