#include "platform/ui/ViewSnapshot.h"

namespace platform::ui {

std::shared_ptr<ViewSnapshotImage> renderViewInImageContext(const View& view, Size size, bool opaque, double scale) {
    auto image = std::make_shared<ViewSnapshotImage>();
    image->size = size;
    image->opaque = opaque;
    image->scale = scale > 0 ? scale : 1;
    image->backgroundColor = view.backgroundColor();
    image->source = std::static_pointer_cast<const View>(view.shared_from_this());
    return image;
}

}  // namespace platform::ui
