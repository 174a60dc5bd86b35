/*
 * Two layers of observation feed the delegate: one on the local player for the engine, and one on
 * the current engine for its item. When the engine changes, setPlaybackEngine moves the second
 * observation over before the delegate is told. Nothing about the item is cached; the getters ask
 * the engine each time, so a delegate that reads back from a callback gets the present value.
 */
#include "kit/playback/view/VNKVideoPlaybackViewModel.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKPlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"

std::shared_ptr<VNKVideoPlaybackViewModel> VNKVideoPlaybackViewModel::initWithLocalPlayer(std::shared_ptr<VNKLocalPlayer> localPlayer) {
    return vn::make<VNKVideoPlaybackViewModel>(std::move(localPlayer));
}

void VNKVideoPlaybackViewModel::init() {
    Object::init();
    // Without a player nothing is observed and the engine stays null unless it is set by hand; the
    // getters then return null or false.
    if (!localPlayer_) return;
    // The blocks hold the model weakly, so observing does not keep it alive; each one locks the
    // pointer and gives up if the model is gone.
    auto weak = vn::weakSelf(this);
    vnk_observeKeyPathNotRetainingObjectOptionsBlock(*this, "lastActiveVideoPlayingEngine", localPlayer_, 0,
                                                     [weak](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary&) {
                                                         auto self = weak.lock();
                                                         if (self)
                                                             self->setPlaybackEngine(self->localPlayer_->lastActiveVideoPlayingEngine());
                                                     });
    // A start on the same engine may come with a new layer: the view checks it again.
    vnk_observeNotificationObjectWithBlock(*this, VNKPlayerDidStartPlaying, localPlayer_.get(),
                                           [weak](const platform::foundation::Notification&) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               if (auto d = self->delegate()) d->videoPlaybackViewModelPlaybackEngineDidUpdate(*self);
                                           });
    // Takes the engine that was active before observing began. It is assigned directly, without
    // telling the delegate; a view that attaches later reads it for itself.
    playbackEngine_ = localPlayer_->lastActiveVideoPlayingEngine();
    observeEngine();
}

// Must follow each assignment of playbackEngine_, since it watches whichever engine is held at
// that moment.
void VNKVideoPlaybackViewModel::observeEngine() {
    if (!playbackEngine_) return;
    auto weak = vn::weakSelf(this);
    vnk_observeKeyPathNotRetainingObjectOptionsBlock(*this, "currentObject", playbackEngine_, 0,
                                                     [weak](const platform::runtime::ObjectPtr&, const platform::foundation::Dictionary&) {
                                                         auto self = weak.lock();
                                                         if (!self) return;
                                                         // The delegate is held weakly, so it is locked for
                                                         // the call and skipped once its owner is gone.
                                                         if (auto d = self->delegate())
                                                             d->videoPlaybackViewModelCurrentObjectDidChange(*self);
                                                     });
}

void VNKVideoPlaybackViewModel::setPlaybackEngine(const std::shared_ptr<VNKPlaybackEngine>& engine) {
    if (engine == playbackEngine_) return;
    // The observation does not retain the engine, so it is removed while playbackEngine_ still
    // keeps the old one alive. Left in place, it would go on reporting item changes of an engine
    // no longer followed.
    if (playbackEngine_) vnk_unobserveAllKeyPathsOfUnretainedObject(*this, playbackEngine_.get());
    playbackEngine_ = engine;
    observeEngine();
    // Told last, so the delegate finds the new engine already in place and observed. This one call
    // also stands for the change of item, as no separate item callback is sent.
    if (auto d = delegate()) d->videoPlaybackViewModelPlaybackEngineDidUpdate(*this);
}

std::shared_ptr<VNKMetadata> VNKVideoPlaybackViewModel::currentObject() const {
    return playbackEngine_ ? playbackEngine_->currentObject() : nullptr;
}

std::shared_ptr<VNKOverlay> VNKVideoPlaybackViewModel::currentObjectOverlay() const {
    // Held in a local so that the null check and the read concern the same item.
    auto object = currentObject();
    return object ? object->overlay() : nullptr;
}

// Answers for the item only; whether a view allows overlays at all is that view's own setting.
bool VNKVideoPlaybackViewModel::shouldShowOverlay() const {
    if (!localPlayer_ || !playbackEngine_) return false;
    auto object = currentObject();
    return object && object->hasOverlay();
}
