/*
 * Loads PNG resources and computes new images from them pixel by pixel on the CPU. Derived images
 * follow one path: pixelAt turns a source pixel into straight components, a Bitmap collects the
 * results as RGBA bytes, and Bitmap::image hands the buffer to a new VNKImage. Named images sit in
 * function-level statics that are filled on first use, and the content-mode choice compares
 * against two of them. Null images pass through the derivation functions without a crash, so a
 * missing resource ends as a null result.
 */
#include "app/ui-kit/VNImages.h"
#include "platform/base/FileContents.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

using platform::ui::Color;
using platform::ui::ColorPtr;
using platform::ui::Rect;
using platform::ui::Size;

namespace {

// The defaults give transparent black, which components() returns for a null colour.
struct RGBA {
    double r = 0, g = 0, b = 0, a = 0;
};

// NoneSkipFirst counts as well: its unused byte still sits ahead of the colour bytes, so the
// colour has to be read one byte later.
bool alphaFirst(VNKImageAlphaInfo info) {
    return info == VNKImageAlphaInfo::PremultipliedFirst || info == VNKImageAlphaInfo::First || info == VNKImageAlphaInfo::NoneSkipFirst;
}

// A pixel as straight (not premultiplied) components from 0 to 1.
RGBA pixelAt(const VNKImage& image, int x, int y) {
    // Rows are taken as tightly packed, four bytes a pixel: in an image 10 pixels wide, pixel (3,
    // 2) starts at byte (2 * 10 + 3) * 4 = 92. Nothing checks the range, so callers must keep x
    // and y inside the pixel size.
    const uint8_t* p = image.pixels().data() + (size_t(y) * size_t(image.pixelWidth()) + size_t(x)) * 4;
    auto info = image.alphaInfo();
    // An alpha-only image has no colour to read; it yields black with the alpha from the fourth
    // byte.
    if (info == VNKImageAlphaInfo::Only) return {0, 0, 0, p[3] / 255.0};
    bool first = alphaFirst(info);
    const uint8_t* colour = first ? p + 1 : p;
    RGBA px{colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, (first ? p[0] : p[3]) / 255.0};
    bool withAlpha = info == VNKImageAlphaInfo::PremultipliedLast || info == VNKImageAlphaInfo::PremultipliedFirst ||
                     info == VNKImageAlphaInfo::Last || info == VNKImageAlphaInfo::First;
    // In the layouts without alpha the fourth component is padding, so whatever it holds is
    // replaced by full opacity.
    if (!withAlpha) px.a = 1;
    bool premultiplied = info == VNKImageAlphaInfo::PremultipliedFirst || info == VNKImageAlphaInfo::PremultipliedLast;
    // Undoes the premultiplication: a red byte of 64 under an alpha byte of 128 becomes 0.5. Zero
    // alpha is left out because it would divide by zero, and the cap at 1 covers colour bytes
    // larger than their alpha.
    if (premultiplied && px.a > 0) {
        px.r = std::min(1.0, px.r / px.a);
        px.g = std::min(1.0, px.g / px.a);
        px.b = std::min(1.0, px.b / px.a);
    }
    return px;
}

// Clamps before scaling, so out-of-range values can't wrap in the 8-bit result; 0.5 gives 127.5,
// which rounds to 128.
uint8_t byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// A drawing buffer of straight RGBA bytes that starts fully transparent, so pixels nobody sets
// stay clear. set() overwrites without blending and without a range check; fill() clips to the
// buffer first.
struct Bitmap {
    int width, height;
    double scale;
    std::vector<uint8_t> pixels;
    Bitmap(int w, int h, double s) : width(w), height(h), scale(s), pixels(size_t(w) * size_t(h) * 4, 0) {}
    void set(int x, int y, RGBA c) {
        uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        p[0] = byte(c.r);
        p[1] = byte(c.g);
        p[2] = byte(c.b);
        p[3] = byte(c.a);
    }
    // Fills a rectangle given in points.
    void fill(Rect r, RGBA c) {
        // Rounds outward, so a pixel the rectangle only partly covers is filled completely: at
        // scale 2, x from 10.3 to 20.2 points is 20.6 to 40.4 pixels and fills columns 20 to 40.
        // The max and min keep a rectangle that reaches past the edges inside the buffer.
        int x0 = std::max(0, int(std::floor(r.minX() * scale))), x1 = std::min(width, int(std::ceil(r.maxX() * scale)));
        int y0 = std::max(0, int(std::floor(r.minY() * scale))), y1 = std::min(height, int(std::ceil(r.maxY() * scale)));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }
    // Moves the pixels out, so call it once and as the last step; the bitmap must not be drawn on
    // afterwards. The default layout, Last, matches the straight alpha that set() writes. Any
    // other layout passed here has to keep the same RGBA byte order.
    VNImagePtr image(VNKImageAlphaInfo info = VNKImageAlphaInfo::Last, VNKImageOrientation orientation = VNKImageOrientation::Up) {
        return VNKImage::imageWithPixels(width, height, std::move(pixels), info, scale, orientation);
    }
};

RGBA components(const ColorPtr& color) {
    if (!color) return {};
    return {color->red(), color->green(), color->blue(), color->alpha()};
}

double screenScale() { return platform::device::Screen::mainScreen()->scale(); }

// Rounds up so that a fractional size still fits: 10.3 points at scale 2 gives 21 pixels. Negative
// sizes become 0, and the callers turn a bitmap with a zero side into a null image.
Bitmap bitmapOfSize(Size size) {
    double scale = screenScale();
    return Bitmap(std::max(0, int(std::ceil(size.width * scale))), std::max(0, int(std::ceil(size.height * scale))), scale);
}

VNImagePtr loaded(const std::string& name) { return VNImageNamed(name); }

}  // namespace

// Null when the main bundle, its images folder or the PNG can't be found. A file that is found but
// can't be read goes to the decoder as empty data. The result takes the main screen's scale,
// whatever the file.
VNImagePtr VNImageNamed(const std::string& name) {
    auto main = platform::foundation::Bundle::mainBundle();
    if (!main) return nullptr;
    auto folder = platform::foundation::Bundle::bundleWithPath(main->bundlePath() + "/images");
    if (!folder) return nullptr;
    auto path = folder->pathForResourceOfType(name, "png");
    if (!path) return nullptr;
    auto data = platform::readFileBytes(*path).value_or(std::vector<uint8_t>());
    return VNKImage::imageWithData(data, nullptr, VNKImage::kDefaultMaxPixelCount, screenScale());
}

// Made once under the language's one-time guard; the same object for the rest of the process.
#define VN_NAMED_IMAGE(function, maker) \
    VNImagePtr function() { \
        static const VNImagePtr image = maker; \
        return image; \
    }

// The maker runs on the first call only, so a null from a failed load is kept as well and is not
// tried again. The highlighted variants tint a freshly loaded copy of their base image, and the
// accent colour is the one in force at that first call. The two chevron images are stored without
// alpha, and contentModeForImage compares against these opaque versions.
VN_NAMED_IMAGE(VNImageBackButton, loaded("btn_back"))
VN_NAMED_IMAGE(VNImageBorderStretch, loaded("btn_border_stretch"))
VN_NAMED_IMAGE(VNImageBorderStretchHighlighted, tintedImage(loaded("btn_border_stretch")))
VN_NAMED_IMAGE(VNImageDestructiveStretch, loaded("destructive_btn_stretch"))
VN_NAMED_IMAGE(VNImageDestructiveStretchHighlighted,
               tintedImageWithColor(loaded("destructive_btn_stretch"),
                                    Color::colorWithRedGreenBlueAlpha(120 / 255.0, 34 / 255.0, 19 / 255.0, 1)))
VN_NAMED_IMAGE(VNImageWatermark, loaded("watermark"))
VN_NAMED_IMAGE(VNImageChevronPlaceholder, imageWithoutAlphaChannel(loaded("chevron_placeholder")))
VN_NAMED_IMAGE(VNImageChevronFeatured, imageWithoutAlphaChannel(loaded("chevron_featured")))
VN_NAMED_IMAGE(VNImageNavigationLogo, loaded("vorn-logo-nav"))
VN_NAMED_IMAGE(VNImageFilterIndicatorActive, loaded("filter-indicator-active"))
VN_NAMED_IMAGE(VNImageFilterIndicatorNormal, loaded("filter-indicator-normal"))
VN_NAMED_IMAGE(VNImageServer, loaded("server"))
VN_NAMED_IMAGE(VNImageNanoServer, loaded("nano-server"))
VN_NAMED_IMAGE(VNImageNanoServerSmall, loaded("nano-server-small"))
VN_NAMED_IMAGE(VNImageServerOnline, loaded("server-online"))
VN_NAMED_IMAGE(VNImageServerOnlineSmall, loaded("server-online-small"))
VN_NAMED_IMAGE(VNImageServerOffline, loaded("server-offline"))
VN_NAMED_IMAGE(VNImageServerOfflineSmall, loaded("server-offline-small"))
VN_NAMED_IMAGE(VNImageContentSourceBaseOnline, loaded("content-source-base-online"))
VN_NAMED_IMAGE(VNImageContentSourceBaseOnlineSmall, loaded("content-source-base-online-small"))
VN_NAMED_IMAGE(VNImageContentPlaceholder, loaded("content-placeholder"))
VN_NAMED_IMAGE(VNImageNanoServerZeroCase, loaded("nano-server-zero-case"))
VN_NAMED_IMAGE(VNImageChevronZeroCase, loaded("chevron-zero-case"))
VN_NAMED_IMAGE(VNImageUserProfileBorder, loaded("icon-user-profile-border"))
VN_NAMED_IMAGE(VNImageUserProfileBorderUnselected, loaded("icon-user-profile-border-unselected"))
VN_NAMED_IMAGE(VNImageUserProfileBlank, loaded("icon-user-profile-blank"))
VN_NAMED_IMAGE(VNImageUserProfileBlankUnselected, loaded("icon-user-profile-blank-unselected"))
VN_NAMED_IMAGE(VNImageAdmin, loaded("icon-admin"))
VN_NAMED_IMAGE(VNImageRestrictedPin, loaded("icon-restricted-pin"))
VN_NAMED_IMAGE(VNImageSyncHourglass, loaded("sync-hourglass"))
VN_NAMED_IMAGE(VNImageSyncWarning, loaded("sync-warning"))
VN_NAMED_IMAGE(VNImageRetryButton, loaded("btn-retry"))
VN_NAMED_IMAGE(VNImageSyncIcon, loaded("sync-icon"))
VN_NAMED_IMAGE(VNImageSyncIconBordered, loaded("sync-icon-bordered"))
VN_NAMED_IMAGE(VNImageUnwatchedIcon, loaded("unwatched-icon"))
VN_NAMED_IMAGE(VNImageFirstRunBackground, loaded("bg-first-run"))
VN_NAMED_IMAGE(VNImageSecured, loaded("secured"))
VN_NAMED_IMAGE(VNImageSecureDevice, loaded("secure-device"))
VN_NAMED_IMAGE(VNImagePlayOverlay, loaded("play_overlay"))
VN_NAMED_IMAGE(VNImageVideoIconGrid, loaded("video_icon_grid"))
VN_NAMED_IMAGE(VNImageVideoIconThumb, loaded("video_icon_thumb"))
VN_NAMED_IMAGE(VNImageMultiRecordingIndicator, loaded("header-multi-recording-indicator"))
VN_NAMED_IMAGE(VNImageSingleRecordingIndicator, loaded("header-single-recording-indicator"))
VN_NAMED_IMAGE(VNImageMultiSelectUnselected, loaded("icon-multi-select-unselected"))
VN_NAMED_IMAGE(VNImageMultiSelectSelected, loaded("icon-multi-select-selected"))

#undef VN_NAMED_IMAGE

VNImagePtr vn_imageWithColor(const ColorPtr& color) { return vn_imageWithColorSize(color, Size{1, 1}); }

// The size is in points: 1 × 1 at scale 2 makes a 2 × 2 pixel image. A null colour gives a
// transparent image, a zero width or height gives null.
VNImagePtr vn_imageWithColorSize(const ColorPtr& color, Size size) {
    auto bitmap = bitmapOfSize(size);
    if (bitmap.width == 0 || bitmap.height == 0) return nullptr;
    bitmap.fill(Rect{{0, 0}, size}, components(color));
    return bitmap.image();
}

size_t vn_monogramColorIndexForName(const std::string& name) {
    // FNV-1a: the same index for the same name in every run and on every machine.
    uint64_t hash = 1469598103934665603ull;
    // The bytes are read as unsigned, so those above 127 in UTF-8 text mix in the same way whether
    // or not plain char is signed. The multiplication overflows by design of the hash, and
    // unsigned arithmetic wraps in a defined way. Changing a constant or the order of the two
    // steps would give existing names other colours.
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The result runs from 0 to 9; an empty name skips the loop and gets 3.
    return size_t(hash % 10);
}

// Indexes the palette without a check, so VNMonogramColors must supply at least ten colours.
VNImagePtr vn_imageWithMonogramForNameSize(const std::string& name, Size size) {
    auto colors = VNMonogramColors();
    return vn_imageWithMonogramForNameSizeTextColorBackgroundColor(name, size, VNColorTextPrimary(),
                                                                   colors[vn_monogramColorIndexForName(name)]);
}

VNImagePtr vn_imageWithMonogramForNameSizeTextColorBackgroundColor(const std::string& name, Size size, const ColorPtr& textColor,
                                                                   const ColorPtr& backgroundColor) {
    auto bitmap = bitmapOfSize(size);
    if (bitmap.width == 0 || bitmap.height == 0) return nullptr;
    // The background has to come first: fill() replaces pixels instead of blending, so the text
    // box drawn later overwrites it, even with a translucent text colour.
    bitmap.fill(Rect{{0, 0}, size}, components(backgroundColor));
    // No glyph outlines without font files: each letter is its advance box, in the text box
    // (the font's line height plus 4 points, centred vertically) centred across the width.
    auto font = VNFontRegularOfSize(size.height / 2.2);
    std::string initials = vn_initials(name);
    double boxHeight = font->lineHeight() + 4;
    double textWidth = platform::ui::FontMetrics::widthOfText(initials, font->pointSize());
    // For a height of 44 the font is 44 / 2.2 = 20 points; were its line height 24, the box would
    // be 28 high and start at 22 - 14 = 8.
    double top = size.height / 2 - boxHeight / 2;
    bitmap.fill(Rect{{(size.width - textWidth) / 2, top}, {textWidth, boxHeight}}, components(textColor));
    return bitmap.image();
}

// The source's colours are dropped and just its alpha is used, multiplied by the tint's own: a
// half-transparent tint over a half-transparent pixel ends at 0.25. The pixels are copied in
// stored order, so the orientation is passed on to keep the result upright.
VNImagePtr tintedImageWithColor(const VNImagePtr& image, const ColorPtr& color) {
    if (!image) return nullptr;
    Bitmap bitmap(image->pixelWidth(), image->pixelHeight(), image->scale());
    RGBA tint = components(color);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            double alpha = pixelAt(*image, x, y).a;
            bitmap.set(x, y, RGBA{tint.r, tint.g, tint.b, tint.a * alpha});
        }
    return bitmap.image(VNKImageAlphaInfo::Last, image->orientation());
}

VNImagePtr tintedImage(const VNImagePtr& image) { return tintedImageWithColor(image, VNColorAccent()); }

// Alpha-only images take the default branch, so imageWithoutAlphaChannel hands them back as they
// are.
bool hasAlphaChannel(const VNImagePtr& image) {
    if (!image) return false;
    switch (image->alphaInfo()) {
        case VNKImageAlphaInfo::PremultipliedLast:
        case VNKImageAlphaInfo::PremultipliedFirst:
        case VNKImageAlphaInfo::Last:
        case VNKImageAlphaInfo::First: return true;
        default: return false;
    }
}

VNImagePtr imageWithoutAlphaChannel(const VNImagePtr& image) {
    if (!image || !hasAlphaChannel(image)) return image;
    Bitmap bitmap(image->pixelWidth(), image->pixelHeight(), image->scale());
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            RGBA p = pixelAt(*image, x, y);
            // Multiplying by alpha composites the pixel over black: white at alpha 0.5 becomes mid
            // grey, byte 128. The fourth byte is written as 255, but NoneSkipLast marks it as
            // unused, so hasAlphaChannel is false for the result and a second pass returns the
            // same object.
            bitmap.set(x, y, RGBA{p.r * p.a, p.g * p.a, p.b * p.a, 1});
        }
    return bitmap.image(VNKImageAlphaInfo::NoneSkipLast, image->orientation());
}

VNImagePtr roundedImage(const VNImagePtr& image) {
    if (!image) return nullptr;
    int side = image->pixelWidth();
    Bitmap bitmap(side, side, image->scale());
    double radius = side / 2.0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Measures from the pixel's centre, hence the 0.5. With a side of 4 the radius is 2:
            // the corner pixel lies at (-1.5, -1.5), 4.5 against 4, and stays clear, while its
            // neighbour at (-0.5, -1.5) gives 2.5 and is copied.
            double dx = x + 0.5 - radius, dy = y + 0.5 - radius;
            // The side comes from the width alone. In an image wider than it is tall, the rows
            // past its height stay transparent, and this test keeps pixelAt from reading beyond
            // the pixels.
            if (dx * dx + dy * dy > radius * radius || y >= image->pixelHeight()) continue;
            bitmap.set(x, y, pixelAt(*image, x, y));
        }
    return bitmap.image(VNKImageAlphaInfo::Last, image->orientation());
}

Rect vn_rectForCenteredAndAspectFillInRect(const VNImagePtr& image, Rect rect) {
    if (!image || rect.isEmpty()) return rect;
    auto size = image->size();
    // The smaller ratio makes the image cover both sides. A 200 × 100 image in a 100 × 100 rect
    // has ratios 2 and 1, so the factor is 1, the filled size is 200 × 100 and the origin is (-50,
    // 0): the overflow is split evenly left and right. The empty-rect test above prevents a
    // division by zero.
    double factor = std::min(size.width / rect.size.width, size.height / rect.size.height);
    Size filled{size.width / factor, size.height / factor};
    return Rect{{(rect.size.width - filled.width) / 2, (rect.size.height - filled.height) / 2}, filled};
}

namespace {
// Only the address matters, as a key unique to this file; the value is never read.
const char kTemplateRenderingKey = 0;
}  // namespace

// Marks a copy and leaves the argument alone. Named images are shared across the process, so
// marking one in place would turn it into a template for its other users too.
VNImagePtr vn_imageWithTemplateRendering(const VNImagePtr& image) {
    if (!image) return nullptr;
    auto copy = VNKImage::imageWithPixels(image->pixelWidth(), image->pixelHeight(), image->pixels(), image->alphaInfo(), image->scale(),
                                          image->orientation());
    if (copy) copy->setAssociatedValue(&kTemplateRenderingKey, std::make_shared<bool>(true));
    return copy;
}

// Tests whether the mark is present, not the bool stored in it; storing false would still count as
// a template.
bool vn_isTemplateImage(const VNImagePtr& image) { return image && image->associatedValue(&kTemplateRenderingKey) != nullptr; }

// Two nulls are equal, a null and an image are not. The cheap fields come first, so the
// byte-by-byte comparison runs only for images that agree on them.
bool vn_imagesEqual(const VNImagePtr& a, const VNImagePtr& b) {
    if (!a || !b) return !a && !b;
    return a->pixelWidth() == b->pixelWidth() && a->pixelHeight() == b->pixelHeight() && a->scale() == b->scale() &&
           a->alphaInfo() == b->alphaInfo() && vn_isTemplateImage(a) == vn_isTemplateImage(b) && a->pixels() == b->pixels();
}

// Compares content, not pointers, so a separately loaded opaque copy of a placeholder is also
// fitted. The first call may load both placeholder files.
platform::ui::ViewContentMode contentModeForImage(const VNImagePtr& image) {
    if (vn_imagesEqual(image, VNImageChevronPlaceholder()) || vn_imagesEqual(image, VNImageChevronFeatured()))
        return platform::ui::ViewContentMode::ScaleAspectFit;
    return platform::ui::ViewContentMode::ScaleAspectFill;
}
