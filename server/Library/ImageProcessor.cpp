#include "server/Library/ImageProcessor.h"

#include "server/Library/Thumbnailer.h"

namespace vorn::server {

// The thumbnailer sets the image library up and routes its messages to the log.
ImageProcessor::ImageProcessor() { Thumbnailer::shared(); }

ImageProcessor& ImageProcessor::GetSingleton() {
    static ImageProcessor instance;
    return instance;
}

std::string ImageProcessor::transcodeImage(const std::string& source, const std::string& format, int width, int height, bool upscale,
                                           bool minSize, bool rotate, int chroma, const std::string& background, int blur, int saturation,
                                           int opacity) const {
    ThumbnailOptions options;
    options.format = format;
    options.width = width;
    options.height = height;
    options.upscale = upscale ? 1 : 0;
    options.minSize = minSize ? 1 : 0;
    options.rotate = rotate;
    options.chroma = chroma;
    options.background = background;
    options.blur = blur;
    options.saturation = saturation;
    options.opacity = opacity;
    return createThumbnail(source, options);
}

}  // namespace vorn::server
