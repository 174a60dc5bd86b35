// The container reader fed arbitrary bytes: parse, build the container the request path calls
// for, and walk everything a screen or a player would read from it. Nothing here may crash,
// hang or read out of bounds, whatever the bytes.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKMedia.h"
#include "platform/foundation/XMLDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::foundation::URL;
    using platform::foundation::XMLDocument;
    static const char* const paths[] = {"/", "/library/sections", "/playQueues/1", "/hubs/metadata/1/related", "/library/metadata/1"};
    auto document = XMLDocument::documentWithBytes(data, size);
    if (!document) return 0;
    auto url = URL::URLWithString(std::string("http://127.0.0.1:32400") + paths[size % std::size(paths)]);
    if (auto container = VNKContainerResponseSerializer::containerFromXMLDocumentURL(document, *url)) {
        (void)container->metadata();
        (void)container->totalSize();
        (void)container->typeString();
        if (container->hasPlayDecision() && !container->hasSuccessfulPlayDecision()) (void)container->playDecisionError();
        if (container->hasTerminationInfo()) (void)container->terminationError();
        (void)container->error();
        (void)container->playDecisionDescription();
        (void)container->copy();
        (void)container->XMLString();
    }
    // The same bytes read as one version with its parts and streams.
    if (auto root = document.rootElement()) {
        auto media = VNKModel::createWithXMLElement<VNKMedia>(root);
        if (media) {
            (void)media->partIndexWithOffset(double(size));
            (void)media->adjustedOffsetForPartAtIndex(double(size), size % 4);
            (void)media->selectedStreamWithType(VNKStreamType::Audio);
            (void)media->httpHeaders();
            for (const auto& part : media->parts()) {
                (void)part->mediaIndexThumbURLWithOffset(double(size) / 3);
                (void)part->selectedStreamWithType(VNKStreamType::Subtitle);
            }
            (void)media->XMLString();
        }
    }
    return 0;
}
