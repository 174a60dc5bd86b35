#pragma once
// Which version of an item a play should use (none in particular, the synced copy, or the one at
// an index), and who settles a tuner conflict when the item is a live channel.

#include "platform/base/Object.h"

#include <cstdint>
#include <limits>
#include <memory>

class VNKLiveChannelPlaybackConflictResolver;

class VNKLiveChannelPlaybackConflictHandler {
public:
    virtual ~VNKLiveChannelPlaybackConflictHandler() = default;
    virtual void handleLiveChannelPlaybackConflictWithResolver(const std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>& resolver) = 0;
};

enum VNKMediaPreference : int64_t {
    VNKMediaPreferenceNone = 0,
    VNKMediaPreferenceSynced = 1,
    VNKMediaPreferenceIndex = 2,
};

class VNKMediaSelectionOptions : public platform::runtime::Object {
    VN_CLASS(VNKMediaSelectionOptions, Object)

    // The platform's not-found index.
    static constexpr uint64_t NotFoundIndex = uint64_t(std::numeric_limits<int64_t>::max());

    static std::shared_ptr<VNKMediaSelectionOptions> initWithMediaPreference(int64_t mediaPreference);
    static std::shared_ptr<VNKMediaSelectionOptions> initWithPreferredMediaIndex(uint64_t index);
    static std::shared_ptr<VNKMediaSelectionOptions> initWithLiveChannelPlaybackConflictHandler(
        std::shared_ptr<VNKLiveChannelPlaybackConflictHandler> handler);

    int64_t mediaPreference() const { return mediaPreference_; }
    uint64_t preferredMediaIndex() const { return preferredMediaIndex_; }
    void setPreferredMediaIndex(uint64_t index) { preferredMediaIndex_ = index; }
    const std::shared_ptr<VNKLiveChannelPlaybackConflictHandler>& liveChannelPlaybackConflictHandler() const { return handler_; }

private:
    int64_t mediaPreference_ = VNKMediaPreferenceNone;
    uint64_t preferredMediaIndex_ = 0;
    std::shared_ptr<VNKLiveChannelPlaybackConflictHandler> handler_;
};
