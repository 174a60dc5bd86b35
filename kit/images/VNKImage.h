#pragma once
// The kit's bitmap image: four bytes per pixel whose meaning the alpha information names, with
// the scale and orientation it is drawn at. It reads PNG and JPEG only, and refuses an image
// whose header announces more pixels than the caller allows before any pixel is decoded, so a
// small answer from a server cannot make the app allocate gigabytes.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Graphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class VNKImageOrientation : int64_t {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// "First" kinds keep the alpha (or the skipped byte) before the colour bytes, "last" kinds after.
enum class VNKImageAlphaInfo : uint32_t {
    None = 0,
    PremultipliedLast = 1,
    PremultipliedFirst = 2,
    Last = 3,
    First = 4,
    NoneSkipLast = 5,
    NoneSkipFirst = 6,
    Only = 7,
};

enum class VNKViewContentMode : int64_t {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
};

class VNKImage : public platform::runtime::Object {
    VN_CLASS(VNKImage, Object)

    // 50 megapixels: above any photo a server transcodes for display, far below what would
    // exhaust memory at four bytes a pixel.
    static constexpr uint64_t kDefaultMaxPixelCount = 50'000'000;

    // Pixels are width × height × 4 bytes; anything else gives no image.
    static std::shared_ptr<VNKImage> imageWithPixels(int width, int height, std::vector<uint8_t> pixels, VNKImageAlphaInfo alphaInfo,
                                                     double scale = 1, VNKImageOrientation orientation = VNKImageOrientation::Up);
    // PNG or JPEG data; a JPEG's Exif orientation becomes the image's orientation. Data of another
    // kind, damaged data and images above the pixel cap give no image and the error a content
    // source gives for an answer that is not an image.
    static std::shared_ptr<VNKImage> imageWithData(const std::vector<uint8_t>& data, platform::ErrorPtr* error = nullptr,
                                                   uint64_t maxPixelCount = kDefaultMaxPixelCount, double scale = 1);
    // The pixel size a PNG or JPEG header announces; nothing for other data.
    static std::optional<std::pair<uint32_t, uint32_t>> pixelSizeFromHeader(const std::vector<uint8_t>& data);

    VNKImage(int width, int height, std::vector<uint8_t> pixels, VNKImageAlphaInfo alphaInfo, double scale,
             VNKImageOrientation orientation);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    size_t bytesPerRow() const { return size_t(width_) * 4; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    VNKImageAlphaInfo alphaInfo() const { return alphaInfo_; }
    double scale() const { return scale_; }
    VNKImageOrientation orientation() const { return orientation_; }
    // In points, as drawn: a quarter-turned orientation swaps width and height.
    platform::graphics::Size size() const;
    // What the image costs in memory.
    uint64_t cost() const { return uint64_t(bytesPerRow()) * uint64_t(height_); }

    // A copy in the layout drawing wants without conversion: opaque images skip their first
    // byte, images with alpha are premultiplied with alpha first. Meant for background threads.
    std::shared_ptr<VNKImage> decodedImage() const;

    // Scaled to fit (1) or fill (2) the size in points; the receiver for the zero size, for a
    // target no larger than the image without upscaling, and for any other mode.
    std::shared_ptr<const VNKImage> vnk_resizedImageWithContentMode(VNKViewContentMode contentMode, bool shouldUpscale,
                                                                    const platform::graphics::Size& size) const;
    // Exactly that size (made integral outward), drawn upright: scale 1, orientation up. No image
    // when the size is empty or above the default pixel cap.
    std::shared_ptr<VNKImage> vnk_resizedImageWithSize(const platform::graphics::Size& size) const;
    // JPEG data at a quality from 0 to 1, of the pixels as stored; none when JPEG cannot hold them.
    std::vector<uint8_t> vnk_jpgRepresentation(double quality) const;

    // The same work off the main thread, on the shared background queue; the completion gets the
    // result (which may be none) on the main queue. The image and the completion are held until then.
    void vnk_asyncResizedImageWithContentMode(VNKViewContentMode contentMode, bool shouldUpscale, const platform::graphics::Size& size,
                                              std::function<void(std::shared_ptr<const VNKImage>)> completionHandler) const;
    void vnk_jpgRepresentationWithQuality(double quality, std::function<void(std::vector<uint8_t>)> completionHandler) const;

    // A lossless archive of every field, for the disk cache; `imageWithArchive` reads it back.
    std::vector<uint8_t> archive() const;
    static std::shared_ptr<VNKImage> imageWithArchive(const std::vector<uint8_t>& archive, uint64_t maxPixelCount = kDefaultMaxPixelCount);

private:
    std::shared_ptr<const VNKImage> selfConst() const { return std::static_pointer_cast<const VNKImage>(shared_from_this()); }

    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
    VNKImageAlphaInfo alphaInfo_;
    double scale_;
    VNKImageOrientation orientation_;
};
