#pragma once
// What the theme music and the last-playing state need of the player manager: the local player,
// the player the app controls now, and the object that posts "VNKDeviceManagerSelectedDeviceDidChange"
// when that player changes.

#include "kit/playback/queues/VNKPlayer.h"

#include <memory>

class VNKActivePlayerSource {
public:
    virtual ~VNKActivePlayerSource() = default;
    virtual std::shared_ptr<VNKPlayer> localPlayer() const = 0;
    virtual std::shared_ptr<VNKPlayer> activePlayer() const = 0;
    // The sender of the change notification (observations match it by identity).
    virtual const platform::runtime::Object* activePlayerChangeSender() const = 0;
};
