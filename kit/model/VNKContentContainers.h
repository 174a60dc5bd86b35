#pragma once
// The nested containers a detail answer carries inside an item (extras, on deck, related
// content, popular leaves, airings) and the channel an item belongs to. The content side of the
// kit gives the airing and related containers their behaviour; the model only needs their
// identity to route them and the items they hold.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKTag.h"

// Every child of an extras container is an extra, whatever its element name; extras are never synced.
class VNKExtrasContainer : public VNKContainer {
    VNK_MODEL(VNKExtrasContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool allowSync() const override { return false; }
};

class VNKOnDeckContainer : public VNKContainer {
    VNK_MODEL(VNKOnDeckContainer, VNKContainer)
};

class VNKPopularLeavesContainer : public VNKContainer {
    VNK_MODEL(VNKPopularLeavesContainer, VNKContainer)
    // Every child is an item.
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

// An item's related content: its related lists ("Directory") and hubs.
class VNKRelatedContentContainer : public VNKContainer {
    VNK_MODEL(VNKRelatedContentContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

class VNKAiringNextContainer : public VNKContainer {
    VNK_MODEL(VNKAiringNextContainer, VNKContainer)
    // Every child is an item.
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

class VNKAiringNowContainer : public VNKContainer {
    VNK_MODEL(VNKAiringNowContainer, VNKContainer)
    // Every child is an item.
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

// The channel tag of an item: a channel a user can follow or mute on a media provider.
class VNKChannelModel : public VNKTag {
    VNK_MODEL(VNKChannelModel, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Channel"; }
    // One "key=value" pair naming the channel's content.
    std::optional<std::string> filter;
    std::optional<std::string> thumb;
    // The filter titled with the tag, when `filter` is exactly one pair.
    std::shared_ptr<VNKFilter> vnkFilter() const;
};
