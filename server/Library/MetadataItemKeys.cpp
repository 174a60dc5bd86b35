/*
 * Builds the request paths and image addresses an item gives out, from its own fields alone and
 * without a database read.
 */
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"

namespace vorn::server {

std::string MetadataItem::buildKey() const {
    const std::string number = std::to_string(id);
    std::string key;
    switch (metadata_type) {
        case 1:
        case 4:
        case 10:
        case 12:
        case 13: key = "/library/metadata/" + number; break;
        case 15: key = "/playlists/" + number + "/items"; break;
        case 16: key = "/playlists?parent=" + number; break;
        // Types not listed above lead to their children: item 42 of type 2 gives
        // "/library/metadata/42/children", while type 1 gives "/library/metadata/42".
        default: key = "/library/metadata/" + number + "/children"; break;
    }
    return keySuffix.empty() ? key : key + "?" + keySuffix;
}

std::string MetadataItem::buildImageUrl(const std::string& kind, const std::string& storedUrl) const {
    return timestampedImageUrl(id, kind, storedUrl, added_at, updated_at, "/library/metadata/");
}

std::string MetadataItem::playlistTypeName(int leafType) {
    switch (leafType) {
        case 1: return "video";
        case 10: return "audio";
        case 13: return "photo";
        // An unknown leaf type gives an empty name, not an error.
        default: return "";
    }
}

}  // namespace vorn::server
