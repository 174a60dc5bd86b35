#pragma once
// The small loaders and toggles around a source's channels and tags: the channels of a server
// this device can use, following and muting the tags of a media provider, and the values of one
// filter category. All on the main thread.

#include "kit/content/VNKContentController.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKTag.h"
#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;

// Posted by a tag controller (the object) after it changed its tag.
inline const std::string VNKTagControllerDidUpdateTagNotification = "VNKTagControllerDidUpdateTagNotification";

class VNKChannelListController : public platform::runtime::Object {
    VN_CLASS(VNKChannelListController, Object)
    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    explicit VNKChannelListController(std::shared_ptr<VNKContentSource> contentSource) : contentSource_(std::move(contentSource)) {}
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKContainer>& channelContainer() const { return channelContainer_; }
    // The kept channels sorted by name, ignoring case.
    std::vector<std::shared_ptr<VNKChannel>> channels() const;
    static std::vector<std::string> keyPathsForValuesAffectingChannels() { return {"channelContainer"}; }
    // Channels that are never shown, whatever their platforms.
    static const std::vector<std::string>& hiddenChannelIdentifiers();

    // GET "/channels/all", keeping the channels this device can use.
    void updateWithCompletionHandler(Completion completion);

private:
    const std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKContainer> channelContainer_;
    // Counts the list loads; only the latest one's answer becomes the list.
    uint64_t channelsLoad_ = 0;
};

// One channel's content: the channel's key below the list it came from, loaded whole.
class VNKChannelController : public VNKContentController {
    VN_CLASS(VNKChannelController, VNKContentController)
    explicit VNKChannelController(std::shared_ptr<VNKChannel> channel);
    const std::shared_ptr<VNKChannel>& channel() const { return channel_; }
    // Those of the first item listed (0 while the list is empty).
    int64_t contentType() const override;
    int64_t metadataType() const override;

private:
    std::shared_ptr<VNKChannel> channel_;
};

// Follows and mutes a tag on its media provider. The change shows at once; a refused request
// puts the value back and announces the tag again.
class VNKTagController : public platform::runtime::Object {
    VN_CLASS(VNKTagController, Object)
    VNKTagController(std::shared_ptr<VNKTag> tag, std::shared_ptr<VNKContentSource> contentSource)
        : tagModel_(std::move(tag)), contentSource_(std::move(contentSource)) {}

    const std::shared_ptr<VNKTag>& tagModel() const { return tagModel_; }
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }

    // PUT of the action's path (its reverse path to undo) with the tag's "ratingKey".
    void toggleActionFeatureValueReverse(int64_t feature, bool reverse,
                                         std::function<void(const platform::ErrorPtr&)> completion = nullptr);
    void toggleFollowed();
    virtual void toggleMute() {}

protected:
    void toggle(int64_t feature, bool VNKTag::*flag);

private:
    const std::shared_ptr<VNKTag> tagModel_;
    const std::shared_ptr<VNKContentSource> contentSource_;
};

class VNKChannelModelController : public VNKTagController {
    VN_CLASS(VNKChannelModelController, VNKTagController)
    using VNKTagController::VNKTagController;
    void toggleMute() override;
};

class VNKTopicModelController : public VNKTagController {
    VN_CLASS(VNKTopicModelController, VNKTagController)
    using VNKTagController::VNKTagController;
};

// The values of one filter category, for the sort and filter sheet.
class VNKFilterController : public platform::runtime::Object {
    VN_CLASS(VNKFilterController, Object)
    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    // Photo albums ask for photos' values.
    VNKFilterController(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKFilterCategory> filterCategory,
                        VNKMetadataType metadataType);

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKFilterCategory>& filterCategory() const { return filterCategory_; }
    VNKMetadataType metadataType() const { return metadataType_; }
    const std::optional<std::vector<std::shared_ptr<VNKFilter>>>& filters() const { return filters_; }
    bool filtersLoaded() const { return filtersLoaded_; }

    void loadFiltersWithCompletionHandler(Completion completion);

private:
    const std::shared_ptr<VNKContentSource> contentSource_;
    const std::shared_ptr<VNKFilterCategory> filterCategory_;
    const VNKMetadataType metadataType_;
    std::optional<std::vector<std::shared_ptr<VNKFilter>>> filters_;
    bool filtersLoaded_ = false;
    // Counts the value loads; only the latest one's answer becomes the values.
    uint64_t filtersLoad_ = 0;
};
