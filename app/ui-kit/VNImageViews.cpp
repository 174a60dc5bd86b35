/*
 * Keeps image views in step with what they show: a template copy for tinting, an iPad shift of the
 * stored size class, and an artwork view whose setter drops repeats and settles the content mode
 * before the image goes in.
 */
#include "app/ui-kit/VNImageViews.h"

#include "app/ui-kit/VNColors.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/images/VNKImageViewAdditions.h"

void vn_enableTintingForCurrentImage(platform::ui::ImageView& view) {
    auto image = std::dynamic_pointer_cast<VNKImage>(view.image());
    if (image && !vn_isTemplateImage(image)) view.setImage(vn_imageWithTemplateRendering(image));
}

int64_t vn_deviceImageTranscodedSize(const platform::ui::ImageView& view) {
    int64_t stored = vnk_imageTranscodedSize(view);
    return VNKIsPad() && stored != 0 ? stored - 1 : stored;
}

void setVn_deviceImageTranscodedSize(platform::ui::ImageView& view, int64_t size) {
    // Zero passes through unshifted in both directions; on iPad a class of 3 is stored as 4 and
    // read back as 3.
    vnk_setImageTranscodedSize(view, VNKIsPad() && size != 0 ? size + 1 : size);
}

void VNVornImageViewAligned::init() {
    ImageView::init();
    setBackgroundColor(VNColorBorder());
    vnk_setLoadingPlaceholderImage(*this, VNImageChevronPlaceholder());
    // Through our own setter, so the placeholder starts fitted like every later one.
    setImage(VNImageChevronPlaceholder());
}

void VNVornImageViewAligned::setImage(platform::runtime::ObjectPtr image) {
    auto current = std::dynamic_pointer_cast<VNKImage>(this->image());
    auto next = std::dynamic_pointer_cast<VNKImage>(image);
    // vn_imagesEqual compares the template mark too, so a tinted copy of the current image still
    // gets through.
    if (image == this->image() || (current && next && vn_imagesEqual(current, next))) return;
    auto mode = contentModeForImage(next);
    if (mode != contentMode()) setContentMode(mode);
    ImageView::setImage(std::move(image));
}
