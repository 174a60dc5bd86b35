#include "app/ui-kit/VNNibView.h"

#include "platform/ui/NibRegistry.h"

std::shared_ptr<platform::ui::View> VNNibView::awakeAfterUsingCoder() {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // The nib's own content, or a placeholder inside the nib being loaded (it would load itself forever).
    if (!subviews().empty() || platform::ui::NibRegistry::isLoading(className())) return self;
    auto loaded = vn_viewFromNibWithOwner(className(), nullptr);
    if (!loaded) return self;
    loaded->setTranslatesAutoresizingMaskIntoConstraints(false);
    loaded->setFrame(frame());
    loaded->setAutoresizingMask(autoresizingMask());
    loaded->setAlpha(alpha());
    loaded->setHidden(isHidden());
    return loaded;
}
