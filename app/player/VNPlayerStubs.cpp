/*
 * Counts each finished stop gesture before telling the delegate, if one is still alive, and wraps
 * a fixed-size button as the cast item.
 */
#include "app/player/VNPlayerStubs.h"

void VNMiniPlayerView::handleStopGestureDidFinish() {
    ++stops_;
    if (auto delegate = delegate_.lock()) delegate->miniPlayerViewDidStop(*this);
}

VNCastBarButtonItem::VNCastBarButtonItem() {
    auto button = std::make_shared<platform::ui::Button>();
    button->setFrame({0, 0, 32, 44});
    button->setAccessibilityIdentifier("cast");
    setCustomView(button);
}
