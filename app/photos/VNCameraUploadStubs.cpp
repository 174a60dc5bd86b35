#include "app/photos/VNCameraUploadStubs.h"

#include "platform/runtime/Idioms.h"

void VNNavigationMenuCameraUploadStatusView::init() {
    View::init();
    std::weak_ptr<VNNavigationMenuCameraUploadStatusView> weak =
        std::static_pointer_cast<VNNavigationMenuCameraUploadStatusView>(shared_from_this());
    addGestureRecognizer(vn::make<platform::ui::TapGestureRecognizer>([weak](platform::ui::GestureRecognizer& recognizer) {
        auto view = weak.lock();
        if (view && recognizer.state() == platform::ui::GestureRecognizerState::Ended && view->tapHandler_) view->tapHandler_();
    }));
}
