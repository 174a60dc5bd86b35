#pragma once
// The process-wide image processor that answers photo transcodes: decodes an encoded image,
// fits it into a box, alters it and encodes it again.
#include <string>

namespace vorn::server {

class ImageProcessor {
public:
    static ImageProcessor& GetSingleton();

    // The encoded image, or empty bytes when the source cannot be decoded or the result would
    // have a strange size. chroma is 0 (4:1:1), 1 (4:2:0), 2 (4:2:2) or 3 (4:4:4); format "jpg" or
    // "jpeg" encodes JPEG, "png" PNG, anything else follows the source (PNG stays PNG).
    std::string transcodeImage(const std::string& source, const std::string& format, int width, int height, bool upscale, bool minSize,
                               bool rotate, int chroma, const std::string& background, int blur, int saturation, int opacity) const;

private:
    ImageProcessor();
};

}  // namespace vorn::server
