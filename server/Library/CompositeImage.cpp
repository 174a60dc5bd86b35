#include "server/Library/CompositeImage.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "server/base/Uuid.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// A source larger than this is not decoded: a composite cell never needs it, and a crafted file
// could otherwise make the server allocate without limit.
constexpr uint64_t kMaxSourcePixels = 64ull * 1024 * 1024;

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const {
        if (bitmap) FreeImage_Unload(bitmap);
    }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

void ensureImageConverter() {
    static std::once_flag once;
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

Bitmap loadImage(const std::string& path) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return nullptr;
    if (FreeImage_FIFSupportsNoPixels(format)) {
        Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
        if (!header) return nullptr;
        if (static_cast<uint64_t>(FreeImage_GetWidth(header.get())) * FreeImage_GetHeight(header.get()) > kMaxSourcePixels) return nullptr;
    }
    Bitmap loaded(FreeImage_Load(format, path.c_str(), 0));
    if (!loaded) return nullptr;
    if (static_cast<uint64_t>(FreeImage_GetWidth(loaded.get())) * FreeImage_GetHeight(loaded.get()) > kMaxSourcePixels) return nullptr;
    return Bitmap(FreeImage_ConvertTo24Bits(loaded.get()));
}

void fill(FIBITMAP* bitmap, uint32_t colour) {
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x) {
            line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>((colour >> 16) & 0xff);
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>((colour >> 8) & 0xff);
            line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(colour & 0xff);
        }
    }
}

// The image scaled and cut to exactly the cell ("center", "top"), or scaled to fit inside it.
Bitmap fitToCell(FIBITMAP* image, int cellWidth, int cellHeight, const std::string& crop, int& offsetX, int& offsetY) {
    const double w = FreeImage_GetWidth(image), h = FreeImage_GetHeight(image);
    offsetX = offsetY = 0;
    if (crop == "fit") {
        const double scale = std::min(cellWidth / w, cellHeight / h);
        const int sw = std::max(1, static_cast<int>(std::lround(w * scale))), sh = std::max(1, static_cast<int>(std::lround(h * scale)));
        offsetX = (cellWidth - sw) / 2;
        offsetY = (cellHeight - sh) / 2;
        return Bitmap(FreeImage_Rescale(image, sw, sh, FILTER_BILINEAR));
    }
    const double scale = std::max(cellWidth / w, cellHeight / h);
    const int sw = std::max(cellWidth, static_cast<int>(std::ceil(w * scale)));
    const int sh = std::max(cellHeight, static_cast<int>(std::ceil(h * scale)));
    Bitmap scaled(FreeImage_Rescale(image, sw, sh, FILTER_BILINEAR));
    if (!scaled) return nullptr;
    const int left = (sw - cellWidth) / 2;
    const int top = crop == "top" ? 0 : (sh - cellHeight) / 2;
    return Bitmap(FreeImage_Copy(scaled.get(), left, top, left + cellWidth, top + cellHeight));
}

}  // namespace

bool renderCompositeImage(const std::vector<std::string>& files, const std::string& outputPath, const std::string& format,
                          const CompositeLayout& layout) {
    ensureImageConverter();
    // Without any image there is nothing to show; no empty grid is cached.
    if (files.empty()) return false;
    if (layout.rows < 1 || layout.cols < 1 || layout.width < 1 || layout.height < 1) return false;
    const int border = std::max(0, layout.border);
    const int cellWidth = (layout.width - border * (layout.cols - 1)) / layout.cols;
    const int cellHeight = (layout.height - border * (layout.rows - 1)) / layout.rows;
    if (cellWidth < 1 || cellHeight < 1) return false;

    Bitmap canvas(FreeImage_Allocate(layout.width, layout.height, 24));
    if (!canvas) return false;
    fill(canvas.get(), layout.background);

    std::vector<Bitmap> images;
    for (const std::string& file : files) images.push_back(loadImage(file));
    const std::size_t cells = static_cast<std::size_t>(layout.rows) * layout.cols;
    for (std::size_t cell = 0; cell < cells && !images.empty(); ++cell) {
        if (cell >= images.size() && !layout.repeat) break;
        FIBITMAP* image = images[cell % images.size()].get();
        if (!image) continue;
        int offsetX = 0, offsetY = 0;
        Bitmap fitted = fitToCell(image, cellWidth, cellHeight, layout.crop, offsetX, offsetY);
        if (!fitted) continue;
        const int row = static_cast<int>(cell) / layout.cols, col = static_cast<int>(cell) % layout.cols;
        FreeImage_Paste(canvas.get(), fitted.get(), col * (cellWidth + border) + offsetX, row * (cellHeight + border) + offsetY, 256);
    }

    // Written beside the target and renamed over it, so that a reader never sees half a file.
    const std::string temporary = outputPath + ".part-" + generateUuid();
    const bool png = format == "png";
    if (!FreeImage_Save(png ? FIF_PNG : FIF_JPEG, canvas.get(), temporary.c_str(), png ? PNG_DEFAULT : JPEG_QUALITYGOOD)) {
        std::remove(temporary.c_str());
        logMessage(LOG_LEVEL_ERROR, "Couldn't write composite image %s", outputPath.c_str());
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, outputPath, error);
    if (error) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vorn::server
