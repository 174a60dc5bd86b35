/*
 * Lists a server's channels, opens one of them, follows or mutes tags and loads filter values. The
 * two list loaders number their requests: the counter goes up as a load starts, and an answer
 * whose number is no longer the latest leaves the state alone. Their callbacks hold the controller
 * weakly, so once it is gone the answer is dropped and the completion is not called. A tag toggle
 * instead keeps its controller alive until the answer, because it shows the new value first and
 * may have to undo it.
 */
#include "kit/content/VNKChannelsAndTags.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/content/VNKItemRequests.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/model/VNKMetadata.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cctype>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Works on its own copy, byte by byte. The lambda takes unsigned char because std::tolower is
// undefined for the negative values that bytes above 127 become where char is signed.
std::string channelNameLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The hidden list is checked first, so it wins even over a channel that names "*". A channel
// without an identifier cannot be hidden this way, and one with no platforms, or an empty list of
// them, counts as usable everywhere. One that names only other platforms is dropped.
bool channelUsableHere(const VNKChannel& channel) {
    const auto& hidden = VNKChannelListController::hiddenChannelIdentifiers();
    if (channel.identifier && std::find(hidden.begin(), hidden.end(), *channel.identifier) != hidden.end()) return false;
    if (!channel.platforms || channel.platforms->empty()) return true;
    for (const auto& platform : *channel.platforms) {
        auto name = platform.stringValue();
        if (name == "iOS" || name == "*") return true;
    }
    return false;
}

}  // namespace

// MARK: Channel list

const std::vector<std::string>& VNKChannelListController::hiddenChannelIdentifiers() {
    static const std::vector<std::string> identifiers = {"com.vornapp.plugins.aperture", "com.vornapp.plugins.iphoto",
                                                         "com.vornapp.plugins.itunes"};
    return identifiers;
}

// Sorts a fresh copy on each call; the container keeps the server's order. With case ignored
// "apple" comes before "Zoo", which a plain byte comparison would reverse. Channels with equal
// names stay in the server's order, and nameless ones come first.
std::vector<std::shared_ptr<VNKChannel>> VNKChannelListController::channels() const {
    auto list = channelContainer_ ? channelContainer_->childrenOfKind<VNKChannel>() : std::vector<std::shared_ptr<VNKChannel>>{};
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return channelNameLowercased(a->name.value_or("")) < channelNameLowercased(b->name.value_or(""));
    });
    return list;
}

// Without a source the completion runs before this returns. Otherwise a second update makes the
// counter 2, so the answer to load 1 no longer matches and cannot replace the newer list.
void VNKChannelListController::updateWithCompletionHandler(Completion completion) {
    if (!contentSource_) return completion ? completion(platform::Error::make("VNKContentSource", 1)) : void();
    std::weak_ptr<VNKChannelListController> weak = std::static_pointer_cast<VNKChannelListController>(shared_from_this());
    const uint64_t load = ++channelsLoad_;
    contentSource_->containerWithPathCompletionHandler(
        "/channels/all", [weak, completion, load](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container,
                                                  const platform::ErrorPtr& error) {
            auto controller = weak.lock();
            if (!controller) return;
            // A later update owns the list: this answer, however late, tells only its own caller.
            if (controller->channelsLoad_ != load) return completion ? completion(error) : void();
            // Stays null on failure, so a failed update also clears the list shown before it.
            std::shared_ptr<VNKContainer> kept;
            if (container && !error) {
                std::vector<VNKModelPtr> children;
                for (const auto& channel : container->childrenOfKind<VNKChannel>())
                    if (channelUsableHere(*channel)) children.push_back(channel);
                // Narrowed before the container is published, so observers don't see the channels
                // that were left out.
                container->setChildren(children);
                kept = container;
            }
            controller->willChangeValueForKey("channelContainer");
            controller->channelContainer_ = kept;
            controller->didChangeValueForKey("channelContainer");
            if (completion) completion(error);
        });
}

// MARK: One channel

namespace {
std::shared_ptr<VNKContainer> channelParent(const std::shared_ptr<VNKChannel>& channel) {
    return channel ? std::dynamic_pointer_cast<VNKContainer>(channel->parent()) : nullptr;
}
}  // namespace

// The base is initialised before channel_, so the parameter is still intact when its parent is
// read. After the move only channel_ may be used, as the body does. The key is resolved against
// the parent container, or taken as it is when there is none.
VNKChannelController::VNKChannelController(std::shared_ptr<VNKChannel> channel)
    : VNKContentController(channelParent(channel) ? channelParent(channel)->contentSource() : nullptr), channel_(std::move(channel)) {
    auto parent = channelParent(channel_);
    auto key = channel_ && channel_->key ? *channel_->key : std::string();
    setPathParameters(parent ? parent->URLStringWithRelativePath(key) : key, std::nullopt);
}

int64_t VNKChannelController::contentType() const {
    auto items = container() ? container()->childrenOfKind<VNKMetadata>() : std::vector<std::shared_ptr<VNKMetadata>>{};
    return items.empty() ? 0 : items.front()->contentType();
}

// The base class picks contentTitle() by this value; the 0 of an empty list matches none of its
// cases, so there is no title until items arrive.
int64_t VNKChannelController::metadataType() const {
    auto items = container() ? container()->childrenOfKind<VNKMetadata>() : std::vector<std::shared_ptr<VNKMetadata>>{};
    return items.empty() ? 0 : static_cast<int64_t>(items.front()->type());
}

// MARK: Tags

void VNKTagController::toggleActionFeatureValueReverse(int64_t feature, bool reverse,
                                                       std::function<void(const platform::ErrorPtr&)> completion) {
    // A missing source, an unsupported action and an empty path all end in the same error,
    // delivered before this returns. toggle() relies on that error arriving to undo its change.
    auto path = contentSource_ ? contentSource_->pathForActionFeature(feature, reverse) : std::nullopt;
    if (!path || path->empty()) {
        if (completion) completion(platform::Error::make("VNKTagController", -1));
        return;
    }
    Dictionary parameters{{"ratingKey", Value(tagModel_ && tagModel_->ratingKey ? *tagModel_->ratingKey : std::string())}};
    VNKContentSourceSendRequest(contentSource_, "PUT", *path, parameters, std::move(completion));
}

// One routine serves both flags through the member pointer. For a tag not yet followed, before is
// false: the tag shows true at once, the request goes out with reverse false, and a refusal shows
// false again.
void VNKTagController::toggle(int64_t feature, bool VNKTag::*flag) {
    if (!tagModel_) return;
    bool before = (*tagModel_).*flag;
    // Held until the answer: a refusal is announced even when the screen that toggled has closed,
    // or the other screens would keep showing the value the server refused.
    auto self = std::static_pointer_cast<VNKTagController>(shared_from_this());
    auto tag = tagModel_;
    // The server kept the value shown: show it again, and tell the screens.
    auto showing = [self, tag, flag](bool value) {
        return [self, tag, flag, value] {
            (*tag).*flag = value;
            platform::foundation::NotificationCenter::defaultCenter()->post(VNKTagControllerDidUpdateTagNotification, self);
        };
    };
    // Noted and flipped before the request: a request that cannot be made fails at once, and its
    // undo must come after the flip, not before it.
    const int value = int(feature);
    // The tag's address, the feature and the returned edit go to the end call together. The
    // completion below captures the tag itself, which keeps that address valid until then.
    const auto edit = VNKBeginPendingEdit(tag.get(), value, showing(before));
    (*tagModel_).*flag = !before;
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKTagControllerDidUpdateTagNotification, shared_from_this());
    // The old value doubles as the direction: a flag that was set needs the reverse action to
    // clear it.
    toggleActionFeatureValueReverse(feature, before, [tag, value, edit, edited = showing(!before)](const platform::ErrorPtr& error) {
        if (error) VN_LOG_ERROR("Error toggling tag: " + error->description());
        VNKEndPendingEdit(tag.get(), value, edit, error != nullptr, edited);
    });
}

void VNKTagController::toggleFollowed() { toggle(VNKContentSourceFeatureFollow, &VNKTag::followed); }

// The base version does nothing, so a mute asked of a topic's controller has no effect.
void VNKChannelModelController::toggleMute() { toggle(VNKContentSourceFeatureMute, &VNKTag::muted); }

// MARK: Filter values

VNKFilterController::VNKFilterController(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKFilterCategory> filterCategory,
                                         VNKMetadataType metadataType)
    : contentSource_(std::move(contentSource)),
      filterCategory_(std::move(filterCategory)),
      metadataType_(metadataType == VNKMetadataType::PhotoAlbum ? VNKMetadataType::Photo : metadataType) {}

// Callers learn of the result through the completion, as no key change is announced here. Without
// a source or a category it fails at once and leaves the values and the counter untouched.
void VNKFilterController::loadFiltersWithCompletionHandler(Completion completion) {
    if (!contentSource_ || !filterCategory_) return completion ? completion(platform::Error::make("VNKContentSource", 1)) : void();
    Dictionary parameters{{"type", Value(static_cast<int64_t>(metadataType_))}};
    std::weak_ptr<VNKFilterController> weak = std::static_pointer_cast<VNKFilterController>(shared_from_this());
    auto category = filterCategory_;
    const uint64_t load = ++filtersLoad_;
    contentSource_->containerWithPathParametersCompletionHandler(
        filterCategory_->key.value_or(""), &parameters,
        [weak, category, completion, load](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container,
                                           const platform::ErrorPtr& error) {
            auto controller = weak.lock();
            if (!controller) return;
            // A later load owns the values: this answer, however late, tells only its own caller.
            if (controller->filtersLoad_ != load) return completion ? completion(error) : void();
            // Cleared before the error is looked at: a failed load leaves no values at all, which
            // differs from an answer that lists none and leaves an empty vector.
            controller->filters_.reset();
            if (container && !error) {
                std::vector<std::shared_ptr<VNKFilter>> filters;
                for (const auto& child : container->allChildren()) {
                    auto key = child->valueForKey("key");
                    auto title = child->valueForKey("title");
                    // Read by key name, so the children may be of different model types. An absent
                    // key or title stays absent instead of turning into text.
                    filters.push_back(std::make_shared<VNKFilter>(category->name,
                                                                  key.isNilOrNull() ? std::nullopt : std::optional(key.stringValue()),
                                                                  title.isNilOrNull() ? std::nullopt : std::optional(title.stringValue())));
                }
                controller->filters_ = std::move(filters);
            }
            // Set after a failure too: it tells that an answer came, not that filters_ holds
            // values.
            controller->filtersLoaded_ = true;
            if (completion) completion(error);
        });
}
