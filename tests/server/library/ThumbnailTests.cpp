#include <FreeImage.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/Library/CompositeImage.h"
#include "server/Library/Thumbnailer.h"
#include "server/runtime/Paths.h"

namespace vorn::test {
namespace {

using namespace vorn::server;

struct Rgba {
    int r, g, b, a = 255;
};
using Painter = std::function<Rgba(int x, int y)>;

Painter solid(Rgba colour) {
    return [colour](int, int) { return colour; };
}

// Encoded image bytes; x and y count from the top left.
// The encoded bytes of an image, which is released.
std::string saveAndUnload(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags = 0) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(format, image, memory, flags));
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    std::string data(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(image);
    return data;
}

std::string encode(int width, int height, FREE_IMAGE_FORMAT format, const Painter& paint, int bpp = 24, int flags = 0) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_Allocate(width, height, bpp);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba c = paint(x, y);
            RGBQUAD value{static_cast<BYTE>(c.b), static_cast<BYTE>(c.g), static_cast<BYTE>(c.r), static_cast<BYTE>(c.a)};
            FreeImage_SetPixelColor(image, x, height - 1 - y, &value);
        }
    return saveAndUnload(image, format, flags);
}

// Encoded bytes of an image of an extended sample type, every sample at half its range.
std::string encodeDeep(FREE_IMAGE_TYPE type, int bpp, FREE_IMAGE_FORMAT format) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_AllocateT(type, 40, 30, bpp);
    const unsigned pitch = FreeImage_GetPitch(image), height = FreeImage_GetHeight(image), rowBytes = FreeImage_GetLine(image);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetBits(image) + y * pitch;
        if (type == FIT_UINT16)
            for (unsigned i = 0; i < rowBytes / 2; ++i) reinterpret_cast<uint16_t*>(row)[i] = 0x8000;
        else
            for (unsigned i = 0; i < rowBytes / 4; ++i) reinterpret_cast<float*>(row)[i] = 0.5f;
    }
    return saveAndUnload(image, format);
}

struct Decoded {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    int width = 0, height = 0;
    std::vector<Rgba> pixels;  // top-down rows
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Decoded decode(const std::string& data) {
    Decoded out;
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), static_cast<DWORD>(data.size()));
    out.format = FreeImage_GetFileTypeFromMemory(memory, 0);
    FIBITMAP* loaded = out.format == FIF_UNKNOWN ? nullptr : FreeImage_LoadFromMemory(out.format, memory, 0);
    FreeImage_CloseMemory(memory);
    if (!loaded) return out;
    FIBITMAP* image = FreeImage_ConvertTo32Bits(loaded);
    out.width = static_cast<int>(FreeImage_GetWidth(image));
    out.height = static_cast<int>(FreeImage_GetHeight(image));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            RGBQUAD v{};
            FreeImage_GetPixelColor(image, x, out.height - 1 - y, &v);
            out.pixels.push_back({v.rgbRed, v.rgbGreen, v.rgbBlue, v.rgbReserved});
        }
    FreeImage_Unload(image);
    FreeImage_Unload(loaded);
    return out;
}

void expectColour(const Rgba& actual, const Rgba& expected, int tolerance = 24) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
}

TEST(ThumbnailSize, FitsOrCoversTheBox) {
    struct Case {
        int sw, sh, bw, bh, upscale, minSize, w, h;
    } cases[] = {
        {4000, 3000, 400, 400, 0, 0, 400, 300},
        {4000, 3000, 400, 400, 0, 1, 533, 400},
        {300, 200, 600, 600, 0, 0, 300, 200},
        {300, 200, 600, 600, 1, 0, 600, 400},
        {3000, 4000, 400, 400, 0, 0, 300, 400},
        {3000, 4000, 400, 400, 0, 1, 400, 533},
        {1000, 1000, 0, 500, 0, 0, 256, 256},
        {20000, 10, 400, 400, 0, 0, 400, 0},
        // A sliver covering the largest box: its long side passes what an int holds.
        {300000, 1, 10000, 10000, 1, 1, INT_MAX, 10000},
        {300000, 1, 10000, 10000, 0, 1, 300000, 1},
        {1, 300000, 10000, 10000, 1, 1, 10000, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " minSize " + std::to_string(c.minSize));
        int w = 0, h = 0;
        computeThumbnailSize(c.sw, c.sh, c.bw, c.bh, c.upscale, c.minSize, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    int w = -7, h = -7;
    computeThumbnailSize(0, 100, 400, 400, 0, 0, w, h);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
}

TEST(ThumbnailColour, ParsesThreeHexPairs) {
    HexColor c;
    ASSERT_TRUE(parseHexColor("ff8000", c));
    EXPECT_EQ(c.red, 0xff);
    EXPECT_EQ(c.green, 0x80);
    EXPECT_EQ(c.blue, 0x00);
    EXPECT_TRUE(parseHexColor("0A0b0Cxyz", c));
    EXPECT_EQ(c.blue, 0x0c);
    for (const char* bad : {"", "ff00", "gg0000", "red"}) EXPECT_FALSE(parseHexColor(bad, c)) << bad;
}

TEST(Thumbnail, SizesAndFormatsDecodeAgain) {
    const std::string png = encode(400, 300, FIF_PNG, solid({200, 40, 40}));
    const std::string jpeg = encode(400, 300, FIF_JPEG, solid({200, 40, 40}));
    // Wide enough that the decoder's size hint for the box alone would leave it shorter than the box.
    const std::string panorama = encode(1200, 200, FIF_JPEG, solid({200, 40, 40}));
    struct Case {
        const char* name;
        const std::string* source;
        ThumbnailOptions options;
        FREE_IMAGE_FORMAT format;
        int width, height;
    } cases[] = {
        {"jpeg box", &jpeg, {.format = "jpg", .width = 200, .height = 200}, FIF_JPEG, 200, 150},
        {"png asked as jpeg", &png, {.format = "jpeg", .width = 100, .height = 100}, FIF_JPEG, 100, 75},
        {"other format keeps png", &png, {.format = "gif", .width = 100, .height = 100}, FIF_PNG, 100, 75},
        {"other format from jpeg", &jpeg, {.format = "gif", .width = 100, .height = 100}, FIF_JPEG, 100, 75},
        {"png output", &jpeg, {.format = "png", .width = 80, .height = 80, .minSize = 1}, FIF_PNG, 107, 80},
        {"wide jpeg covers the box", &panorama, {.format = "jpg", .width = 64, .height = 64, .minSize = 1}, FIF_JPEG, 384, 64},
        {"zero side means 256", &png, {.format = "png", .width = 0, .height = 500}, FIF_PNG, 256, 192},
        {"no upscale", &png, {.format = "png", .width = 800, .height = 800}, FIF_PNG, 400, 300},
        {"upscale", &png, {.format = "png", .width = 800, .height = 800, .upscale = 1}, FIF_PNG, 800, 600},
        {"blur and grey", &jpeg, {.format = "jpg", .width = 64, .height = 64, .blur = 10, .saturation = 0}, FIF_JPEG, 64, 48},
        {"every chroma", &jpeg, {.format = "jpg", .width = 64, .height = 64, .chroma = 7}, FIF_JPEG, 64, 48},
        {"hostile numbers",
         &png,
         {.format = "png", .width = -5, .height = 1 << 30, .blur = 1 << 30, .saturation = -1 << 30, .opacity = 1 << 30},
         FIF_PNG,
         256,
         192},
        {"hostile box", &png, {.format = "png", .width = 1 << 30, .height = 1 << 30}, FIF_PNG, 400, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded out = decode(createThumbnail(*c.source, c.options));
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
    }
}

TEST(Thumbnail, RefusesWhatItCannotOrShouldNotMake) {
    const std::string sliver = encode(20000, 10, FIF_PNG, solid({0, 0, 0}));
    // 144 million pixels at one bit each: a small file whose header announces too much to decode.
    Thumbnailer::shared();
    FIBITMAP* huge = FreeImage_Allocate(12000, 12000, 1);
    FIMEMORY* memory = FreeImage_OpenMemory();
    ASSERT_TRUE(FreeImage_SaveToMemory(FIF_PNG, huge, memory, 0));
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    const std::string overCap(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(huge);

    const std::string png = encode(40, 30, FIF_PNG, solid({1, 2, 3}));
    const std::pair<const char*, std::string> sources[] = {{"empty", ""},
                                                           {"not an image", "hello, world"},
                                                           {"truncated", png.substr(0, png.size() / 2)},
                                                           {"rounds to zero rows", sliver},
                                                           {"over the pixel cap", overCap}};
    for (const auto& [name, data] : sources) EXPECT_EQ(createThumbnail(data, {.format = "png", .width = 400, .height = 400}), "") << name;
}

TEST(Thumbnail, LargeJpegIsDecodedReducedNotRefused) {
    // A frame header announcing 12000 x 9000 pixels (over the cap when decoded whole) in front of
    // a small photo's data: the decoder reduces it to an eighth on each side, and what it lacks
    // it fills in.
    std::string jpeg = encode(1500, 1200, FIF_JPEG, solid({90, 90, 90}));
    const std::size_t frame = jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    const unsigned char announced[] = {9000 >> 8, 9000 & 0xff, 12000 >> 8, 12000 & 0xff};
    jpeg.replace(frame + 5, 4, reinterpret_cast<const char*>(announced), 4);
    const Decoded out = decode(createThumbnail(jpeg, {.format = "jpg", .width = 256, .height = 256}));
    EXPECT_EQ(out.width, 256);
    EXPECT_EQ(out.height, 192);
    // Asked for a box that needs the whole image, it stays refused.
    EXPECT_EQ(createThumbnail(jpeg, {.format = "jpg", .width = 9000, .height = 9000}), "");
}

// A progressive JPEG's decoder goes over the whole image for every scan, and a repeated scan is
// no error to it: thousands of them hold the request thread for minutes.
TEST(Thumbnail, JpegWithScansBeyondAnyEncodersIsRefused) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_Allocate(64, 48, 24);
    const std::string progressive = [&] {
        FIMEMORY* memory = FreeImage_OpenMemory();
        EXPECT_TRUE(FreeImage_SaveToMemory(FIF_JPEG, image, memory, JPEG_PROGRESSIVE));
        BYTE* bytes = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &bytes, &size);
        std::string data(reinterpret_cast<const char*>(bytes), size);
        FreeImage_CloseMemory(memory);
        return data;
    }();
    FreeImage_Unload(image);
    // The last scan, up to the end of the image, repeated.
    auto withLastScanRepeated = [&](int times) {
        const std::size_t scan = progressive.rfind("\xff\xda"), end = progressive.rfind("\xff\xd9");
        std::string repeated = progressive.substr(0, end);
        for (int i = 0; i < times; ++i) repeated += progressive.substr(scan, end - scan);
        return repeated + progressive.substr(end);
    };
    for (const int times : {0, 40}) {
        const Decoded out = decode(createThumbnail(withLastScanRepeated(times), {.format = "png", .width = 32, .height = 32}));
        EXPECT_EQ(out.width, 32) << times << " repeated";
        EXPECT_EQ(out.height, 24) << times << " repeated";
    }
    EXPECT_EQ(createThumbnail(withLastScanRepeated(2000), {.format = "png", .width = 32, .height = 32}), "");
}

// The image library's PSD decoder reads past its buffers on a damaged file and takes the
// whole server down with it; damaged files must come back empty, whole ones still decode.
TEST(Thumbnail, DamagedPsdIsRefusedWholePsdDecodes) {
    const std::string psd = encode(64, 48, FIF_PSD, [](int x, int y) { return Rgba{x * 4, y * 5, 90}; });
    const Decoded whole = decode(createThumbnail(psd, {.format = "png", .width = 32, .height = 32}));
    EXPECT_EQ(whole.width, 32);
    EXPECT_EQ(whole.height, 24);
    for (std::size_t length = 0; length < psd.size(); ++length)
        ASSERT_EQ(createThumbnail(psd.substr(0, length), {.format = "png", .width = 32, .height = 32}), "") << "cut at " << length;
    // The first row's byte count claims a byte more than the row packs into.
    std::string lying = psd;
    auto be32 = [&](std::size_t at) {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(psd[at + i]);
        return value;
    };
    std::size_t counts = 26;  // past the header; then three sections, each with its length first
    for (int section = 0; section < 3; ++section) counts += 4 + be32(counts);
    ASSERT_EQ(psd.substr(counts, 2), std::string("\0\1", 2));  // run-length packed rows
    counts += 2;
    lying[counts + 1] = static_cast<char>(lying[counts + 1] + 1);
    EXPECT_EQ(createThumbnail(lying, {.format = "png", .width = 32, .height = 32}), "");
    // Samples of no bits make rows of no bytes: the decoder reads every row of the height, four
    // billion of them when the height's top bits are set, and the request thread never returns.
    auto withHeader = [&](uint32_t height, uint16_t depth) {
        std::string header = psd.substr(0, counts - 2) + std::string("\0\0", 2);  // raw rows, of no bytes here
        for (int i = 0; i < 4; ++i) header[14 + i] = static_cast<char>(height >> (24 - 8 * i));
        header[22] = static_cast<char>(depth >> 8);
        header[23] = static_cast<char>(depth);
        return header;
    };
    for (uint32_t height : {48u, 0xfffffff8u})
        EXPECT_EQ(createThumbnail(withHeader(height, 0), {.format = "png", .width = 32, .height = 32}), "") << "height " << height;
}

// The image library reads an XBM's hex values until it has as many as the size announces, and
// at the end of a file with fewer it waits for one forever: the request thread would spin.
TEST(Thumbnail, CutXbmIsRefusedWholeXbmDecodes) {
    const std::string head = "#define cut_width 16\n#define cut_height 3\nstatic char cut_bits[] = {\n";
    const std::string whole = head + "0xff, 0x00, 0x0f, 0xf0, 0xaa, 0x55 };\n";
    const Decoded out = decode(createThumbnail(whole, {.format = "png", .width = 32, .height = 32, .upscale = 1}));
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(out.height, 6);
    const std::string shorts = "#define s_width 8\n#define s_height 2\nstatic short s_bits[] = {\n";
    const std::pair<const char*, std::string> damaged[] = {
        {"cut after a value", head + "0xff, 0x00, 0x0f, "},
        {"cut in a value", head + "0xff, 0x00, 0x0f, 0xf0, 0xaa, 0x5"},
        {"values on the declaration line only", head.substr(0, head.size() - 1) + " 0xff, 0x00, 0x0f, 0xf0, 0xaa };\n"},
        {"cut after the declaration", head},
        // Rows of up to 8 pixels take a padded 16-bit value each.
        {"too few 16-bit values", shorts + "0x00ff };\n"},
        {"huge size announced", "#define h_width 60000\n#define h_height 60000\nstatic char h_bits[] = {\n0xff, 0xff };\n"},
    };
    for (const auto& [name, data] : damaged) EXPECT_EQ(createThumbnail(data, {.format = "png", .width = 32, .height = 32}), "") << name;
    const Decoded padded = decode(createThumbnail(shorts + "0x00ff, 0x00ff };\n", {.format = "png", .width = 8, .height = 8}));
    EXPECT_EQ(padded.width, 8);
    EXPECT_EQ(padded.height, 2);
}

// The image library reads a run-length packed TGA through a buffer of the bytes after the
// header, image ID and colour map divided by the rows: with fewer bytes than rows it reads past
// a buffer of none (or past a failed allocation) and can end the process.
TEST(Thumbnail, TgaWithFewerPackedBytesThanRowsIsRefused) {
    const std::string tga = encode(
        9, 7, FIF_TARGA,
        [](int x, int y) {
            return Rgba{x * 28, y * 36, 120};
        },
        24, TARGA_SAVE_RLE);
    ASSERT_EQ(tga[2], 10);  // true colour, run-length packed
    const Decoded whole = decode(createThumbnail(tga, {.format = "png", .width = 9, .height = 7}));
    EXPECT_EQ(whole.width, 9);
    EXPECT_EQ(whole.height, 7);
    const std::size_t afterHeader = tga.size() - 18;
    // An image ID that leaves 6, 1 or no bytes of the file after it, or runs past its end.
    for (std::size_t id : {afterHeader - 6, afterHeader - 1, afterHeader, std::size_t(255)}) {
        std::string damaged = tga;
        damaged[0] = static_cast<char>(id);
        EXPECT_EQ(createThumbnail(damaged, {.format = "png", .width = 9, .height = 7}), "") << "image ID of " << id;
    }
    // The same bytes with more rows than they hold.
    std::string tall = tga;
    tall[14] = static_cast<char>(tga.size() - 18 + 1);
    EXPECT_EQ(createThumbnail(tall, {.format = "png", .width = 9, .height = 7}), "");
}

// A run-length TGA built packet by packet, its rows from the top down, its colour map (if any)
// of 24-bit entries.
std::string tgaHeader(int type, int width, int height, int depth, int mapEntries = 0) {
    std::string header(18, '\0');
    header[1] = static_cast<char>(mapEntries ? 1 : 0);
    header[2] = static_cast<char>(type);
    header[5] = static_cast<char>(mapEntries);
    header[7] = static_cast<char>(mapEntries ? 24 : 0);
    header[12] = static_cast<char>(width);
    header[14] = static_cast<char>(height);
    header[16] = static_cast<char>(depth);
    header[17] = 0x20;  // top down
    return header;
}

// Pixel n of the image as stored, blue first.
std::string tgaPixel(int n, int bytes) {
    const char pixel[3] = {static_cast<char>(n * 9), static_cast<char>(n * 4), static_cast<char>(255 - n * 3)};
    return bytes == 1 ? std::string(1, static_cast<char>(n % 4)) : std::string(pixel, 3);
}

// A raw packet of the pixels from first on, or a run repeating pixel first.
std::string tgaPacket(bool run, int first, int count, int bytes) {
    std::string packet(1, static_cast<char>((run ? 0x80 : 0) | (count - 1)));
    for (int n = first; n < first + (run ? 1 : count); ++n) packet += tgaPixel(n, bytes);
    return packet;
}

// The image library checks a packet against the bitmap's bytes counting its pixels without the
// padding at the end of each row, yet lays them out row by row: a packet running past the last
// pixel by fewer pixels than that padding holds is written past the bitmap. It reads the file
// through a buffer of the bytes left divided by the rows, reading past it with fewer bytes per
// row than a pixel, and once the file ends it takes what that buffer held for further packets.
TEST(Thumbnail, TgaWhosePacketsLeaveTheImageIsRefused) {
    // 9 pixels of 3 bytes leave a byte of padding on each of the 7 rows.
    const std::string header = tgaHeader(10, 9, 7, 24);
    const std::string firstRow = tgaPacket(false, 0, 9, 3);
    const std::pair<const char*, std::string> damaged[] = {
        {"found by a fuzzer",
         std::string("\x00\x00\x0a\x00\x10\x00\x00\x00\x00\x00\x00\x00\x09\x00\x07\x00\x18\x00\x08\x00\x00\x78\x1c\x00\x78\x38\x00"
                     "\x78\x54\x00\x78\x70\x00\x78\x8c\x00\x78\x22\x2c\x0a\x22\x23\x20\x63\x20\x23\x37\x38\x64\x38\x63\x34"
                     "\x22\x2c\x0a\x22\x24\x20\x63\x20\x23\x37\x38\x64\xa8\x00\x78\xc4\x00\x78\xe0\x00\x78\x08\x00\x24\x78\x1c",
                     78)},
        {"raw packet a pixel past the end", header + firstRow + tgaPacket(false, 9, 55, 3)},
        {"run packet two pixels past the end", header + firstRow + tgaPacket(true, 9, 56, 3) + std::string(20, '\0')},
        // The reader passes over no colour map before 24-bit pixels: its first entry is taken for
        // a raw packet of 22 pixels.
        {"colour map read as packets", tgaHeader(10, 7, 3, 24, 7) + '\x15' + std::string(20, '\0') + tgaPacket(false, 0, 21, 3)},
        // The row's bytes, each a raw packet of 55 pixels, are taken again once the file ends.
        {"cut after the first row", header + '\x08' + std::string(27, '\x36')},
        {"fewer bytes than a pixel per row",
         tgaHeader(10, 5, 7, 24) + tgaPacket(false, 0, 2, 3) + tgaPacket(true, 2, 33, 3) + std::string(2, '\0')},
    };
    for (const auto& [name, data] : damaged) EXPECT_EQ(createThumbnail(data, {.format = "png", .width = 9, .height = 7}), "") << name;

    // Packets may run on from one row into the next.
    const std::string crossing = header + tgaPacket(false, 0, 12, 3) + tgaPacket(true, 12, 20, 3) + tgaPacket(false, 32, 31, 3);
    const Decoded whole = decode(createThumbnail(crossing, {.format = "png", .width = 9, .height = 7}));
    ASSERT_EQ(whole.width, 9);
    ASSERT_EQ(whole.height, 7);
    for (int n = 0; n < 63; ++n) {
        const int shown = n >= 12 && n < 32 ? 12 : n;
        expectColour(whole.at(n % 9, n / 9), {255 - shown * 3, shown * 4, shown * 9 % 256}, 0);
    }
    // An image of colour indices, its colour map skipped.
    std::string mapped = tgaHeader(9, 5, 3, 8, 4);
    for (int entry = 0; entry < 4; ++entry) mapped += tgaPixel(entry * 20, 3);
    mapped += tgaPacket(false, 0, 7, 1) + tgaPacket(true, 7, 6, 1) + tgaPacket(false, 13, 2, 1);
    const Decoded indexed = decode(createThumbnail(mapped, {.format = "png", .width = 5, .height = 3}));
    ASSERT_EQ(indexed.width, 5);
    ASSERT_EQ(indexed.height, 3);
    for (int n = 0; n < 15; ++n) {
        const int entry = (n >= 7 && n < 13 ? 7 : n) % 4;
        expectColour(indexed.at(n % 5, n / 5), {255 - entry * 60, entry * 80, entry * 180 % 256}, 0);
    }
}

// An icon of one image stored as a bitmap: a BMP's header (its height doubled, to cover the
// transparency mask) and rows, then the mask's rows, all opaque.
std::string iconOf(int width, int height, const Painter& paint, int bpp) {
    const std::string bmp = encode(width, height, FIF_BMP, paint, bpp);
    std::string image = bmp.substr(14) + std::string(static_cast<std::size_t>((width + 31) / 32 * 4 * height), '\0');
    image[8] = static_cast<char>(height * 2);
    auto little = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
        return out;
    };
    return little(0, 2) + little(1, 2) + little(1, 2) + static_cast<char>(width) + static_cast<char>(height) + little(0, 2) + little(1, 2) +
           little(bpp, 2) + little(static_cast<uint32_t>(image.size()), 4) + little(22, 4) + image;
}

// The image library's icon reader sizes a bitmap image's bitmap only for the usual bits per pixel
// and copies rows of any other count above 8 past it.
TEST(Thumbnail, IconWithAnUnknownBitCountIsRefused) {
    const Painter paint = [](int x, int y) { return Rgba{x * 40, y * 50, 90}; };
    for (int bpp : {24, 32}) {
        const std::string icon = iconOf(6, 5, paint, bpp);
        const Decoded whole = decode(createThumbnail(icon, {.format = "png", .width = 6, .height = 5}));
        EXPECT_EQ(whole.width, 6) << bpp;
        EXPECT_EQ(whole.height, 5) << bpp;
        for (int bits : {9, 15, 17, 23, 31, 33, 64}) {
            std::string damaged = icon;
            damaged[22 + 14] = static_cast<char>(bits);
            EXPECT_EQ(createThumbnail(damaged, {.format = "png", .width = 6, .height = 5}), "") << bpp << " read as " << bits;
        }
    }
}

// A PCX of planes, its bytes unpacked (each line of each plane padded to its bytes per line).
std::string pcxOf(int width, int height, int bits, int planes, int lineBytes) {
    std::string pcx(128, '\0');
    pcx[0] = 10, pcx[1] = 5, pcx[2] = 0, pcx[3] = static_cast<char>(bits);
    pcx[8] = static_cast<char>(width - 1), pcx[10] = static_cast<char>(height - 1);
    pcx[65] = static_cast<char>(planes), pcx[66] = static_cast<char>(lineBytes), pcx[68] = 1;
    for (int i = 0; i < 48; ++i) pcx[16 + i] = static_cast<char>(i * 5);                            // the 16-colour palette
    for (int n = 0; n < height * planes * lineBytes; ++n) pcx += static_cast<char>(n * 37 % 0xc0);  // below the run marker
    return pcx;
}

// The image library's PCX reader gathers a row of planes by the width, reading past lines of
// fewer bytes than that takes.
TEST(Thumbnail, PcxWhoseLinesAreShorterThanItsWidthIsRefused) {
    const struct { int width, bits, planes, enough; } kinds[] = {{7, 8, 3, 8}, {17, 1, 4, 4}};
    for (const auto& kind : kinds) {
        const Decoded whole = decode(createThumbnail(pcxOf(kind.width, 3, kind.bits, kind.planes, kind.enough),
                                                     {.format = "png", .width = kind.width, .height = 3}));
        EXPECT_EQ(whole.width, kind.width) << kind.planes;
        EXPECT_EQ(whole.height, 3) << kind.planes;
        for (int lineBytes : {0, (kind.width * kind.bits + 7) / 8 - 1})
            EXPECT_EQ(createThumbnail(pcxOf(kind.width, 3, kind.bits, kind.planes, lineBytes),
                                      {.format = "png", .width = kind.width, .height = 3}),
                      "")
                << kind.planes << " planes of " << lineBytes << " bytes";
    }
}

// The image library's PCX reader leaves the rows a file ends before as the memory under them was,
// and ends each run with its row.
TEST(Thumbnail, PcxEndingBeforeItsLastRowIsRefused) {
    const struct { int width, bits, planes, lineBytes; } kinds[] = {{8, 8, 1, 8}, {8, 8, 3, 8}, {16, 1, 1, 2}, {16, 1, 4, 2}};
    for (const auto& kind : kinds) {
        const ThumbnailOptions options{.format = "png", .width = kind.width, .height = 3};
        std::string whole = pcxOf(kind.width, 3, kind.bits, kind.planes, kind.lineBytes);
        whole[2] = 1;  // run-length packed; its bytes are all below the run marker
        EXPECT_EQ(decode(createThumbnail(whole, options)).height, 3) << kind.planes << " planes of " << kind.bits << " bits";
        const std::size_t rowBytes = static_cast<std::size_t>(kind.planes * kind.lineBytes);
        // A first row of one run of the row's bytes, and one running on into the next row.
        std::string packed = whole, overrun = whole;
        packed.replace(128, rowBytes, {static_cast<char>(0xc0 | rowBytes), '\x21'});
        overrun.replace(128, rowBytes + 1, {static_cast<char>(0xc0 | (rowBytes + 1)), '\x21'});
        EXPECT_EQ(decode(createThumbnail(packed, options)).height, 3) << kind.planes << " planes of " << kind.bits << " bits";
        for (const std::string& damaged : {whole.substr(0, 128), whole.substr(0, whole.size() - static_cast<std::size_t>(kind.lineBytes)),
                                           packed.substr(0, 129), overrun})
            EXPECT_EQ(createThumbnail(damaged, options), "") << kind.planes << " planes of " << kind.bits << " bits, " << damaged.size();
    }
}

// An IFF bitmap of 5 x 3 pixels in 4 planes: its bitmap header, colour map and body, the body's
// lines each packed as one literal run when asked.
std::string iffBitmap(bool packed = false) {
    auto chunk = [](const std::string& name, const std::string& body) {
        std::string out = name;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(body.size() >> shift);
        return out + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    std::string header("\0\x05\0\x03\0\0\0\0\x04\0\0\0\0\0\x01\x01\0\x05\0\x03", 20);
    header[10] = packed ? 1 : 0;
    std::string colours, rows;
    for (int i = 0; i < 48; ++i) colours += static_cast<char>(i * 5);
    for (int i = 0; i < 3 * 4; ++i) rows += packed ? std::string("\x01\xa8\0", 3) : std::string("\xa8\0", 2);
    const std::string form = "ILBM" + chunk("BMHD", header) + chunk("CMAP", colours) + chunk("BODY", rows);
    return chunk("FORM", form);
}

// The image library's IFF reader walks the chunks until it meets the body, and at the end of the
// file it keeps trying for ever.
TEST(Thumbnail, IffWhoseChunksEndBeforeTheBodyIsRefused) {
    const std::string iff = iffBitmap();
    const Decoded whole = decode(createThumbnail(iff, {.format = "png", .width = 5, .height = 3}));
    EXPECT_EQ(whole.width, 5);
    EXPECT_EQ(whole.height, 3);
    std::string longHeader = iff;
    longHeader[19] = 22;  // a bitmap header of 22 bytes: the walk goes on from inside the colour map
    const std::pair<const char*, std::string> damaged[] = {
        {"cut inside the bitmap header", iff.substr(0, 30)},
        {"cut inside the colour map", iff.substr(0, 60)},
        {"cut before the body", iff.substr(0, 96)},
        {"bitmap header of another length", longHeader},
    };
    for (const auto& [name, data] : damaged) EXPECT_EQ(createThumbnail(data, {.format = "png", .width = 5, .height = 3}), "") << name;
}

// A Sun raster of 24-bit pixels, its rows padded to even bytes, with the sides its header announces.
std::string sunRaster(uint32_t width, uint32_t height, int columns, int rows) {
    auto big = [](uint32_t value) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
        return out;
    };
    std::string pixels;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) pixels += {static_cast<char>(x * 40), static_cast<char>(y * 60), '\x50'};
        if (columns * 3 % 2) pixels += '\0';
    }
    return big(0x59a66a95) + big(width) + big(height) + big(24) + big(static_cast<uint32_t>(pixels.size())) + big(1) + big(0) + big(0) +
           pixels;
}

// The image library's ILBM reader lays planes out through a row buffer it never clears, so a
// picture whose file ends before the first row of its body would be served as the server's memory.
// Once it has a row, later rows cut short repeat it.
TEST(Thumbnail, IffEndingBeforeTheFirstRowOfItsBodyIsRefused) {
    const ThumbnailOptions options{.format = "png", .width = 5, .height = 3};
    // A row is a line of two bytes for each of the 4 planes, or of three bytes packed.
    for (const auto& [packed, row] : {std::pair{false, std::size_t{8}}, std::pair{true, std::size_t{12}}}) {
        const std::string whole = iffBitmap(packed);
        const std::size_t body = whole.size() - 3 * row;
        for (std::size_t length : {whole.size(), body + row})
            EXPECT_EQ(decode(createThumbnail(whole.substr(0, length), options)).height, 3) << packed << " cut at " << length;
        for (std::size_t length : {body, body + row - 1})
            EXPECT_EQ(createThumbnail(whole.substr(0, length), options), "") << packed << " cut at " << length;
    }
    std::string wide = iffBitmap();
    wide[21] = 17;  // 17 pixels a line take 4 bytes: the body holds one row and a half of them
    EXPECT_EQ(decode(createThumbnail(wide, {.format = "png", .width = 64, .height = 64})).width, 17);
    wide[21] = 49;  // and a row of 49 takes 32 bytes, more than it holds
    EXPECT_EQ(createThumbnail(wide, {.format = "png", .width = 64, .height = 64}), "");
}

// The image library's Sun raster reader counts rows, and columns of deep pixels, in 16 bits: past
// that it loops for ever or writes past its row buffer.
TEST(Thumbnail, SunRasterWithSidesBeyondTheReaderIsRefused) {
    const Decoded whole = decode(createThumbnail(sunRaster(5, 3, 5, 3), {.format = "png", .width = 5, .height = 3}));
    EXPECT_EQ(whole.width, 5);
    EXPECT_EQ(whole.height, 3);
    for (const auto& [width, height] : {std::pair{65536u, 3u}, std::pair{5u, 65536u}})
        EXPECT_EQ(createThumbnail(sunRaster(width, height, 5, 3), {.format = "png", .width = 5, .height = 3}), "")
            << width << " x " << height;
    // Run-length packed 8-bit pixels without a colour map: a run of 15 pixels, two literal ones, an escaped 0x80.
    std::string packed = sunRaster(5, 65536, 0, 0);
    packed[15] = 8, packed[19] = 7, packed[23] = 2;
    packed += std::string("\x80\x0e\x07\x01\x02\x80\x00", 7);
    EXPECT_EQ(createThumbnail(packed, {.format = "png", .width = 5, .height = 3}), "");
    // Tall 8-bit rasters: unpacked ones (with or without a colour map) kept the reader going round
    // for ever, packed ones with an RGB colour map ended the process.
    std::string plain = sunRaster(13, 65536, 0, 0), mapped = plain, packedMapped = plain;
    plain[15] = 8, plain += std::string(14, '\x07');
    mapped[15] = 8, mapped[27] = 1, mapped[31] = 48;
    packedMapped[15] = 8, packedMapped[23] = 2, packedMapped[27] = 1, packedMapped[31] = 48;
    for (int n = 0; n < 48; ++n) mapped += static_cast<char>(n), packedMapped += static_cast<char>(n);
    mapped += std::string(14, '\x07'), packedMapped += std::string(40, '\0');
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [name, data] : {std::pair{"unpacked", plain}, std::pair{"unpacked with a colour map", mapped},
                                     std::pair{"packed with a colour map", packedMapped}})
        EXPECT_EXIT(
            {
                ::alarm(10);  // the reader going round for ever ends the test's child
                std::_Exit(createThumbnail(data, {.format = "png", .width = 5, .height = 3}).empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << name;
}

// The image library's Sun raster reader reads deep pixels through a row buffer it never clears and
// takes a header cut short for whole: a raster ending before its first row would be served as the
// server's memory. Once it has a row, later rows cut short repeat it.
TEST(Thumbnail, SunRasterEndingBeforeItsFirstRowIsRefused) {
    const std::string whole = sunRaster(5, 3, 5, 3);
    const ThumbnailOptions options{.format = "png", .width = 5, .height = 3};
    for (std::size_t length : {whole.size(), std::size_t{32 + 15}})
        EXPECT_EQ(decode(createThumbnail(whole.substr(0, length), options)).height, 3) << length;
    for (std::size_t length : {std::size_t{31}, std::size_t{32}, std::size_t{32 + 14}})
        EXPECT_EQ(createThumbnail(whole.substr(0, length), options), "") << "cut at " << length;
}

// A DDS of block-compressed pixels: its 128-byte header, then the bytes of its blocks.
std::string ddsOf(const char* fourCc, int width, int height, std::size_t blockBytes) {
    auto little = [](uint32_t value) {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift);
        return out;
    };
    std::string dds = "DDS " + little(124) + little(0x1007) + little(static_cast<uint32_t>(height)) + little(static_cast<uint32_t>(width)) +
                      std::string(56, '\0') + little(32) + little(0x4) + fourCc + std::string(20, '\0') + little(0x1000) +
                      std::string(16, '\0');
    for (std::size_t n = 0; n < blockBytes; ++n) dds += static_cast<char>(n * 37 + 11);
    return dds;
}

// The image library's DDS reader lays block-compressed pixels out from a row buffer it never
// clears, so a file ending before its first row of blocks would be served as the server's memory.
TEST(Thumbnail, DdsEndingBeforeItsFirstRowOfBlocksIsRefused) {
    const struct {
        const char* fourCc;
        std::size_t block;
    } kinds[] = {{"DXT1", 8}, {"DXT3", 16}, {"DXT5", 16}};
    for (const auto& kind : kinds) {
        // 10 x 8 pixels are read as two rows of two whole blocks.
        const std::size_t row = 2 * kind.block;
        const ThumbnailOptions options{.format = "png", .width = 8, .height = 8};
        for (std::size_t blockBytes : {2 * row, row}) {
            const Decoded whole = decode(createThumbnail(ddsOf(kind.fourCc, 10, 8, blockBytes), options));
            EXPECT_EQ(whole.width, 8) << kind.fourCc << " of " << blockBytes << " bytes";
            EXPECT_EQ(whole.height, 8) << kind.fourCc << " of " << blockBytes << " bytes";
        }
        for (std::size_t blockBytes : {std::size_t{0}, kind.block, row - 1})
            EXPECT_EQ(createThumbnail(ddsOf(kind.fourCc, 10, 8, blockBytes), options), "")
                << kind.fourCc << " of " << blockBytes << " bytes";
        EXPECT_EQ(createThumbnail(ddsOf(kind.fourCc, 10, 8, 2 * row).substr(0, 100), options), "") << kind.fourCc << " cut in its header";
    }
}

// The image library's EXR reader goes round inside a header cut short for ever.
TEST(Thumbnail, ExrCutInsideItsHeaderIsRefused) {
    const std::string exr = encodeDeep(FIT_RGBF, 96, FIF_EXR);
    const ThumbnailOptions options{.format = "png", .width = 40, .height = 30};
    EXPECT_EQ(decode(createThumbnail(exr, options)).width, 40);
    // The last attribute the writer puts in the header, then the empty name that ends it.
    const std::size_t last = exr.find("screenWindowWidth");
    ASSERT_NE(last, std::string::npos);
    const std::size_t end = last + sizeof("screenWindowWidth") + sizeof("float") + 4 + 4;
    ASSERT_EQ(exr[end], '\0');
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::size_t length : {std::size_t{26}, last + 4, end})
        EXPECT_EXIT(
            {
                ::alarm(5);  // the reader going round for ever ends the test's child
                std::_Exit(createThumbnail(exr.substr(0, length), options).empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "cut at " << length;
}

// The image library's EXR reader lays out the lines of chunks the file ends before, and of those
// whose place a cut table of chunks leaves unset, from whatever memory held.
TEST(Thumbnail, ExrEndingBeforeItsLastChunkIsRefused) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_AllocateT(FIT_RGBF, 40, 30, 96);
    for (unsigned y = 0; y < 30; ++y)
        for (unsigned i = 0; i < 120; ++i) reinterpret_cast<float*>(FreeImage_GetScanLine(image, y))[i] = static_cast<float>(i % 7) / 7;
    const std::string exr = saveAndUnload(image, FIF_EXR, EXR_PIZ);  // in chunks of 32 lines: one
    const ThumbnailOptions options{.format = "png", .width = 40, .height = 30};
    EXPECT_EQ(decode(createThumbnail(exr, options)).width, 40);
    const std::size_t table = exr.find("screenWindowWidth") + sizeof("screenWindowWidth") + sizeof("float") + 4 + 4 + 1;
    for (std::size_t length : {table + 4, exr.size() / 2, exr.size() - 1})
        EXPECT_EQ(createThumbnail(exr.substr(0, length), options), "") << "cut at " << length << " of " << exr.size();
}

// A file cut inside the first chunk header after the signature, or one whose first chunk is
// another than the header chunk, sends the image library's MNG and JNG reader round a loop at
// the end of the data for ever.
TEST(Thumbnail, MngAndJngWithoutTheirHeaderChunkAreRefused) {
    const std::string jng = encode(37, 23, FIF_JNG, solid({20, 120, 220}));
    EXPECT_EQ(decode(createThumbnail(jng, {.format = "png", .width = 16, .height = 16})).width, 16);
    const std::string mng = std::string("\x8aMNG\r\n\x1a\n") + std::string("\0\0\0\x1cMHDR", 8) + std::string(32, '\0');
    for (const std::string& whole : {jng, mng})
        for (std::size_t length = 8; length < 16; ++length)
            EXPECT_EQ(createThumbnail(whole.substr(0, length), {.format = "png", .width = 16, .height = 16}), "") << "cut at " << length;
    const std::string strangerFirst = mng.substr(0, 8) + std::string("\0\0\0\0zzzz\0\0\0\0", 12);
    EXPECT_EQ(createThumbnail(strangerFirst, {.format = "png", .width = 16, .height = 16}), "");
}

// A GIF whose one frame announces width x height pixels in little space: after each clear, every
// code names the string before it grown by a pixel, so a dictionary's worth fills 8 million.
std::string lzwFilledGif(int width, int height) {
    std::string gif = "GIF89a";
    auto le16 = [&](int v) {
        gif += static_cast<char>(v & 0xff);
        gif += static_cast<char>(v >> 8 & 0xff);
    };
    le16(width);
    le16(height);
    gif += std::string("\x87\0\0", 3) + std::string(768, '\x40');  // 256 grey colours: a byte a pixel
    gif += ',';
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    gif += std::string("\0\x02", 2);  // not interlaced; two-bit codes
    std::string codes;
    uint32_t pending = 0;
    int pendingBits = 0, codeBits = 3;
    auto put = [&](int code) {
        pending |= static_cast<uint32_t>(code) << pendingBits;
        for (pendingBits += codeBits; pendingBits >= 8; pendingBits -= 8, pending >>= 8) codes += static_cast<char>(pending & 0xff);
    };
    const uint64_t wanted = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    for (uint64_t pixels = 0; pixels < wanted;) {
        put(4);  // clear
        codeBits = 3;
        put(1);
        ++pixels;
        for (int code = 6; code < 4095 && pixels < wanted; ++code) {
            put(code);
            pixels += static_cast<uint64_t>(code - 4);
            if (code + 1 == 1 << codeBits && codeBits < 12) ++codeBits;
        }
    }
    put(5);  // end of information
    if (pendingBits > 0) codes += static_cast<char>(pending & 0xff);
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::string block = codes.substr(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    return gif + std::string("\0;", 2);
}

// A JPEG 2000 image of 64 x 64 pixels whose size segment then announces 12000 x 12000 in one tile
// (and a JP2 file's header box the same).
std::string announcingJpeg2000(FREE_IMAGE_FORMAT format) {
    std::string data = encode(64, 64, format, solid({90, 90, 90}));
    auto big32 = [&](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
    };
    const std::size_t codestream = data.find("\xff\x4f\xff\x51");
    EXPECT_NE(codestream, std::string::npos);
    for (const std::size_t field : {8, 12, 24, 28}) big32(codestream + field, 12000);
    if (const std::size_t header = data.find("ihdr"); header != std::string::npos) {
        big32(header + 4, 12000);
        big32(header + 8, 12000);
    }
    return data;
}

long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The image library reads no GIF, SGI, DDS, IFF, JPEG 2000 or MNG header on its own: its size is
// checked before the decoder makes room for every pixel the file announces.
TEST(Thumbnail, ImagesWithoutAHeaderReadOverThePixelCapAreRefusedUndecoded) {
    FIBITMAP* colour = FreeImage_Allocate(40, 30, 24);
    FIBITMAP* indexed = FreeImage_ColorQuantize(colour, FIQ_WUQUANT);
    FreeImage_Unload(colour);
    const Decoded small = decode(createThumbnail(saveAndUnload(indexed, FIF_GIF), {.format = "png", .width = 20, .height = 20}));
    EXPECT_EQ(small.width, 20);
    EXPECT_EQ(small.height, 15);
    for (const FREE_IMAGE_FORMAT format : {FIF_J2K, FIF_JP2}) {
        const Decoded grey =
            decode(createThumbnail(encode(64, 48, format, solid({90, 90, 90})), {.format = "png", .width = 20, .height = 20}));
        EXPECT_EQ(grey.width, 20) << FreeImage_GetFormatFromFIF(format);
        EXPECT_EQ(grey.height, 15) << FreeImage_GetFormatFromFIF(format);
    }

    std::string sgi(512, '\0');
    const unsigned char header[] = {0x01, 0xda, 0, 1, 0, 3, 12000 >> 8, 12000 & 0xff, 12000 >> 8, 12000 & 0xff, 0, 3};
    sgi.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
    sgi += std::string(100, '\x7f');
    // Uncompressed 32-bit pixels, 12000 x 12000.
    std::string dds(128, '\0');
    auto little32 = [&](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) dds[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
    };
    dds.replace(0, 4, "DDS ");
    for (const auto& [at, value] : std::initializer_list<std::pair<std::size_t, uint32_t>>{
             {4, 124}, {8, 0x1007}, {12, 12000}, {16, 12000}, {76, 32}, {80, 0x40}, {88, 32}, {92, 0xff0000}, {96, 0xff00}, {100, 0xff}})
        little32(at, value);
    dds += std::string(100, '\x55');
    // An 8-plane bitmap header of 12000 x 12000 and a short body.
    const std::string bitmapHeader("BMHD\0\0\0\x14\x2e\xe0\x2e\xe0\0\0\0\0\x08\0\x01\0\0\0\x01\x01\x2e\xe0\x2e\xe0", 28);
    const std::string iffBody = "ILBM" + bitmapHeader + std::string("BODY\0\0\0\x64", 8) + std::string(100, '\x01');
    const std::string iff = "FORM" + std::string("\0\0\0", 3) + static_cast<char>(iffBody.size()) + iffBody;
    // An animation of one pixel whose first image is a PNG of 12000 x 12000 with a few rows of data.
    auto withCrc = [](std::string chunk) {
        const DWORD crc = FreeImage_ZLibCRC32(0, reinterpret_cast<BYTE*>(chunk.data() + 4), static_cast<DWORD>(chunk.size() - 4));
        for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift & 0xff);
        return chunk;
    };
    std::string frame(28, '\0');
    for (const std::size_t at : {3, 7, 11, 27}) frame[at] = 1;  // width, height, ticks a second, profile
    auto mngHolding = [&](const std::string& png) {
        return "\x8aMNG\r\n\x1a\n" + withCrc(std::string("\0\0\0\x1cMHDR", 8) + frame) + png.substr(8);
    };
    for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_JNG}) {
        const Decoded animation =
            decode(createThumbnail(mngHolding(encode(40, 30, format, solid({90, 90, 90}))), {.format = "png", .width = 20, .height = 20}));
        EXPECT_EQ(animation.width, 20) << FreeImage_GetFormatFromFIF(format);
        EXPECT_EQ(animation.height, 15) << FreeImage_GetFormatFromFIF(format);
    }
    std::string png = encode(12000, 4, FIF_PNG, solid({0, 0, 0}));
    png.replace(22, 2, "\x2e\xe0", 2);
    png.replace(8, 25, withCrc(png.substr(8, 21)));
    const std::string mng = mngHolding(png);
    // A JNG's colour image and its transparency are two images, each of the size its own header
    // names: here a JPEG of 12000 x 12000 in a JNG of 16 x 16, and the other way round.
    auto rechecked = [&](std::string data, const char* name) {
        const std::size_t at = data.find(name) - 4;
        const uint32_t length = static_cast<unsigned char>(data[at + 2]) << 8 | static_cast<unsigned char>(data[at + 3]);
        return data.replace(at, length + 12, withCrc(data.substr(at, length + 8)));
    };
    std::string bigColour = encode(16, 16, FIF_JNG, solid({0, 0, 0, 128}), 32);
    const std::size_t frameSize = bigColour.find("\xff\xc0") + 5;
    bigColour.replace(frameSize, 4, "\x2e\xe0\x2e\xe0", 4);
    bigColour = rechecked(bigColour, "JDAT");
    std::string bigAlpha = encode(16, 16, FIF_JNG, solid({0, 0, 0, 128}), 32);
    bigAlpha.replace(16, 8, std::string("\0\0\x2e\xe0\0\0\x2e\xe0", 8));
    bigAlpha = rechecked(bigAlpha, "JHDR");
    const std::pair<const char*, std::string> bombs[] = {{"gif", lzwFilledGif(12000, 12000)},
                                                         {"sgi", sgi},
                                                         {"dds", dds},
                                                         {"iff", iff},
                                                         {"j2k", announcingJpeg2000(FIF_J2K)},
                                                         {"jp2", announcingJpeg2000(FIF_JP2)},
                                                         {"mng", mng},
                                                         {"jng alpha", bigAlpha},
                                                         {"mng jng", mngHolding(bigColour)}};
    for (const auto& [name, data] : bombs) {
        ASSERT_LT(data.size(), 200'000u) << name;
        const long before = peakResidentKilobytes();
        EXPECT_EQ(createThumbnail(data, {.format = "png", .width = 64, .height = 64}), "") << name;
        EXPECT_LT(peakResidentKilobytes() - before, 48 * 1024) << name << " decoded before it was refused (" << data.size() << " bytes)";
    }
}

// A PICT file whose one pixel block (a DirectBitsRect of 32-bit pixels) is width x height and says
// its rows take rowBytes bytes, followed by the given pixel data; the picture frame is one pixel.
// The 512 bytes before the header are where a file carries its finder data.
std::string pictWithPixelBlock(int width, int height, int rowBytes, const std::string& pixels) {
    std::string pict(512, '\0');
    auto be16 = [&](int value) {
        pict += static_cast<char>(value >> 8 & 0xff);
        pict += static_cast<char>(value & 0xff);
    };
    auto be32 = [&](uint32_t value) {
        be16(static_cast<int>(value >> 16));
        be16(static_cast<int>(value & 0xffff));
    };
    auto rect = [&](int bottom, int right) {
        for (const int side : {0, 0, bottom, right}) be16(side);
    };
    be16(0);
    rect(1, 1);
    be16(0x0011);  // version 2
    be16(0x02ff);
    be16(0x0c00);  // its header: extended form, 72 dpi, the frame, a reserved word
    be16(0xfffe);
    be16(0);
    be32(72 << 16);
    be32(72 << 16);
    rect(1, 1);
    be32(0);
    be16(0x009a);  // the pixel block: base address, then its pixel map
    be32(0xff);
    be16(0x8000 | rowBytes);
    rect(height, width);
    for (const int word : {0, 4}) be16(word);  // map version; packing: by component
    be32(0);                                   // packed size
    be32(72 << 16);
    be32(72 << 16);
    for (const int word : {16, 32, 3, 8}) be16(word);  // direct pixels, 32 bits of three 8-bit components
    for (int i = 0; i < 3; ++i) be32(0);               // plane offset, colour table, reserved
    rect(height, width);                               // source and destination, transfer mode
    rect(1, 1);
    be16(0);
    pict += pixels;
    if (pict.size() % 2 != 0) pict += '\0';
    be16(0x00ff);  // end of picture
    return pict;
}

// Lays out the heap so that the next block of the given size ends it with no spare room after it:
// a read past that block's end then reaches memory that is not mapped, as it would in a process
// whose heap had not grown yet. Holes that would take such a block are filled (and kept) first.
void endHeapWithNextBlockOf(std::size_t size) {
    ::mallopt(M_TOP_PAD, 0);
    ::mallopt(M_TRIM_THRESHOLD, 0);
    for (int block = 0; block < 4096; ++block) {
        char* taken = static_cast<char*>(std::malloc(size));
        if (!taken) return;
        if (taken + size + 4096 >= static_cast<char*>(::sbrk(0))) {
            std::free(taken);
            return;
        }
    }
}

// The image library's PICT reader trusts the pixel map. It makes its row buffer from the width
// cut to 16 bits and reads a whole row from it; it unpacks as many bytes as a packed row's runs
// announce into a buffer of one row; and a file of a few hundred bytes announcing 4000 x 30000
// pixels is unpacked in full before the pixel cap is looked at. A PICT is not decoded at all.
TEST(Thumbnail, PictIsRefusedUndecoded) {
    // One packed row of 32000 runs of 128 bytes, where 4000 bytes were announced.
    std::string runs = "\xfa\x00";
    for (int run = 0; run < 32000; ++run) runs += "\x81\x40";
    const std::pair<const char*, std::string> damaged[] = {
        {"rows wider than the row buffer", pictWithPixelBlock(32000, 8, 4, std::string(32, '\x40'))},
        {"a packed row unpacking past its row", pictWithPixelBlock(1000, 1, 4000, runs)},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [name, data] : damaged) {
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), static_cast<DWORD>(data.size()));
        ASSERT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), FIF_PICT) << name;
        FreeImage_CloseMemory(memory);
        EXPECT_EXIT(
            {
                endHeapWithNextBlockOf(62464);  // 32000 pixels of 4 bytes, cut to 16 bits
                const bool refused = createThumbnail(data, {.format = "png", .width = 32, .height = 32}).empty();
                std::_Exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << name;
    }
    const std::string announcing = pictWithPixelBlock(4000, 30000, 4, "");
    ASSERT_LT(announcing.size(), 1024u);
    const long before = peakResidentKilobytes();
    EXPECT_EQ(createThumbnail(announcing, {.format = "png", .width = 64, .height = 64}), "");
    EXPECT_LT(peakResidentKilobytes() - before, 48 * 1024) << "decoded before it was refused";
}

TEST(Thumbnail, DeepSamplesGiveEightBitThumbnails) {
    const std::string grey16 = encodeDeep(FIT_UINT16, 16, FIF_PNG);
    const std::string greyFloat = encodeDeep(FIT_FLOAT, 32, FIF_TIFF);
    const std::string hdr = encodeDeep(FIT_RGBF, 96, FIF_HDR);
    struct Case {
        const char* name;
        const std::string* source;
        ThumbnailOptions options;
        FREE_IMAGE_FORMAT format;
        int grey;  // -1: tone mapped, any shade
    } cases[] = {
        {"16-bit grey as jpeg", &grey16, {.format = "jpg", .width = 20, .height = 20}, FIF_JPEG, 128},
        {"16-bit grey blurred", &grey16, {.format = "png", .width = 20, .height = 20, .blur = 2}, FIF_PNG, 128},
        {"16-bit grey faded", &grey16, {.format = "png", .width = 20, .height = 20, .background = "000000", .opacity = 50}, FIF_PNG, 64},
        {"floating-point grey", &greyFloat, {.format = "jpg", .width = 20, .height = 20}, FIF_JPEG, -1},
        {"floating-point colour", &hdr, {.format = "jpg", .width = 20, .height = 20, .saturation = 0}, FIF_JPEG, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded out = decode(createThumbnail(*c.source, c.options));
        EXPECT_EQ(out.format, c.format);
        ASSERT_EQ(out.width, 20);
        EXPECT_EQ(out.height, 15);
        if (c.grey >= 0) expectColour(out.at(10, 7), {c.grey, c.grey, c.grey}, 8);
    }
}

// A 16-bit image with alpha (an edited photo saved as 16-bit PNG or TIFF), green with its left
// half fully transparent.
std::string encodeDeepWithAlpha(FREE_IMAGE_FORMAT format) {
    Thumbnailer::shared();
    FIBITMAP* image = FreeImage_AllocateT(FIT_RGBA16, 40, 30, 64);
    for (unsigned y = 0; y < 30; ++y) {
        auto* row = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
        for (unsigned x = 0; x < 40; ++x) row[x] = {0, 0xffff, 0, static_cast<WORD>(x < 20 ? 0 : 0xffff)};
    }
    return saveAndUnload(image, format);
}

TEST(Thumbnail, DeepTransparencyIsLaidOnTheBackground) {
    const std::string png = encodeDeepWithAlpha(FIF_PNG), tiff = encodeDeepWithAlpha(FIF_TIFF);
    for (const auto* source : {&png, &tiff}) {
        SCOPED_TRACE(source == &png ? "png" : "tiff");
        const Decoded out = decode(createThumbnail(*source, {.format = "jpg", .width = 20, .height = 20, .background = "ff0000"}));
        ASSERT_EQ(out.width, 20);
        expectColour(out.at(2, 7), {255, 0, 0});
        expectColour(out.at(17, 7), {0, 255, 0});
    }
}

TEST(Thumbnail, ColourOperations) {
    const std::string colourful = encode(64, 64, FIF_PNG, solid({220, 30, 30}));
    // Left half opaque white, right half fully transparent green.
    const std::string halfClear = encode(
        64, 64, FIF_PNG,
        [](int x, int) {
            return x < 32 ? Rgba{255, 255, 255, 255} : Rgba{0, 255, 0, 0};
        },
        32);
    const std::string white = encode(64, 64, FIF_PNG, solid({255, 255, 255}));
    // A hard edge between black and white.
    const std::string edge = encode(64, 64, FIF_PNG, [](int x, int) { return x < 32 ? Rgba{0, 0, 0} : Rgba{255, 255, 255}; });
    struct Case {
        const char* name;
        const std::string* source;
        ThumbnailOptions options;
        int x, y;
        Rgba expected;
    } cases[] = {
        {"saturation 0 is grey", &colourful, {.format = "png", .width = 64, .height = 64, .saturation = 0}, 32, 32, {220, 220, 220}},
        {"saturation 150 leaves colour",
         &colourful,
         {.format = "png", .width = 64, .height = 64, .saturation = 150},
         32,
         32,
         {220, 30, 30}},
        {"transparency on red", &halfClear, {.format = "jpg", .width = 64, .height = 64, .background = "ff0000"}, 48, 32, {255, 0, 0}},
        {"opaque part kept", &halfClear, {.format = "jpg", .width = 64, .height = 64, .background = "ff0000"}, 8, 32, {255, 255, 255}},
        {"no background keeps stored colour", &halfClear, {.format = "jpg", .width = 64, .height = 64}, 48, 32, {0, 255, 0}},
        {"half opacity on black",
         &white,
         {.format = "png", .width = 64, .height = 64, .background = "000000", .opacity = 50},
         32,
         32,
         {128, 128, 128}},
        {"bad background ignored",
         &white,
         {.format = "png", .width = 64, .height = 64, .background = "zz", .opacity = 50},
         32,
         32,
         {255, 255, 255}},
        {"sharp without blur", &edge, {.format = "png", .width = 64, .height = 64}, 30, 32, {0, 0, 0}},
        {"blur crosses the edge", &edge, {.format = "png", .width = 64, .height = 64, .blur = 4}, 30, 32, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded out = decode(createThumbnail(*c.source, c.options));
        ASSERT_EQ(out.width, 64);
        expectColour(out.at(c.x, c.y), c.expected, 30);
    }
}

TEST(Thumbnail, RequestThreadsMakeThumbnailsAtOnce) {
    const std::string jpeg = encode(300, 200, FIF_JPEG, [](int x, int y) { return Rgba{x & 0xff, y & 0xff, 90}; });
    const std::string png = encode(200, 300, FIF_PNG, solid({10, 200, 10}));
    std::vector<std::string> outputs(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < outputs.size(); ++t)
        threads.emplace_back([&, t] {
            ThumbnailOptions options;
            options.format = t % 2 ? "png" : "jpg";
            options.width = options.height = 60;
            options.blur = t % 3 == 0 ? 2 : 0;
            options.saturation = t % 4 == 0 ? 0 : 100;
            for (int round = 0; round < 5; ++round) outputs[t] = createThumbnail(t % 2 ? png : jpeg, options);
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < outputs.size(); ++t) {
        const Decoded out = decode(outputs[t]);
        EXPECT_EQ(out.width, t % 2 ? 40 : 60) << t;
        EXPECT_EQ(out.height, t % 2 ? 60 : 40) << t;
    }
}

TEST(CompositeLayoutPlan, RowsFitTheCanvas) {
    struct Case {
        const char* name;
        int images;
        CompositeLayout layout;
        std::vector<CompositeRow> rows;
        int height;
    } cases[] = {
        {"full grid", 4, {}, {{2, 256, 256}, {2, 256, 256}}, 512},
        {"repeat fills the grid", 3, {}, {{2, 256, 256}, {2, 256, 256}}, 512},
        {"borders count", 4, {.border = 10}, {{2, 251, 251}, {2, 251, 251}}, 512},
        {"one image spans the width", 1, {.rows = 2, .cols = 3, .width = 600, .height = 400}, {{1, 600, 600}}, 600},
        {"last row holds what is left", 3, {.repeat = false}, {{2, 256, 256}, {1, 256, 256}}, 512},
        {"even split", 2, {.repeat = false}, {{1, 512, 512}, {1, 512, 512}}, 1024},
        {"odd split",
         3,
         {.rows = 3, .cols = 3, .width = 300, .height = 300, .repeat = false},
         {{1, 300, 300}, {1, 300, 300}, {1, 300, 300}},
         900},
        {"odd split with borders",
         3,
         {.rows = 3, .cols = 3, .width = 310, .height = 310, .border = 5, .repeat = false},
         {{1, 300, 300}, {1, 300, 300}, {1, 300, 300}},
         910},
        {"more images than cells", 5, {}, {{2, 256, 256}, {2, 256, 256}, {2, 256, 256}}, 768},
        {"hostile grid",
         4,
         {.rows = 100000, .cols = -3, .width = 1 << 30, .height = 40},
         std::vector<CompositeRow>(10, CompositeRow{1, 10000, 4}),
         40},
        {"no room for a cell", 4, {.rows = 2, .cols = 2, .width = 10, .height = 10, .border = 1 << 30}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int height = -1;
        EXPECT_EQ(planCompositeLayout(c.images, c.layout, height), c.rows);
        EXPECT_EQ(height, c.height);
    }
}

class CompositeRender : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("vorn-composite-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        writeFileAtomically(path, bytes);
        return path;
    }
    Decoded render(const std::vector<std::string>& files, const CompositeLayout& layout, const std::string& format = "png") {
        const std::string out = (dir_ / ("out." + format)).string();
        std::filesystem::remove(out);
        if (!renderCompositeImage(files, out, format, layout)) return {};
        return decode(readFile(out));
    }

    std::filesystem::path dir_;
};

TEST_F(CompositeRender, CellsRepeatAndKeepTheirPlaces) {
    const std::string red = write("r.png", encode(40, 40, FIF_PNG, solid({255, 0, 0})));
    const std::string green = write("g.jpg", encode(40, 40, FIF_JPEG, solid({0, 255, 0})));
    const std::string blue = write("b.png", encode(40, 40, FIF_PNG, solid({0, 0, 255})));
    const std::string broken = write("x.png", "not an image");

    const Decoded grid = render({red, broken, green, blue, dir_.string() + "/missing.png"}, {.border = 10, .background = 0xffffff});
    ASSERT_EQ(grid.width, 512);
    ASSERT_EQ(grid.height, 512);
    // Cells of 251 at x 0 and 261; the fourth cell starts the images over.
    const std::pair<int, int> centres[] = {{125, 125}, {386, 125}, {125, 386}, {386, 386}};
    const Rgba expected[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    for (int i = 0; i < 4; ++i) expectColour(grid.at(centres[i].first, centres[i].second), expected[i]);
    expectColour(grid.at(255, 125), {255, 255, 255});  // border keeps the background
    expectColour(grid.at(125, 511), {0, 0, 255});      // the bottom row reaches the canvas edge

    const Decoded unrepeated = render({red, green}, {.width = 64, .height = 64, .repeat = false}, "jpg");
    EXPECT_EQ(unrepeated.format, FIF_JPEG);
    ASSERT_EQ(unrepeated.height, 128);
    expectColour(unrepeated.at(32, 32), {255, 0, 0});
    expectColour(unrepeated.at(32, 96), {0, 255, 0});

    EXPECT_EQ(render({broken}, {}).width, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

TEST_F(CompositeRender, CropKeepsTheChosenPart) {
    // Tall: top half red, bottom half blue. Wide: left quarter red, middle blue, right quarter red.
    const std::string tall = write("tall.png", encode(50, 100, FIF_PNG, [](int, int y) {
                                       return y < 50 ? Rgba{255, 0, 0} : Rgba{0, 0, 255};
                                   }));
    const std::string wide = write("wide.png", encode(100, 50, FIF_PNG, [](int x, int) {
                                       return x < 25 || x >= 75 ? Rgba{255, 0, 0} : Rgba{0, 0, 255};
                                   }));
    const CompositeLayout one{.rows = 1, .cols = 1, .width = 64, .height = 64};
    const Decoded top = render({tall}, {.rows = 1, .cols = 1, .width = 64, .height = 64, .crop = "top"});
    ASSERT_EQ(top.width, 64);
    expectColour(top.at(32, 4), {255, 0, 0});
    expectColour(top.at(32, 60), {255, 0, 0});
    const Decoded centre = render({tall}, one);
    expectColour(centre.at(32, 4), {255, 0, 0});
    expectColour(centre.at(32, 60), {0, 0, 255});
    // The middle of the wide image is kept: blue from edge to edge.
    const Decoded middle = render({wide}, one);
    expectColour(middle.at(2, 32), {0, 0, 255});
    expectColour(middle.at(61, 32), {0, 0, 255});
}

}  // namespace
}  // namespace vorn::test
