#pragma once
// A picture of a view as it looks now: what rendering its layer into an image context gives.
// Headless there are no pixels; the image remembers the view it shows, the size and scale it
// was rendered at, and the view's background colour at that moment.

#include "platform/ui/View.h"

#include <memory>

namespace platform::ui {

class ViewSnapshotImage : public runtime::Object {
    VN_CLASS(ViewSnapshotImage, Object)
    Size size;
    double scale = 1;
    bool opaque = false;
    ColorPtr backgroundColor;
    std::weak_ptr<const View> source;
};

// A scale of 0 renders at 1.
std::shared_ptr<ViewSnapshotImage> renderViewInImageContext(const View& view, Size size, bool opaque, double scale);

}  // namespace platform::ui
