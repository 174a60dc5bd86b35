/*
 * Builds the options through one base initializer, so that an index or a conflict handler is
 * always paired with the preference that fits it.
 */
#include "kit/playback/queues/VNKMediaSelectionOptions.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

// With VNKMediaPreferenceIndex passed here, the index stays at its default of 0 until
// setPreferredMediaIndex changes it.
std::shared_ptr<VNKMediaSelectionOptions> VNKMediaSelectionOptions::initWithMediaPreference(int64_t mediaPreference) {
    auto options = vn::make<VNKMediaSelectionOptions>();
    options->mediaPreference_ = mediaPreference;
    return options;
}

std::shared_ptr<VNKMediaSelectionOptions> VNKMediaSelectionOptions::initWithPreferredMediaIndex(uint64_t index) {
    VNK_ASSERT(index != NotFoundIndex, "Cannot initialize VNKMediaSelectionOptions: invalid mediaIndex parameter.");
    auto options = initWithMediaPreference(VNKMediaPreferenceIndex);
    options->preferredMediaIndex_ = index;
    return options;
}

std::shared_ptr<VNKMediaSelectionOptions> VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(
    std::shared_ptr<VNKLiveChannelPlaybackConflictHandler> handler) {
    // A handler says nothing about versions, so the preference stays at none.
    auto options = initWithMediaPreference(VNKMediaPreferenceNone);
    options->handler_ = std::move(handler);
    return options;
}
