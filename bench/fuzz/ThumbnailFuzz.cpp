// An image of arbitrary bytes (a photo, a poster another server sent, a file in the library) made
// into a photo transcode's answer and into a composite cell, with options that vary per input.
// Nothing may crash, hang or allocate beyond the image size caps, whatever the bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/fuzz/FuzzScratch.h"
#include "server/Library/CompositeImage.h"
#include "server/Library/ImageProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn::server;
    auto& scratch = vorn::fuzz::FuzzScratch::shared();
    const std::string image(reinterpret_cast<const char*>(data), size);
    // The options follow the size, so that a seed stays a plain image file.
    static const char* const formats[] = {"jpg", "png", ""};
    // The largest box a request may ask for is taken only without growing the image.
    static const int boxes[] = {64, 0, 33, 200, 10000};
    const int box = boxes[size % 5];
    const bool cover = size % 3 == 1;
    (void)ImageProcessor::GetSingleton().transcodeImage(image, formats[size % 3], box, box / 2 + 1, box <= 200 && size % 7 == 0, cover,
                                                        size % 2 == 0, static_cast<int>(size % 5), size % 7 == 0 ? "" : "204060",
                                                        size % 11 == 0 ? 3 : 0, size % 13 == 0 ? 40 : 100, size % 6 == 0 ? 50 : 100);
    if (size % 4 == 0) {
        CompositeLayout layout;
        layout.width = 48;
        layout.height = 32;
        layout.crop = cover ? "fit" : "top";
        const std::string file = scratch.write("cell", image.data(), image.size());
        (void)renderCompositeImage({file, file}, scratch.path() + "/composite.png", size % 8 == 0 ? "png" : "jpg", layout);
    }
    return 0;
}
