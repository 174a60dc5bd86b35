/*
 * Creates image requests and the options that say how an image is to be transcoded. The options
 * can be written out in two ways: as a parameter dictionary with the size in screen pixels, and as
 * a text suffix with the size in points, which the presenter passes to its memory-cache lookup.
 * Both leave out values that ask for nothing special, so the presets and the clamping setters must
 * agree with the values tested there. Equality and hashing let options be compared by content, and
 * a last function picks an image size to suit the connection.
 */
#include "kit/images/VNKImageRequest.h"

#include "kit/Foundation/VNKGraphicsUtils.h"
#include "platform/device/Device.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

using platform::foundation::Dictionary;

namespace {

using Color = platform::graphics::Color;

// Made once and shared by every blur preset.
const Color& blurBlack() {
    static const Color black = Color::colorWithRGBA(0, 0, 0, 1);
    return black;
}
const Color& blurLightGreyBlue() {
    // Single-precision components, as the colour is defined.
    static const Color lightGreyBlue = Color::colorWithRGBA(double(0.78f), double(0.78f), double(0.85f), 1);
    return lightGreyBlue;
}

// Two missing colours are equal, a missing and a present one are not. A colour may also lack RGBA
// components, and two such colours count as equal. Components are compared exactly, without
// tolerance.
bool backgroundColorsEqual(const std::optional<Color>& a, const std::optional<Color>& b) {
    if (!a || !b) return !a && !b;
    const auto &x = a->rgba(), &y = b->rgba();
    if (!x || !y) return !x && !y;
    return x->red == y->red && x->green == y->green && x->blue == y->blue && x->alpha == y->alpha;
}

// The shifts make the position of a component matter, so swapping red and blue normally changes
// the hash. A missing colour and one without components both give 0, which is only a collision.
size_t backgroundColorHash(const std::optional<Color>& color) {
    if (!color || !color->rgba()) return 0;
    const auto& c = *color->rgba();
    std::hash<double> h;
    return h(c.red) ^ (h(c.green) << 1) ^ (h(c.blue) << 2) ^ (h(c.alpha) << 3);
}

// Both sides must be zero: 100x0 still counts as a size and is written into the suffix.
bool isZeroTranscodedSize(const platform::graphics::Size& size) { return size.width == 0 && size.height == 0; }

std::shared_ptr<VNKImageRequestOptions> blurOptionsPreset(const platform::graphics::Size& size, const Color& background, int64_t blurRadius,
                                                          int64_t opacity) {
    auto options = VNKImageRequestOptions::commonDefaultOptions();
    options->setTranscodedSize(size);
    options->setBackgroundColor(background);
    options->setBlurRadius(blurRadius);
    options->setFormat(VNKImageRequestFormat::PNG);
    options->setImageOpacity(opacity);
    // Zero is a real quality and is written out, unlike -1, which leaves the quality out.
    options->setQuality(0);
    return options;
}

}  // namespace

// An empty path gives null instead of a request, so callers must check the result. The content
// source is passed on unchecked.
std::shared_ptr<VNKImageRequest> VNKImageRequest::initWithContentSourcePath(std::shared_ptr<VNKContentSource> contentSource,
                                                                            const std::string& path) {
    if (path.empty()) return nullptr;
    return std::make_shared<VNKImageRequest>(std::move(contentSource), path);
}

// Each call makes a new object, so a preset can go on changing it without touching options handed
// out earlier.
std::shared_ptr<VNKImageRequestOptions> VNKImageRequestOptions::commonDefaultOptions() {
    auto options = std::make_shared<VNKImageRequestOptions>();
    options->setMinSize(0);
    options->setUpscale(false);
    return options;
}

std::shared_ptr<VNKImageRequestOptions> VNKImageRequestOptions::defaultOptionsWithTranscodedSize(const Size& size) {
    auto options = commonDefaultOptions();
    options->setTranscodedSize(size);
    // An opacity of 100 and a quality of -1 are the values that both written forms omit.
    options->setImageOpacity(100);
    options->setQuality(-1);
    return options;
}

std::shared_ptr<VNKImageRequestOptions> VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize(const Size& size) {
    return blurOptionsPreset(size, blurBlack(), 80, 70);
}

std::shared_ptr<VNKImageRequestOptions> VNKImageRequestOptions::lightBlurOptionsWithTranscodedSize(const Size& size) {
    return blurOptionsPreset(size, blurLightGreyBlue(), 20, 75);
}

// Out-of-range values are pulled to the nearest end: 130 becomes 100 and -5 becomes 0.
void VNKImageRequestOptions::setImageOpacity(int64_t value) { imageOpacity_ = std::clamp<int64_t>(value, 0, 100); }

// Every negative value becomes -1, the single mark for "no quality given", while large ones stop
// at 100: -7 gives -1 and 250 gives 100.
void VNKImageRequestOptions::setQuality(int64_t value) { quality_ = value < 0 ? -1 : std::min<int64_t>(value, 100); }

bool VNKImageRequestOptions::isDefaultOptions() const { return isEqualToOptions(defaultOptions().get()); }

// Default has no name of its own, so callers test for it first, as both callers below do. The
// final return only serves builds in which the assertion does not stop the program.
std::string VNKImageRequestOptions::formatString() const {
    switch (format_) {
        case VNKImageRequestFormat::PNG: return "png";
        case VNKImageRequestFormat::JPEG: return "jpg";
        case VNKImageRequestFormat::Default: break;
    }
    VNK_ASSERT(false, "Unreachable code");
    return "png";
}

// Width, height and minSize are always present, even when zero; the other keys appear only when
// they differ from the neutral value. Only the size is scaled: a width of 100.5 points at scale 3
// is 301.5 and is sent as 301, while minSize goes out as it is.
Dictionary VNKImageRequestOptions::requestParameters() const {
    const double scale = platform::device::Screen::mainScreen()->scale();
    Dictionary parameters;
    // Truncated, not rounded: the server's pixel size never exceeds what the points ask for.
    parameters.setObjectForKey(int64_t(scale * transcodedSize_.width), "width");
    parameters.setObjectForKey(int64_t(scale * transcodedSize_.height), "height");
    parameters.setObjectForKey(minSize_, "minSize");
    if (upscale_) parameters.setObjectForKey(int64_t(1), "upscale");
    if (blurRadius_ != 0) parameters.setObjectForKey(blurRadius_, "blur");
    if (imageOpacity_ != 100) parameters.setObjectForKey(imageOpacity_, "opacity");
    if (quality_ >= 0) parameters.setObjectForKey(quality_, "quality");
    if (format_ != VNKImageRequestFormat::Default) parameters.setObjectForKey(formatString(), "format");
    if (backgroundColor_) parameters.setObjectForKey(VNKHexStringFromColor(*backgroundColor_), "background");
    return parameters;
}

// Default options give no string, which the presenter turns into an empty suffix. Otherwise the
// parts follow a fixed order: blur 20, opacity 100, size 320x180 and quality -1, with no
// background, upscaling or format, give "_blur-20_size-320x180". Changing the wording or the order
// gives the same options a different cache key.
std::optional<std::string> VNKImageRequestOptions::requestParametersString() const {
    if (isDefaultOptions()) return std::nullopt;
    std::string suffix;
    if (backgroundColor_) suffix += "_background-" + VNKHexStringFromColor(*backgroundColor_);
    if (blurRadius_ != 0) suffix += "_blur-" + std::to_string(blurRadius_);
    if (imageOpacity_ != 100) suffix += "_opacity-" + std::to_string(imageOpacity_);
    if (!isZeroTranscodedSize(transcodedSize_)) {
        suffix += "_size-" + std::to_string(int64_t(transcodedSize_.width)) + "x" + std::to_string(int64_t(transcodedSize_.height));
    }
    if (quality_ >= 0) suffix += "_quality-" + std::to_string(quality_);
    if (upscale_) suffix += "_upscaled";
    if (format_ != VNKImageRequestFormat::Default) suffix += "_format-" + formatString();
    return suffix;
}

// Null equals no options object. Sizes are compared as given, before the truncation done when they
// are written out.
bool VNKImageRequestOptions::isEqualToOptions(const VNKImageRequestOptions* other) const {
    if (!other) return false;
    return backgroundColorsEqual(backgroundColor_, other->backgroundColor_) && blurRadius_ == other->blurRadius_ &&
           imageOpacity_ == other->imageOpacity_ && transcodedSize_ == other->transcodedSize_ && upscale_ == other->upscale_ &&
           format_ == other->format_ && minSize_ == other->minSize_;
}

// Uses only fields that isEqualToOptions compares, so equal options hash alike. Shifting the
// height's hash normally tells 100x50 from 50x100. Swapping the halves moves the low bits of the
// size hash up, away from the small blur and opacity numbers; the shifts by 32 need a 64-bit
// size_t.
size_t VNKImageRequestOptions::hash() const {
    std::hash<double> h;
    size_t sizeHash = h(transcodedSize_.width) ^ (h(transcodedSize_.height) << 1);
    size_t swapped = (sizeHash << 32) | (sizeHash >> 32);
    return swapped ^ backgroundColorHash(backgroundColor_) ^ std::hash<int64_t>()(blurRadius_) ^ std::hash<int64_t>()(imageOpacity_);
}

// The text contains the object's address, so equal options print differently; it suits logs, not
// keys.
std::string VNKImageRequestOptions::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string background = backgroundColor_ ? VNKHexStringFromColor(*backgroundColor_) : "(null)";
    return std::string("<VNKImageRequestOptions:") + address + " transcodedSize=" + VNKStringFromSize(transcodedSize_) +
           " blurRadius=" + std::to_string(blurRadius_) + " imageOpacity=" + std::to_string(imageOpacity_) +
           " backgroundColor=" + background + " upscale=" + (upscale_ ? "1" : "0") +
           " format=" + std::to_string(static_cast<int64_t>(format_)) + ">";
}

// Two nulls are equal. With one null the result is false, through the test of a or the null check
// inside isEqualToOptions.
bool VNKImageRequestOptionsEqual(const VNKImageRequestOptions* a, const VNKImageRequestOptions* b) {
    if (a == b) return true;
    return a && a->isEqualToOptions(b);
}

// Takes the longer side, so rotating the screen does not change the result. An unknown route is
// treated like cellular: bounds of 400x800 give about 360 on those two and 600 on the others.
double VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute route) {
    auto bounds = platform::device::Screen::mainScreen()->bounds();
    double longer = std::max(bounds.width, bounds.height);
    bool slow = route == VNKConnectionRoute::Unknown || route == VNKConnectionRoute::Cellular;
    return longer * (slow ? double(0.45f) : 0.75);
}
