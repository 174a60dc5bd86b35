#pragma once
// The app's named images and the ways it derives images: a solid colour, a monogram, a tinted or
// opaque copy, a round crop, an aspect-filled rectangle. Named images come from the PNG files of
// the main bundle's "images" folder; each accessor makes its image once and hands out that one
// object for the rest of the process (null when the file is missing or unreadable). Derived
// images are drawn at the main screen's scale and are new objects.

#include "app/ui-kit/VNTextFormatting.h"  // vn_initials
#include "kit/images/VNKImage.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

using VNImagePtr = std::shared_ptr<VNKImage>;

// The image of that resource name, read fresh (no cache).
VNImagePtr VNImageNamed(const std::string& name);

VNImagePtr VNImageBackButton();
VNImagePtr VNImageBorderStretch();
VNImagePtr VNImageBorderStretchHighlighted();
VNImagePtr VNImageDestructiveStretch();
VNImagePtr VNImageDestructiveStretchHighlighted();
VNImagePtr VNImageWatermark();
VNImagePtr VNImageChevronPlaceholder();
VNImagePtr VNImageChevronFeatured();
VNImagePtr VNImageNavigationLogo();
VNImagePtr VNImageFilterIndicatorActive();
VNImagePtr VNImageFilterIndicatorNormal();
VNImagePtr VNImageServer();
VNImagePtr VNImageNanoServer();
VNImagePtr VNImageNanoServerSmall();
VNImagePtr VNImageServerOnline();
VNImagePtr VNImageServerOnlineSmall();
VNImagePtr VNImageServerOffline();
VNImagePtr VNImageServerOfflineSmall();
VNImagePtr VNImageContentSourceBaseOnline();
VNImagePtr VNImageContentSourceBaseOnlineSmall();
VNImagePtr VNImageContentPlaceholder();
VNImagePtr VNImageNanoServerZeroCase();
VNImagePtr VNImageChevronZeroCase();
VNImagePtr VNImageUserProfileBorder();
VNImagePtr VNImageUserProfileBorderUnselected();
VNImagePtr VNImageUserProfileBlank();
VNImagePtr VNImageUserProfileBlankUnselected();
VNImagePtr VNImageAdmin();
VNImagePtr VNImageRestrictedPin();
VNImagePtr VNImageSyncHourglass();
VNImagePtr VNImageSyncWarning();
VNImagePtr VNImageRetryButton();
VNImagePtr VNImageSyncIcon();
VNImagePtr VNImageSyncIconBordered();
VNImagePtr VNImageUnwatchedIcon();
VNImagePtr VNImageFirstRunBackground();
VNImagePtr VNImageSecured();
VNImagePtr VNImageSecureDevice();
VNImagePtr VNImagePlayOverlay();
VNImagePtr VNImageVideoIconGrid();
VNImagePtr VNImageVideoIconThumb();
VNImagePtr VNImageMultiRecordingIndicator();
VNImagePtr VNImageSingleRecordingIndicator();
VNImagePtr VNImageMultiSelectUnselected();
VNImagePtr VNImageMultiSelectSelected();

// A 1 × 1 point image (or the size in points) filled with the colour.
VNImagePtr vn_imageWithColor(const platform::ui::ColorPtr& color);
VNImagePtr vn_imageWithColorSize(const platform::ui::ColorPtr& color, platform::ui::Size size);
// The background is the monogram colour at the name's hash modulo 10; the initials in VNColorTextPrimary.
VNImagePtr vn_imageWithMonogramForNameSize(const std::string& name, platform::ui::Size size);
VNImagePtr vn_imageWithMonogramForNameSizeTextColorBackgroundColor(const std::string& name, platform::ui::Size size,
                                                                   const platform::ui::ColorPtr& textColor,
                                                                   const platform::ui::ColorPtr& backgroundColor);
// The index into the monogram colours a name takes: a hash of its UTF-8 bytes that is the same
// in every run, modulo 10.
size_t vn_monogramColorIndexForName(const std::string& name);

// Destination-in: the colour wherever the image is opaque, keeping the image's alpha.
VNImagePtr tintedImageWithColor(const VNImagePtr& image, const platform::ui::ColorPtr& color);
// Tinted with VNColorAccent.
VNImagePtr tintedImage(const VNImagePtr& image);
bool hasAlphaChannel(const VNImagePtr& image);
// The image itself when it has no alpha channel, else a copy on an opaque (black) bitmap.
VNImagePtr imageWithoutAlphaChannel(const VNImagePtr& image);
// The top-left width × width square, clipped to a circle.
VNImagePtr roundedImage(const VNImagePtr& image);
// The rect of the given size's extent that the image fills keeping its aspect, centred from (0, 0).
platform::ui::Rect vn_rectForCenteredAndAspectFillInRect(const VNImagePtr& image, platform::ui::Rect rect);

// Aspect fit for the two placeholder images (compared by pixels), aspect fill for any other.
platform::ui::ViewContentMode contentModeForImage(const VNImagePtr& image);
// A copy of the image always drawn in the tint of the view that shows it (template rendering).
VNImagePtr vn_imageWithTemplateRendering(const VNImagePtr& image);
bool vn_isTemplateImage(const VNImagePtr& image);
// Same size, scale, alpha layout, rendering and pixels.
bool vn_imagesEqual(const VNImagePtr& a, const VNImagePtr& b);
