// Thumbnails and composites of large photos: a 4000 x 3000 JPEG into a 400 x 400 box (decoded
// at reduced size), the same picture as PNG (which has no reduced decode), a 1000 x 1000 PNG
// with transparency flattened into a JPEG on a colour, a blurred and desaturated thumbnail, and
// a 2 x 2 composite of four such JPEGs. Each prints the time per image and the output size.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/Library/CompositeImage.h"
#include "server/Library/Thumbnailer.h"
#include "server/runtime/Paths.h"

using namespace vorn::server;

namespace {

// A picture with detail everywhere, so that the encoders do real work.
std::string photo(int width, int height, FREE_IMAGE_FORMAT format, int bpp) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_Allocate(width, height, bpp);
    for (int y = 0; y < height; ++y) {
        // FreeImage pads each row to a multiple of four bytes, so every row's address is asked for
        // instead of being computed from the width.
        BYTE* line = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < width; ++x) {
            BYTE* pixel = line + x * (bpp / 8);
            // The mask wraps the values to one byte. At x = 100, y = 10 red is 730 & 255 = 218,
            // green is 100 ^ 10 = 110 and blue is 50.
            pixel[FI_RGBA_RED] = static_cast<BYTE>((x * 7 + y * 3) & 0xff);
            pixel[FI_RGBA_GREEN] = static_cast<BYTE>((x ^ y) & 0xff);
            pixel[FI_RGBA_BLUE] = static_cast<BYTE>((y * 5) & 0xff);
            // The left half is opaque and the right half fully transparent: at width 1000, x = 499
            // gets 255 and x = 500 gets 0.
            if (bpp == 32) pixel[FI_RGBA_ALPHA] = x < width / 2 ? 255 : 0;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, image, memory, format == FIF_JPEG ? JPEG_QUALITYGOOD : 0);
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    // The acquired pointer refers to the stream's own buffer, so the bytes must be copied before
    // FreeImage_CloseMemory frees it.
    std::string data(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return data;
}

// Encoded once, on first use, and shared by the benchmarks that need it. They ask for it before
// their timed loops, so the encoding is not measured.
const std::string& largeJpeg() {
    static const std::string data = photo(4000, 3000, FIF_JPEG, 24);
    return data;
}

void runThumbnail(benchmark::State& state, const std::string& source, const ThumbnailOptions& options) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = createThumbnail(source, options);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_JpegIntoBox(benchmark::State& state) {
    ThumbnailOptions options;
    options.format = "jpg";
    options.width = options.height = 400;
    runThumbnail(state, largeJpeg(), options);
}

void BM_PngIntoBox(benchmark::State& state) {
    // Static because the library may call this function several times while it looks for an
    // iteration count; the slow PNG encoding then happens only once.
    static const std::string source = photo(4000, 3000, FIF_PNG, 24);
    ThumbnailOptions options;
    options.format = "jpg";
    options.width = options.height = 400;
    runThumbnail(state, source, options);
}

void BM_TransparentPngOnColour(benchmark::State& state) {
    static const std::string source = photo(1000, 1000, FIF_PNG, 32);
    ThumbnailOptions options;
    options.format = "jpg";
    options.width = options.height = 400;
    // JPEG has no alpha channel, so the transparent right half of the source has to take this
    // colour.
    options.background = "ff0000";
    runThumbnail(state, source, options);
}

// Uses the same source and box as BM_JpegIntoBox, so the difference between the two times is the
// cost of the blur and the desaturation.
void BM_BlurAndGrey(benchmark::State& state) {
    ThumbnailOptions options;
    options.format = "jpg";
    options.width = options.height = 400;
    options.blur = 10;
    options.saturation = 0;
    runThumbnail(state, largeJpeg(), options);
}

void BM_CompositeOfFourPhotos(benchmark::State& state) {
    // The process id keeps runs at the same time from sharing, and deleting, one directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vorn-bench-composite-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back((dir / (std::to_string(i) + ".jpg")).string());
        writeFileAtomically(files.back(), largeJpeg());
    }
    const std::string out = (dir / "grid.jpg").string();
    for (auto _ : state) benchmark::DoNotOptimize(renderCompositeImage(files, out, "jpg", CompositeLayout{}));
    // Every iteration writes the same output file, so its size is read once after the loop, before
    // the directory is removed.
    state.counters["output_bytes"] = static_cast<double>(std::filesystem::file_size(out));
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_JpegIntoBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngIntoBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransparentPngOnColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurAndGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeOfFourPhotos)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
