#include "kit/images/VNKImage.h"

#include "kit/servers/VNKDeviceBase.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/UntrustedJpeg.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using platform::graphics::Size;

namespace {

platform::ErrorPtr notAnImageError(const std::string& reason) {
    using platform::foundation::Value;
    platform::foundation::Dictionary userInfo{{platform::LocalizedDescriptionKey, Value(std::string("Expected an image response"))},
                                              {"VNKImageDecodingFailureReason", Value(reason)}};
    return platform::Error::make(VNKDeviceErrorDomain, 2, std::move(userInfo));
}

std::shared_ptr<VNKImage> failDecoding(platform::ErrorPtr* error, const std::string& reason) {
    if (error) *error = notAnImageError(reason);
    return nullptr;
}

std::shared_ptr<VNKImage> failForWantOfMemory(platform::ErrorPtr* error, int width, int height) {
    VN_LOG_WARNING("Image: no memory left for an image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
    return failDecoding(error, "no memory left to decode the image");
}

uint32_t bigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t bigEndian32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

bool withinPixelCap(uint64_t width, uint64_t height, uint64_t maxPixelCount) {
    return width > 0 && height > 0 && width <= uint64_t(INT32_MAX) && height <= uint64_t(INT32_MAX) && width * height <= maxPixelCount;
}

bool alphaFirst(VNKImageAlphaInfo info) {
    return info == VNKImageAlphaInfo::PremultipliedFirst || info == VNKImageAlphaInfo::First || info == VNKImageAlphaInfo::NoneSkipFirst;
}

bool quarterTurned(VNKImageOrientation orientation) {
    switch (orientation) {
        case VNKImageOrientation::Left:
        case VNKImageOrientation::Right:
        case VNKImageOrientation::LeftMirrored:
        case VNKImageOrientation::RightMirrored: return true;
        default: return false;
    }
}

// The stored pixels turned and mirrored so that they read upright.
cv::Mat uprightPixels(const cv::Mat& stored, VNKImageOrientation orientation) {
    cv::Mat out;
    switch (orientation) {
        case VNKImageOrientation::Up: return stored;
        case VNKImageOrientation::Down: cv::rotate(stored, out, cv::ROTATE_180); break;
        case VNKImageOrientation::Left: cv::rotate(stored, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        case VNKImageOrientation::Right: cv::rotate(stored, out, cv::ROTATE_90_CLOCKWISE); break;
        case VNKImageOrientation::UpMirrored: cv::flip(stored, out, 1); break;
        case VNKImageOrientation::DownMirrored: cv::flip(stored, out, 0); break;
        case VNKImageOrientation::LeftMirrored: cv::transpose(stored, out); break;
        case VNKImageOrientation::RightMirrored: cv::flip(stored.t(), out, -1); break;
    }
    return out;
}

// Points made integral outward, as a drawing rectangle at the origin is; a hair of tolerance
// keeps 1000.0000000001 (a ratio times a length) at 1000.
int integralLength(double points) { return int(std::ceil(points - 1e-6)); }

const char kArchiveMagic[8] = {'V', 'N', 'K', 'I', 'M', 'G', '1', '\n'};
constexpr size_t kArchiveHeaderSize = sizeof(kArchiveMagic) + 4 + 4 + 8;

}  // namespace

VNKImage::VNKImage(int width, int height, std::vector<uint8_t> pixels, VNKImageAlphaInfo alphaInfo, double scale,
                   VNKImageOrientation orientation)
    : width_(width), height_(height), pixels_(std::move(pixels)), alphaInfo_(alphaInfo), scale_(scale), orientation_(orientation) {}

std::shared_ptr<VNKImage> VNKImage::imageWithPixels(int width, int height, std::vector<uint8_t> pixels, VNKImageAlphaInfo alphaInfo,
                                                    double scale, VNKImageOrientation orientation) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height) * 4 || !(scale > 0)) return nullptr;
    return std::make_shared<VNKImage>(width, height, std::move(pixels), alphaInfo, scale, orientation);
}

namespace {

// Steps through a JPEG's markers after its start marker: fill bytes and the markers that carry
// no length are passed over; a byte outside any marker ends the walk, or is passed over too when
// the caller says so. `step(marker, at)` answers where the walk goes on, or nothing to end it.
template <typename Step>
void walkJpegMarkers(const std::vector<uint8_t>& data, bool passOverStrayBytes, Step step) {
    size_t i = 2;
    while (i + 4 <= data.size()) {
        if (data[i] != 0xff) {
            if (!passOverStrayBytes) return;
            ++i;
            continue;
        }
        uint8_t marker = data[i + 1];
        if (marker == 0xff) {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            i += 2;
            continue;
        }
        auto next = step(marker, i);
        if (!next) return;
        i = *next;
    }
}

// The decoder fills the rows of a JPEG that was cut short with grey and reports success, so the
// cut is found here: entropy-coded data never holds 0xFF 0xD9, which only the end of the image
// writes after the scans. Marker segments before the first scan (a thumbnail in the metadata may
// hold its own end) are stepped over by their lengths; stray bytes between them are passed over,
// as the decoder passes over them.
bool jpegReachesItsEnd(const std::vector<uint8_t>& data) {
    bool ended = false;
    walkJpegMarkers(data, true, [&](uint8_t marker, size_t i) -> std::optional<size_t> {
        if (marker == 0xd9) return std::nullopt;
        uint32_t length = bigEndian16(data.data() + i + 2);
        if (length < 2) return std::nullopt;
        if (marker == 0xda) {
            for (size_t j = i + 2 + length; j + 1 < data.size() && !ended; ++j) ended = data[j] == 0xff && data[j + 1] == 0xd9;
            return std::nullopt;
        }
        return i + 2 + length;
    });
    return ended;
}

// Cameras store a photo as the sensor saw it and name the turn that makes it upright in the
// Exif orientation tag; the pixels are kept as stored and the image drawn by that turn.
VNKImageOrientation jpegExifOrientation(const std::vector<uint8_t>& data) {
    auto orientation = VNKImageOrientation::Up;
    walkJpegMarkers(data, false, [&](uint8_t marker, size_t i) -> std::optional<size_t> {
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;
        uint32_t length = bigEndian16(data.data() + i + 2);
        if (length < 2) return std::nullopt;
        const size_t end = std::min(data.size(), i + 2 + length);
        const size_t tiff = i + 10;
        if (marker != 0xe1 || tiff + 8 > end || std::memcmp(data.data() + i + 4, "Exif\0\0", 6) != 0) return i + 2 + length;
        const uint8_t* t = data.data() + tiff;
        const bool little = t[0] == 'I' && t[1] == 'I';
        if (!little && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
        auto u16 = [&](size_t at) { return little ? uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) : bigEndian16(data.data() + at); };
        auto u32 = [&](size_t at) { return little ? u16(at) | (u16(at + 2) << 16) : bigEndian32(data.data() + at); };
        const size_t ifd = tiff + size_t(u32(tiff + 4));
        if (ifd + 2 > end || ifd < tiff) return std::nullopt;
        const uint32_t count = u16(ifd);
        for (uint32_t k = 0; k < count; ++k) {
            const size_t entry = ifd + 2 + size_t(k) * 12;
            if (entry + 12 > end) break;
            if (u16(entry) != 0x0112 || u16(entry + 2) != 3) continue;
            // Exif numbers the eight turns from 1; the image's orientations name them differently.
            static const VNKImageOrientation byExifValue[8] = {VNKImageOrientation::Up,
                                                               VNKImageOrientation::UpMirrored,
                                                               VNKImageOrientation::Down,
                                                               VNKImageOrientation::DownMirrored,
                                                               VNKImageOrientation::LeftMirrored,
                                                               VNKImageOrientation::Right,
                                                               VNKImageOrientation::RightMirrored,
                                                               VNKImageOrientation::Left};
            const uint32_t value = u16(entry + 8);
            if (value >= 1 && value <= 8) orientation = byExifValue[value - 1];
            break;
        }
        return std::nullopt;
    });
    return orientation;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> VNKImage::pixelSizeFromHeader(const std::vector<uint8_t>& data) {
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= 24 && std::memcmp(data.data(), pngSignature, 8) == 0) {
        if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        return std::make_pair(bigEndian32(data.data() + 16), bigEndian32(data.data() + 20));
    }
    if (data.size() < 4 || data[0] != 0xff || data[1] != 0xd8) return std::nullopt;
    // Walk the JPEG segments up to the first frame header, which holds the size.
    std::optional<std::pair<uint32_t, uint32_t>> size;
    walkJpegMarkers(data, false, [&](uint8_t marker, size_t i) -> std::optional<size_t> {
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;
        uint32_t length = bigEndian16(data.data() + i + 2);
        if (length < 2) return std::nullopt;
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length >= 7 && i + 9 <= data.size())
                size = std::make_pair(bigEndian16(data.data() + i + 7), bigEndian16(data.data() + i + 5));
            return std::nullopt;
        }
        return i + 2 + length;
    });
    return size;
}

std::shared_ptr<VNKImage> VNKImage::imageWithData(const std::vector<uint8_t>& data, platform::ErrorPtr* error, uint64_t maxPixelCount,
                                                  double scale) {
    if (error) *error = nullptr;
    auto announced = pixelSizeFromHeader(data);
    if (!announced) return failDecoding(error, "not PNG or JPEG data");
    if (!withinPixelCap(announced->first, announced->second, maxPixelCount)) return failDecoding(error, "pixel size out of bounds");
    if (data[0] == 0xff && !jpegReachesItsEnd(data)) return failDecoding(error, "damaged image data");
    if (data[0] == 0xff && !platform::runtime::jpegScansWithinLimit(data.data(), data.size())) return failDecoding(error, "too many scans");
    cv::Mat decoded;
    try {
        decoded = cv::imdecode(cv::Mat(1, int(data.size()), CV_8U, const_cast<uint8_t*>(data.data())), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        decoded.release();
    }
    // A header that announced one size and pixels of another is damaged data too.
    if (decoded.empty() || uint32_t(decoded.cols) != announced->first || uint32_t(decoded.rows) != announced->second)
        return failDecoding(error, "damaged image data");

    // The 8-bit and colour forms of a photo within the cap are still a few hundred megabytes: a
    // process that cannot have them fails this decode alone.
    cv::Mat rgba;
    auto alphaInfo = VNKImageAlphaInfo::Last;
    std::vector<uint8_t> pixels;
    try {
        if (decoded.depth() == CV_16U) decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
        if (decoded.depth() != CV_8U) return failDecoding(error, "unsupported sample depth");
        switch (decoded.channels()) {
            case 1:
                cv::cvtColor(decoded, rgba, cv::COLOR_GRAY2RGBA);
                alphaInfo = VNKImageAlphaInfo::None;
                break;
            case 2: {
                cv::Mat planes[2];
                cv::split(decoded, planes);
                cv::Mat four[4] = {planes[0], planes[0], planes[0], planes[1]};
                cv::merge(four, 4, rgba);
                break;
            }
            case 3:
                cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
                alphaInfo = VNKImageAlphaInfo::None;
                break;
            case 4: cv::cvtColor(decoded, rgba, cv::COLOR_BGRA2RGBA); break;
            default: return failDecoding(error, "unsupported channel count");
        }
        pixels.assign(rgba.datastart, rgba.dataend);
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
        return failForWantOfMemory(error, decoded.cols, decoded.rows);
    } catch (const std::bad_alloc&) {
        return failForWantOfMemory(error, decoded.cols, decoded.rows);
    }
    const auto orientation = data[0] == 0xff ? jpegExifOrientation(data) : VNKImageOrientation::Up;
    return imageWithPixels(rgba.cols, rgba.rows, std::move(pixels), alphaInfo, scale, orientation);
}

Size VNKImage::size() const {
    Size size{width_ / scale_, height_ / scale_};
    if (quarterTurned(orientation_)) std::swap(size.width, size.height);
    return size;
}

std::shared_ptr<VNKImage> VNKImage::decodedImage() const {
    VNK_PARAMETER_ASSERT_TEXT(!platform::runtime::Runtime::isMainThread(), "![NSThread isMainThread]");
    auto target = alphaInfo_;
    if (alphaInfo_ == VNKImageAlphaInfo::None)
        target = VNKImageAlphaInfo::NoneSkipFirst;
    else if (alphaInfo_ != VNKImageAlphaInfo::NoneSkipLast && alphaInfo_ != VNKImageAlphaInfo::NoneSkipFirst)
        target = VNKImageAlphaInfo::PremultipliedFirst;

    const bool sourceFirst = alphaFirst(alphaInfo_);
    const bool targetFirst = alphaFirst(target);
    const bool premultiply = alphaInfo_ == VNKImageAlphaInfo::Last || alphaInfo_ == VNKImageAlphaInfo::First;
    const bool alphaOnly = alphaInfo_ == VNKImageAlphaInfo::Only;
    std::vector<uint8_t> out;
    try {
        out.resize(pixels_.size());
    } catch (const std::bad_alloc&) {
        // As when no bitmap can be made: the image is cached in the form it has, not the app ended.
        failForWantOfMemory(nullptr, width_, height_);
        return std::const_pointer_cast<VNKImage>(selfConst());
    }
    for (size_t p = 0; p < pixels_.size(); p += 4) {
        const uint8_t* in = &pixels_[p];
        uint8_t alpha = sourceFirst ? in[0] : in[3];
        const uint8_t* colour = sourceFirst ? in + 1 : in;
        uint8_t rgb[3] = {colour[0], colour[1], colour[2]};
        if (alphaOnly) rgb[0] = rgb[1] = rgb[2] = 0;
        if (premultiply)
            for (auto& c : rgb) c = uint8_t((unsigned(c) * alpha + 127) / 255);
        // Opaque kinds keep a full skipped byte, so a later reading as alpha finds it opaque.
        if (target == VNKImageAlphaInfo::NoneSkipFirst && alphaInfo_ == VNKImageAlphaInfo::None) alpha = 0xff;
        uint8_t* o = &out[p];
        if (targetFirst) {
            o[0] = alpha;
            std::memcpy(o + 1, rgb, 3);
        } else {
            std::memcpy(o, rgb, 3);
            o[3] = alpha;
        }
    }
    return std::make_shared<VNKImage>(width_, height_, std::move(out), target, scale_, orientation_);
}

std::shared_ptr<const VNKImage> VNKImage::vnk_resizedImageWithContentMode(VNKViewContentMode contentMode, bool shouldUpscale,
                                                                          const Size& size) const {
    if (size.width == 0 && size.height == 0) return selfConst();
    auto imageSize = this->size();
    auto target = size;
    if (!shouldUpscale) {
        if (target.width >= imageSize.width && target.height >= imageSize.height) return selfConst();
        target.width = std::min(target.width, imageSize.width);
        target.height = std::min(target.height, imageSize.height);
    }
    double horizontal = target.width / imageSize.width;
    double vertical = target.height / imageSize.height;
    double ratio;
    switch (contentMode) {
        case VNKViewContentMode::ScaleAspectFit: ratio = std::min(horizontal, vertical); break;
        case VNKViewContentMode::ScaleAspectFill: ratio = std::max(horizontal, vertical); break;
        default:
            // A caller's mistake: log it and leave the image as it is rather than stop the app.
            VNK_ASSERT(false, "Unsupported content mode: " + std::to_string(int64_t(contentMode)));
            return selfConst();
    }
    return vnk_resizedImageWithSize({ratio * imageSize.width, ratio * imageSize.height});
}

std::shared_ptr<VNKImage> VNKImage::vnk_resizedImageWithSize(const Size& size) const {
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) return nullptr;
    if (size.width * size.height > double(kDefaultMaxPixelCount) * 2) return nullptr;
    int width = integralLength(size.width);
    int height = integralLength(size.height);
    if (!withinPixelCap(uint64_t(width), uint64_t(height), kDefaultMaxPixelCount)) return nullptr;
    // A turned photo is drawn upright whole first: a few hundred megabytes at the cap, which a
    // process short of memory fails only this image for.
    std::vector<uint8_t> pixels;
    try {
        cv::Mat stored(height_, width_, CV_8UC4, const_cast<uint8_t*>(pixels_.data()));
        cv::Mat upright = uprightPixels(stored, orientation_);
        cv::Mat resized;
        bool shrinking = width < upright.cols && height < upright.rows;
        cv::resize(upright, resized, cv::Size(width, height), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (!resized.isContinuous()) resized = resized.clone();
        pixels.assign(resized.datastart, resized.dataend);
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) throw;
        return failForWantOfMemory(nullptr, width_, height_);
    } catch (const std::bad_alloc&) {
        return failForWantOfMemory(nullptr, width_, height_);
    }
    return std::make_shared<VNKImage>(width, height, std::move(pixels), alphaInfo_, 1.0, VNKImageOrientation::Up);
}

std::vector<uint8_t> VNKImage::vnk_jpgRepresentation(double quality) const {
    cv::Mat stored(height_, width_, CV_8UC4, const_cast<uint8_t*>(pixels_.data()));
    // The data written carries no orientation tag, so the turn is made on the pixels.
    cv::Mat upright = uprightPixels(stored, orientation_);
    cv::Mat bgr(upright.rows, upright.cols, CV_8UC3);
    // Colour bytes sit at 1-3 after a leading alpha, else at 0-2; JPEG wants them blue first.
    int offset = alphaFirst(alphaInfo_) ? 1 : 0;
    int fromTo[] = {offset + 2, 0, offset + 1, 1, offset, 2};
    cv::mixChannels(&upright, 1, &bgr, 1, fromTo, 3);
    int percent = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    std::vector<uint8_t> out;
    // JPEG holds no side longer than 65,500 pixels (a long panorama); the encoder throws then, and
    // the queues that ask for the data would end the app with it.
    try {
        cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, percent});
    } catch (const cv::Exception&) {
        out.clear();
    }
    return out;
}

void VNKImage::vnk_asyncResizedImageWithContentMode(VNKViewContentMode contentMode, bool shouldUpscale, const Size& size,
                                                    std::function<void(std::shared_ptr<const VNKImage>)> completionHandler) const {
    platform::dispatch::DispatchQueue::global()->async(
        [image = selfConst(), contentMode, shouldUpscale, size, completion = std::move(completionHandler)]() mutable {
            auto resized = image->vnk_resizedImageWithContentMode(contentMode, shouldUpscale, size);
            platform::dispatch::DispatchQueue::main()->async(
                [resized = std::move(resized), completion = std::move(completion)] { completion(resized); });
        });
}

void VNKImage::vnk_jpgRepresentationWithQuality(double quality, std::function<void(std::vector<uint8_t>)> completionHandler) const {
    platform::dispatch::DispatchQueue::global()->async([image = selfConst(), quality, completion = std::move(completionHandler)]() mutable {
        auto jpeg = image->vnk_jpgRepresentation(quality);
        platform::dispatch::DispatchQueue::main()->async(
            [jpeg = std::move(jpeg), completion = std::move(completion)]() mutable { completion(std::move(jpeg)); });
    });
}

std::vector<uint8_t> VNKImage::archive() const {
    std::vector<uint8_t> png;
    cv::imencode(".png", cv::Mat(height_, width_, CV_8UC4, const_cast<uint8_t*>(pixels_.data())), png);
    std::vector<uint8_t> out(kArchiveHeaderSize + png.size());
    uint8_t* p = out.data();
    std::memcpy(p, kArchiveMagic, sizeof(kArchiveMagic));
    p += sizeof(kArchiveMagic);
    uint32_t alpha = uint32_t(alphaInfo_);
    uint32_t orientation = uint32_t(orientation_);
    std::memcpy(p, &alpha, 4);
    std::memcpy(p + 4, &orientation, 4);
    std::memcpy(p + 8, &scale_, 8);
    if (!png.empty()) std::memcpy(out.data() + kArchiveHeaderSize, png.data(), png.size());
    return out;
}

std::shared_ptr<VNKImage> VNKImage::imageWithArchive(const std::vector<uint8_t>& archive, uint64_t maxPixelCount) {
    if (archive.size() < kArchiveHeaderSize || std::memcmp(archive.data(), kArchiveMagic, sizeof(kArchiveMagic)) != 0) return nullptr;
    const uint8_t* p = archive.data() + sizeof(kArchiveMagic);
    uint32_t alpha, orientation;
    double scale;
    std::memcpy(&alpha, p, 4);
    std::memcpy(&orientation, p + 4, 4);
    std::memcpy(&scale, p + 8, 8);
    if (alpha > uint32_t(VNKImageAlphaInfo::Only) || orientation > uint32_t(VNKImageOrientation::RightMirrored) || !std::isfinite(scale) ||
        !(scale > 0))
        return nullptr;
    std::vector<uint8_t> png(archive.begin() + kArchiveHeaderSize, archive.end());
    auto announced = pixelSizeFromHeader(png);
    if (!announced || !withinPixelCap(announced->first, announced->second, maxPixelCount)) return nullptr;
    cv::Mat decoded;
    try {
        decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return nullptr;
    }
    if (decoded.empty() || decoded.type() != CV_8UC4) return nullptr;
    std::vector<uint8_t> pixels;
    try {
        pixels.assign(decoded.datastart, decoded.dataend);
    } catch (const std::bad_alloc&) {
        // As a damaged archive is: the image is loaded anew, or not at all, rather than the app ended.
        return failForWantOfMemory(nullptr, decoded.cols, decoded.rows);
    }
    return imageWithPixels(decoded.cols, decoded.rows, std::move(pixels), VNKImageAlphaInfo(alpha), scale,
                           VNKImageOrientation(orientation));
}
