/*
 * Plans a grid of cells for a number of images, then paints the images into it and writes one PNG
 * or JPEG file. Rendering plans twice: first for the number of files, to learn the cell size to
 * decode for, then for the images that decoded, so that a failed file takes up no cell. Each image
 * is then cropped or fitted, scaled and pasted row by row before the canvas is encoded.
 */
#include "server/Library/CompositeImage.h"

#include <algorithm>

#include "server/Library/ImageBitmap.h"
#include "server/Library/Thumbnailer.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

using imagebitmap::Bitmap;

namespace {

// Caps the rows and columns asked for, so 50 columns are planned as 10. Images beyond the grid
// still get rows: 150 images in 10 columns make 15.
constexpr int kMaxCompositeGrid = 10;

// Replaces a row by rows of fewer, larger cells; the height the layout gains (0 when the row
// has a single cell). An even row becomes two rows of half as many cells twice as large; an odd
// one becomes one row per cell, each as wide as the whole row was.
int splitCompositeRow(std::vector<CompositeRow>& rows, std::size_t index, int border) {
    const CompositeRow row = rows[index];
    if (row.cells < 2) return 0;
    const bool even = row.cells % 2 == 0;
    // Without a border, four 100x100 cells become two rows of two 200x200 cells, a gain of 400 -
    // 100 = 300. Three such cells become three rows of one 300x300 cell, a gain of 900 - 100 =
    // 800.
    const CompositeRow larger = even ? CompositeRow{row.cells / 2, row.cellWidth * 2, row.cellHeight * 2}
                                     : CompositeRow{1, row.cellWidth * row.cells, row.cellHeight * row.cells};
    const int count = even ? 2 : row.cells;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), static_cast<std::size_t>(count), larger);
    return count * larger.cellHeight + (count - 1) * border - row.cellHeight;
}

// The part of the image that has the cell's aspect, scaled to fit the cell (smaller when the
// source is too small and upscaling is off). Without crop the whole image is scaled.
Bitmap cropAndScaleToCell(FIBITMAP* image, int cellWidth, int cellHeight, bool crop, bool upscale, const std::string& anchor) {
    const int sourceWidth = static_cast<int>(FreeImage_GetWidth(image)), sourceHeight = static_cast<int>(FreeImage_GetHeight(image));
    logMessage(LOG_LEVEL_DEBUG, "Loaded memory image of size %dx%d.", sourceWidth, sourceHeight);
    int keptWidth = sourceWidth, keptHeight = sourceHeight;
    if (crop) {
        // A source wider than the cell's aspect loses columns, otherwise rows go. 1920x1080 into a
        // square cell keeps 1080 columns: 840 are cut, 420 from each side.
        const float aspect = static_cast<float>(cellWidth) / static_cast<float>(cellHeight);
        if (static_cast<float>(sourceWidth) / static_cast<float>(sourceHeight) > aspect)
            keptWidth = static_cast<int>(static_cast<float>(sourceHeight) * aspect);
        else
            keptHeight = static_cast<int>(static_cast<float>(sourceWidth) / aspect);
    }
    Bitmap copy;
    if (keptWidth != sourceWidth) {
        const int cut = sourceWidth - keptWidth;
        copy.reset(FreeImage_Copy(image, cut / 2, 0, sourceWidth - cut / 2, sourceHeight));
    } else if (keptHeight != sourceHeight) {
        const int cut = sourceHeight - keptHeight;
        copy.reset(anchor == "top" ? FreeImage_Copy(image, 0, 0, sourceWidth, keptHeight)
                                   : FreeImage_Copy(image, 0, cut / 2, sourceWidth, sourceHeight - cut / 2));
    }
    int width = 0, height = 0;
    computeThumbnailSize(std::max(1, keptWidth), std::max(1, keptHeight), cellWidth, cellHeight, upscale ? 1 : 0, 0, width, height);
    if (width < 1 || height < 1) return nullptr;
    return Bitmap(FreeImage_Rescale(copy ? copy.get() : image, width, height, FILTER_BILINEAR));
}

Bitmap loadImageFile(const std::string& path, int box) {
    if (!fileExists(path)) return nullptr;
    return imagebitmap::decodeImage(readFile(path), box, false).bitmap;
}

}  // namespace

std::vector<CompositeRow> planCompositeLayout(int imageCount, const CompositeLayout& given, int& canvasHeight) {
    canvasHeight = 0;
    int rows = std::clamp(given.rows, 1, kMaxCompositeGrid), columns = std::clamp(given.cols, 1, kMaxCompositeGrid);
    const int width = std::clamp(given.width, 1, kMaxThumbnailSide);
    int height = std::clamp(given.height, 1, kMaxThumbnailSide);
    const int border = std::clamp(given.border, 0, width);
    if (imageCount < 1) return {};
    if (imageCount == 1) {
        // Keeps the divisor below from being 0. A 512x512 layout of 2 rows and 4 columns has
        // 128x256 cells, so the single image gets a height of 256 * 512 / 128 = 1024.
        if (width / columns < 1) return {};
        height = std::clamp(((height / rows) * width) / (width / columns), 1, kMaxThumbnailSide);
        rows = columns = 1;
    }
    const int cellWidth = (width - (columns - 1) * border) / columns;
    const int cellHeight = (height - (rows - 1) * border) / rows;
    if (cellWidth < 1 || cellHeight < 1) return {};

    std::vector<CompositeRow> planned;
    int total = 0;
    // With repeat, rows are added until both the images and the rows asked for are used up: in a
    // 2x2 grid, 2 images give 2 rows and 5 give 3. Without it, 3 images give rows of 2 and 1.
    for (int remaining = imageCount, used = 0; remaining > 0 || (given.repeat && used < rows); remaining -= columns, ++used) {
        const int cells = given.repeat ? columns : std::min(columns, remaining);
        if (!planned.empty()) total += border;
        planned.push_back({cells, cellWidth, cellHeight});
        total += cellHeight;
    }
    // One row of two 256x256 cells under a height of 512 splits into two rows of one 512x512 cell,
    // so the canvas can end up taller than asked, here 1024. The passes end at the latest when
    // every row has one cell.
    while (total < height && !given.repeat) {
        bool split = false;
        // Going up from the last row, a split moves only rows already visited, so the smaller
        // indexes stay valid.
        for (std::size_t index = planned.size(); index-- > 0 && total < height;) {
            const int gained = splitCompositeRow(planned, index, border);
            total += gained;
            split = split || gained > 0;
        }
        if (!split) break;
    }
    canvasHeight = total;
    return planned;
}

bool renderCompositeImage(const std::vector<std::string>& files, const std::string& outputPath, const std::string& format,
                          const CompositeLayout& layout) {
    int canvasHeight = 0;
    // The cell size of a full grid decides how far JPEG members may be reduced while decoding.
    const std::vector<CompositeRow> grid = planCompositeLayout(static_cast<int>(files.size()), layout, canvasHeight);
    if (grid.empty()) return false;
    std::vector<Bitmap> images;
    for (const std::string& file : files) {
        Bitmap image = loadImageFile(file, std::max(grid.front().cellWidth, grid.front().cellHeight));
        if (image) images.push_back(std::move(image));
    }
    // Without any image there is nothing to show; no empty grid is cached.
    if (images.empty()) return false;
    const int count = static_cast<int>(images.size());
    const std::vector<CompositeRow> rows = planCompositeLayout(count, layout, canvasHeight);
    // Clamped just as in the plan, or the cells would not line up with the canvas.
    const int width = std::clamp(layout.width, 1, kMaxThumbnailSide), border = std::clamp(layout.border, 0, width);
    // The planned height can exceed the one asked for, so the pixel limit is tested on the real
    // canvas, in 64 bits to avoid overflow.
    if (rows.empty() || static_cast<uint64_t>(width) * static_cast<uint64_t>(canvasHeight) > kMaxImageSourcePixels) return false;

    RGBQUAD fill{static_cast<BYTE>(layout.background & 0xff), static_cast<BYTE>((layout.background >> 8) & 0xff),
                 static_cast<BYTE>((layout.background >> 16) & 0xff), 255};
    Bitmap canvas(FreeImage_AllocateEx(width, canvasHeight, 32, &fill));
    if (!canvas) return false;
    const bool fit = layout.crop == "fit";
    int next = 0, y = 0;
    for (const CompositeRow& row : rows) {
        int x = 0;
        for (int cell = 0; cell < row.cells; ++cell) {
            Bitmap scaled =
                cropAndScaleToCell(images[static_cast<std::size_t>(next)].get(), row.cellWidth, row.cellHeight, !fit, true, layout.crop);
            if (scaled && FreeImage_GetBPP(scaled.get()) != 32) scaled.reset(FreeImage_ConvertTo32Bits(scaled.get()));
            if (scaled) {
                // A cropped image starts at the cell's corner; a fitted one is centred, so a
                // 256x144 picture in a 256x256 cell sits 56 pixels down.
                const int left = fit ? (row.cellWidth - static_cast<int>(FreeImage_GetWidth(scaled.get()))) / 2 : 0;
                const int top = fit ? (row.cellHeight - static_cast<int>(FreeImage_GetHeight(scaled.get()))) / 2 : 0;
                // 256 lies above FreeImage's blend range of 0 to 255 and makes it replace the
                // pixels unblended.
                FreeImage_Paste(canvas.get(), scaled.get(), x + left, y + top, 256);
            }
            // Advances even when the cell stayed on the background colour. Two images in a 2x2
            // grid show as 0, 1 and then, with the extra step after the row, as 1, 0.
            next = (next + 1) % count;
            x += row.cellWidth + border;
        }
        y += row.cellHeight + border;
        // Repeated rows start on a different image.
        if (row.cells == count) next = (next + 1) % count;
    }

    const bool png = format == "png";
    // FreeImage's JPEG writer takes no 32-bit bitmap, so the canvas is converted first; PNG keeps
    // it as it is.
    if (!png) canvas = imagebitmap::convertForJpeg(std::move(canvas), "", 100);
    const std::string bytes = imagebitmap::encodeImage(canvas.get(), png ? FIF_PNG : FIF_JPEG, png ? 0 : JPEG_OPTIMIZE);
    if (bytes.empty() || !writeFileAtomically(outputPath, bytes)) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't write composite image %s", outputPath.c_str());
        return false;
    }
    return true;
}

}  // namespace vorn::server
