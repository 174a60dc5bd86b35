/*
 * Guards the image, the window flag and the transition record with one mutex; the getters return
 * copies made under it.
 */
#include "platform/ui/ImageView.h"

namespace platform::ui {

runtime::ObjectPtr ImageView::image() const {
    std::lock_guard g(m_);
    return image_;
}
void ImageView::setImage(runtime::ObjectPtr image) {
    std::lock_guard g(m_);
    image_ = std::move(image);
}

bool ImageView::isInWindow() const {
    std::lock_guard g(m_);
    return inWindow_;
}
void ImageView::setInWindow(bool inWindow) {
    std::lock_guard g(m_);
    inWindow_ = inWindow;
}

void ImageView::transitionWithCrossDissolve(double duration, const std::function<void()>& change) {
    {
        std::lock_guard g(m_);
        lastTransitionDuration_ = duration;
        ++transitionCount_;
    }
    // Runs after the lock is released, because std::mutex is not recursive: a change that calls
    // setImage would otherwise block on m_.
    if (change) change();
}

double ImageView::lastTransitionDuration() const {
    std::lock_guard g(m_);
    return lastTransitionDuration_;
}
size_t ImageView::transitionCount() const {
    std::lock_guard g(m_);
    return transitionCount_;
}

}  // namespace platform::ui
