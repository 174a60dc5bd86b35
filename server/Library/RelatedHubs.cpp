#include "server/Library/RelatedHubs.h"

#include <mutex>

namespace vorn::server {

namespace {
std::mutex gRelatedHubsLock;
RelatedHubsWriter gRelatedHubsWriter;
}  // namespace

void setRelatedHubsWriter(RelatedHubsWriter writer) {
    std::lock_guard<std::mutex> guard(gRelatedHubsLock);
    gRelatedHubsWriter = std::move(writer);
}

void addRelatedHubs(MetadataItem& item, const SerializationRequest& request, MediaContainer& hubs) {
    RelatedHubsWriter writer;
    {
        std::lock_guard<std::mutex> guard(gRelatedHubsLock);
        writer = gRelatedHubsWriter;
    }
    if (writer) writer(item, request, hubs);
}

}  // namespace vorn::server
