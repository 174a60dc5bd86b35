#pragma once
// Scaled copies of encoded images (posters, photos, artwork) for clients, and the composite
// grids drawn from several of them.
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::server {

// Sources whose header announces more pixels than this are refused before any pixel is
// decoded: a thumbnail never needs them, and a crafted header could otherwise make the server
// allocate gigabytes.
constexpr uint64_t kMaxImageSourcePixels = 100'000'000;
// Output sides outside this range are refused; request sizes are clamped into it.
constexpr int kMinThumbnailSide = 2;
constexpr int kMaxThumbnailSide = 10000;
// Blur radii above this cost seconds and look no different.
constexpr int kMaxThumbnailBlur = 100;

struct ThumbnailOptions {
    std::string format{};  // "jpg"/"jpeg", "png"; anything else follows the source
    int width = 0;         // the box; 0 on either side gives 256 x 256
    int height = 0;
    int upscale = 0;           // 1 lets the result grow beyond the source
    int minSize = 0;           // 0 fits inside the box, 1 covers it
    bool rotate = false;       // honour the source's orientation tag
    int chroma = -1;           // JPEG chroma subsampling 0..3, else the encoder's choice
    std::string background{};  // "rrggbb" or empty
    int blur = 0;              // radius; 0 none
    int saturation = 100;      // percent; 100 unchanged
    int opacity = 100;         // percent; 100 opaque
};

// The encoded thumbnail, or empty when none could be made (unknown or undecodable source, a
// source over the pixel cap, or an output size outside 2..10000).
std::string createThumbnail(const std::string& data, const ThumbnailOptions& options);

// The size of a sourceWidth x sourceHeight image fitted into (minSize 0) or covering (minSize 1)
// the box. Nothing is written when the source has no pixels.
void computeThumbnailSize(int sourceWidth, int sourceHeight, int boxWidth, int boxHeight, int upscale, int minSize, int& outWidth,
                          int& outHeight);

// Reads "rrggbb" (further text ignored); false when the text does not start with three
// two-digit hexadecimal fields.
struct HexColor {
    uint8_t red = 0, green = 0, blue = 0;
};
bool parseHexColor(const std::string& text, HexColor& color);

// The process-wide image helper: sets the image library up once and routes its complaints to
// the server log.
class Thumbnailer {
public:
    static Thumbnailer& shared();

    // Draws the grid of the images at paths into outputPath ("png" writes PNG, else JPEG);
    // background is 0xRRGGBB. No file appears when no image could be loaded.
    void createComposite(const std::vector<std::string>& paths, const std::string& outputPath, const std::string& format, int rows,
                         int columns, int width, int height, int border, uint32_t background, const std::string& cropAnchor, bool repeat);

private:
    Thumbnailer();
};

}  // namespace vorn::server
