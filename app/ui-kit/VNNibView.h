#pragma once
// Views whose content is laid out in the nib named after their class. Made in code, such a view
// is the nib's own view with the frame applied; an empty placeholder of the class in another nib
// is replaced by the nib's view, which takes over the placeholder's frame, autoresizing mask,
// alpha and hidden flag. Subclasses declare their own VN_CLASS name: it names the nib.

#include "app/ui-kit/VNViewCategories.h"
#include "platform/ui/View.h"

#include <memory>

class VNNibView : public platform::ui::View {
    VN_CLASS(VNNibView, View)

    // initWithFrame: the view loaded from T's nib with the frame, or null when the nib gives none.
    template <class T>
    static std::shared_ptr<T> createWithFrame(platform::ui::Rect frame) {
        auto view = std::dynamic_pointer_cast<T>(vn_viewFromNib<T>());
        if (view) view->setFrame(frame);
        return view;
    }

    std::shared_ptr<platform::ui::View> awakeAfterUsingCoder() override;
};
