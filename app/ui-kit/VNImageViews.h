#pragma once
// Image-view additions and the app's artwork view, which shows the app placeholder while loading.

#include "app/ui-kit/VNImages.h"
#include "platform/ui/ImageView.h"

#include <cstdint>
#include <memory>

// The view's image again, in template rendering: it takes the view's tint colour.
void vn_enableTintingForCurrentImage(platform::ui::ImageView& view);

// The image-size class of the images loaded into the view. On iPad a non-zero class is stored
// one step larger in the kit's transcoded size and read back one step smaller.
int64_t vn_deviceImageTranscodedSize(const platform::ui::ImageView& view);
void setVn_deviceImageTranscodedSize(platform::ui::ImageView& view, int64_t size);

class VNVornImageViewAligned : public platform::ui::ImageView {
    VN_CLASS(VNVornImageViewAligned, ImageView)

    // Background VNColorBorder, the chevron placeholder as loading placeholder and as image.
    void init() override;
    // Nothing for an image equal to the current one; otherwise the content mode follows the image.
    void setImage(platform::runtime::ObjectPtr image) override;
};
