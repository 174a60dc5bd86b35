#pragma once
// Which version of an item a play request prefers. Carried by requests and queues; read by the
// playback session.

#include "platform/base/Object.h"

#include <cstdint>

enum VNKMediaPreference : int64_t {
    VNKMediaPreferenceNone = 0,
    VNKMediaPreferenceIndex = 2,  // the version at preferredMediaIndex
};

class VNKMediaSelectionOptions : public platform::runtime::Object {
    VN_CLASS(VNKMediaSelectionOptions, Object)

    VNKMediaSelectionOptions() = default;
    static std::shared_ptr<VNKMediaSelectionOptions> initWithPreferredMediaIndex(uint64_t index) {
        auto options = vn::make<VNKMediaSelectionOptions>();
        options->mediaPreference_ = VNKMediaPreferenceIndex;
        options->preferredMediaIndex_ = index;
        return options;
    }

    int64_t mediaPreference() const { return mediaPreference_; }
    uint64_t preferredMediaIndex() const { return preferredMediaIndex_; }

private:
    int64_t mediaPreference_ = VNKMediaPreferenceNone;
    uint64_t preferredMediaIndex_ = 0;
};
