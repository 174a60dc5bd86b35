#pragma once
// The image library's bitmaps for the thumbnail and composite code only; keeps FreeImage out
// of every other header.
#include <FreeImage.h>

#include <memory>
#include <string>

namespace vorn::server::imagebitmap {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const {
        if (bitmap) FreeImage_Unload(bitmap);
    }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct DecodedImage {
    Bitmap bitmap;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
};

// Decodes encoded bytes. A JPEG is decoded at reduced size when box > 0: at least twice the
// smallest power of two that holds box. A source whose header announces more pixels than the
// cap is refused undecoded. No bitmap (and the detected format) on failure.
DecodedImage decodeImage(const std::string& data, int box, bool rotate);

// A 24-bit image for the JPEG encoder: a transparent image is first flattened onto the
// background when one is given and the image is opaque (opacity 100).
Bitmap convertForJpeg(Bitmap image, const std::string& background, int opacity);

void stripImageMetadata(FIBITMAP* image);

// The encoded bytes; empty when the encoder fails.
std::string encodeImage(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags);

}  // namespace vorn::server::imagebitmap
