// The versions, parts and streams of an item, reached through its first version.

#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"

// Returns a new list by value, so a caller can go on iterating over it after the item's children
// change.
std::vector<std::shared_ptr<VNKMedia>> VNKMetadata::medias() const { return childrenOfKind<VNKMedia>(); }

std::shared_ptr<VNKMedia> VNKMetadata::firstMedia() const {
    auto all = medias();
    // The first child of that kind stands for the item in the lookups below.
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<VNKPart> VNKMetadata::firstPart() const {
    auto media = firstMedia();
    return media ? media->firstPart() : nullptr;
}

std::optional<std::vector<std::shared_ptr<VNKStream>>> VNKMetadata::streamsWithType(VNKStreamType streamType) const {
    auto media = firstMedia();
    // Nullopt means that the item has no media at all, as distinct from a media without streams of
    // this type.
    if (!media) return std::nullopt;
    return media->streamsWithType(streamType);
}

std::shared_ptr<VNKStream> VNKMetadata::selectedStreamWithType(VNKStreamType streamType) const {
    auto media = firstMedia();
    return media ? media->selectedStreamWithType(streamType) : nullptr;
}
