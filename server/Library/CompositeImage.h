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

// Decodes the images, fits each into its cell by the crop mode ("center" and "top" fill the cell
// and cut what overflows; "fit" shows the whole image on the background), repeats them to fill
// the grid when asked, and writes PNG for "png", else JPEG. The file appears whole or not at
// all. Images that do not decode leave their cell empty. False when nothing was written
// (also when there are no files).
bool renderCompositeImage(const std::vector<std::string>& files, const std::string& outputPath, const std::string& format,
                          const CompositeLayout& layout);

}  // namespace vorn::server
