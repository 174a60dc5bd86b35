#pragma once
// What names a server image: a path on a content source, and the transcode options that ask the
// server to scale, blur, fade, flatten and re-encode it before sending it. The options give both
// the query of the transcode request (in pixels) and the suffix of the image's cache key (in
// points), under the same conditions.

#include "kit/Foundation/VNKUtils.h"
#include "platform/base/Value.h"
#include "platform/foundation/Graphics.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKContentSource;

class VNKImageRequest {
public:
    // Nothing when the path is empty. A missing source is accepted; loading then fails later.
    static std::shared_ptr<VNKImageRequest> initWithContentSourcePath(std::shared_ptr<VNKContentSource> contentSource,
                                                                      const std::string& path);
    VNKImageRequest(std::shared_ptr<VNKContentSource> contentSource, std::string path)
        : contentSource_(std::move(contentSource)), path_(std::move(path)) {}

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::string& path() const { return path_; }

private:
    const std::shared_ptr<VNKContentSource> contentSource_;
    const std::string path_;
};

enum class VNKImageRequestFormat : int64_t { Default = 0, PNG = 1, JPEG = 2 };

class VNKImageRequestOptions {
public:
    using Color = platform::graphics::Color;
    using Size = platform::graphics::Size;

    // Every field zero: no size, no colour, opacity 0 and quality 0. Callers start from a preset.
    VNKImageRequestOptions() = default;

    static std::shared_ptr<VNKImageRequestOptions> commonDefaultOptions();
    static std::shared_ptr<VNKImageRequestOptions> defaultOptions() { return defaultOptionsWithTranscodedSize({}); }
    static std::shared_ptr<VNKImageRequestOptions> defaultOptionsWithTranscodedSize(const Size& size);
    static std::shared_ptr<VNKImageRequestOptions> defaultBlurOptions() { return defaultBlurOptionsWithTranscodedSize({}); }
    static std::shared_ptr<VNKImageRequestOptions> defaultBlurOptionsWithTranscodedSize(const Size& size);
    static std::shared_ptr<VNKImageRequestOptions> lightBlurOptions() { return lightBlurOptionsWithTranscodedSize({}); }
    static std::shared_ptr<VNKImageRequestOptions> lightBlurOptionsWithTranscodedSize(const Size& size);

    const Size& transcodedSize() const { return transcodedSize_; }
    void setTranscodedSize(const Size& size) { transcodedSize_ = size; }
    int64_t minSize() const { return minSize_; }
    void setMinSize(int64_t value) { minSize_ = value; }
    bool upscale() const { return upscale_; }
    void setUpscale(bool value) { upscale_ = value; }
    int64_t blurRadius() const { return blurRadius_; }
    void setBlurRadius(int64_t value) { blurRadius_ = value; }
    int64_t imageOpacity() const { return imageOpacity_; }
    // Clamped to 0..100.
    void setImageOpacity(int64_t value);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = std::move(color); }
    VNKImageRequestFormat format() const { return format_; }
    void setFormat(VNKImageRequestFormat format) { format_ = format; }
    int64_t quality() const { return quality_; }
    // -1 (no quality asked for) for any negative value, at most 100.
    void setQuality(int64_t value);

    bool isDefaultOptions() const;
    // "png" or "jpg"; the default format is never sent and answers "png" after an assertion.
    std::string formatString() const;
    // The transcode query: width and height in pixels of the main screen, then the settings
    // that differ from the defaults.
    platform::foundation::Dictionary requestParameters() const;
    // The cache-key suffix; nothing for default options.
    std::optional<std::string> requestParametersString() const;

    // Quality takes no part: it changes the bytes, not the picture a cache entry stands for.
    bool isEqualToOptions(const VNKImageRequestOptions* other) const;
    bool operator==(const VNKImageRequestOptions& other) const { return isEqualToOptions(&other); }
    size_t hash() const;
    std::string description() const;

private:
    Size transcodedSize_;
    int64_t minSize_ = 0;
    bool upscale_ = false;
    int64_t blurRadius_ = 0;
    int64_t imageOpacity_ = 0;
    std::optional<Color> backgroundColor_;
    VNKImageRequestFormat format_ = VNKImageRequestFormat::Default;
    int64_t quality_ = 0;
};

using VNKImageRequestOptionsPtr = std::shared_ptr<VNKImageRequestOptions>;

// Two option sets, either of which may be missing, under the options' equality.
bool VNKImageRequestOptionsEqual(const VNKImageRequestOptions* a, const VNKImageRequestOptions* b);

// The side in points that full-screen photos are requested at: three quarters of the main
// screen's longer side on LAN and remote routes, less on cellular and unknown ones.
double VNKPreferredImageDimensionForConnectionRoute(VNKConnectionRoute route);
