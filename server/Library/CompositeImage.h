#pragma once
// Draws a grid of images into one picture file: the composite images of sections, collections
// and playlists.
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::server {

struct CompositeLayout {
    int rows = 2;
    int cols = 2;
    int width = 512;
    int height = 512;
    int border = 0;
    uint32_t background = 0;  // 0xRRGGBB
    std::string crop = "center";
    bool repeat = true;
};

// One planned row of the grid: its number of cells and their size.
struct CompositeRow {
    int cells = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    bool operator==(const CompositeRow&) const = default;
};

// The rows for imageCount images and the canvas height they need (borders between rows
// included, so every row fits). With repeat the grid has at least layout.rows full rows and the
// images cycle through them; without it the last row holds only the images left, and rows are
// split into fewer, larger cells from the bottom up while the grid is shorter than the height
// asked for. A single image spans the whole width with the aspect of one cell. Empty when the
// layout leaves no room for a cell.
std::vector<CompositeRow> planCompositeLayout(int imageCount, const CompositeLayout& layout, int& canvasHeight);

// Decodes the images, fits each into its cell by the crop mode ("top" keeps the top of a tall
// image, "fit" shows the whole image on the background, anything else cuts what overflows
// around the centre), and writes PNG for "png", else JPEG. The file appears whole or not at
// all. Files that do not decode are skipped. False when nothing was written (also when no file
// decodes).
bool renderCompositeImage(const std::vector<std::string>& files, const std::string& outputPath, const std::string& format,
                          const CompositeLayout& layout);

}  // namespace vorn::server
