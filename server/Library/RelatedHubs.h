#pragma once
// Library items that a request asks to carry their related hubs ("includeRelated") get them
// from the hubs handler, which sits above the library models and installs itself here.
#include <functional>

namespace vorn::server {

class MediaContainer;
class MetadataItem;
class SerializationRequest;

using RelatedHubsWriter = std::function<void(MetadataItem& item, const SerializationRequest& request, MediaContainer& hubs)>;

void setRelatedHubsWriter(RelatedHubsWriter writer);
// Appends the item's related hubs; nothing while no writer is installed.
void addRelatedHubs(MetadataItem& item, const SerializationRequest& request, MediaContainer& hubs);

}  // namespace vorn::server
