#include "server/Library/Thumbnailer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/runtime/UntrustedJpeg.h"
#include "server/Library/CompositeImage.h"
#include "server/Library/ImageBitmap.h"
#include "server/base/Text.h"
#include "server/runtime/Log.h"

namespace vorn::server {

using imagebitmap::Bitmap;

namespace {

constexpr int kDefaultThumbnailBox = 256;

void logImageLibraryMessage(FREE_IMAGE_FORMAT format, const char* message) {
    const char* name = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(format);
    logMessage(LOG_LEVEL_ERROR, "Format [%s] - %s", name ? name : "unknown", message ? message : "");
}

// The smallest power of two that holds the box, doubled: the JPEG decoder's size hint.
int reducedDecodeSize(int box) {
    int power = 1;
    while (power < box && power < (1 << 20)) power <<= 1;
    return 2 * power;
}

// The effects and the JPEG encoder take only 8-bit pixels and 16-bit colour: 16-bit grey (scans,
// PNGs, TIFFs), floating-point images (HDR) and other sample types are brought down once
// decoded, or they would give no thumbnail and leave a blank cell in a composite.
Bitmap withCommonPixels(Bitmap image) {
    switch (FreeImage_GetImageType(image.get())) {
        case FIT_BITMAP:
        case FIT_RGB16:
        case FIT_RGBA16: return image;
        case FIT_UINT16: return Bitmap(FreeImage_ConvertTo8Bits(image.get()));
        case FIT_FLOAT:
        case FIT_RGBF:
        case FIT_RGBAF: return Bitmap(FreeImage_ToneMapping(image.get(), FITMO_DRAGO03));
        default: return Bitmap(FreeImage_ConvertToStandardType(image.get(), TRUE));
    }
}

uint64_t pixelCount(FIBITMAP* image) { return static_cast<uint64_t>(FreeImage_GetWidth(image)) * FreeImage_GetHeight(image); }

// The pixels the JPEG decoder gives for a size hint: it divides both sides, rounding up, by the
// largest of 8, 4 and 2 that the longer side divided by the hint reaches.
uint64_t reducedJpegPixelCount(FIBITMAP* header, int hint) {
    const uint64_t width = FreeImage_GetWidth(header), height = FreeImage_GetHeight(header);
    const double scale = static_cast<double>(std::max(width, height)) / hint;
    const uint64_t denominator = scale >= 8 ? 8 : scale >= 4 ? 4 : scale >= 2 ? 2 : 1;
    return ((width + denominator - 1) / denominator) * ((height + denominator - 1) / denominator);
}

// The image library's PSD decoder trusts the file: it reads section lengths and row byte counts
// past the end of a file cut short (an interrupted copy) and copies as many bytes as a damaged
// row packet announces, overrunning its buffers. A PSD is decoded only when everything it
// announces is there, its rows hold bytes and every packed row unpacks to exactly its width.
bool psdDataComplete(const std::string& data) {
    const uint64_t size = data.size();
    auto number = [&](uint64_t at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
        return value;
    };
    if (size < 26 || data.compare(0, 4, "8BPS") != 0) return false;
    const uint64_t version = number(4, 2);  // 2: the large-document variant, with wider lengths
    if (version != 1 && version != 2) return false;
    const uint64_t channels = number(12, 2), height = number(14, 4), width = number(18, 4), depth = number(22, 2);
    uint64_t at = 26;
    // Colour mode data, image resources, layer and mask information.
    for (int section = 0; section < 3; ++section) {
        const int lengthBytes = section == 2 && version == 2 ? 8 : 4;
        if (static_cast<uint64_t>(lengthBytes) > size - at) return false;
        const uint64_t length = number(at, lengthBytes);
        at += lengthBytes;
        if (length > size - at) return false;
        at += length;
    }
    if (size - at < 2) return false;
    const uint64_t compression = number(at, 2);
    at += 2;
    const uint64_t rows = channels * height, rowBytes = (width * depth + 7) / 8, left = size - at;
    // Rows of no bytes (no width, or samples of no bits) hold no image, and the decoder would
    // still read every one of them: four billion when the height's top bits are set.
    if (compression == 0) return rowBytes != 0 && rows <= left / rowBytes;
    if (compression != 1) return true;  // the decoder refuses the compressed forms itself
    const int countBytes = version == 2 ? 4 : 2;
    if (rows > left / countBytes) return false;
    uint64_t row = at + rows * countBytes;
    for (uint64_t index = 0; index < rows; ++index) {
        const uint64_t packed = number(at + index * countBytes, countBytes);
        if (packed > size - row) return false;
        uint64_t unpacked = 0;
        for (uint64_t in = row, end = row + packed; in < end;) {
            const int header = static_cast<signed char>(data[in++]);
            if (header >= 0) {
                if (static_cast<uint64_t>(header) + 1 > end - in) return false;
                in += header + 1;
                unpacked += header + 1;
            } else if (header != -128) {
                if (in == end) return false;
                ++in;
                unpacked += 1 - header;
            }
        }
        if (unpacked != rowBytes) return false;
        row += packed;
    }
    return true;
}

// The image library's XBM decoder reads hex values until it has as many as the announced size
// takes, and at the end of a file holding fewer it keeps waiting for the next one: a cut file
// would hold the request thread forever. Its reading is followed here: the size from the
// "#define" lines, the values on the lines after the array's declaration, a value ending at the
// first byte outside it (so one the file cuts is not counted).
bool xbmDataComplete(const std::string& data) {
    constexpr std::size_t kLineLimit = 512;  // the decoder gives up on longer lines
    long long width = -1, height = -1;
    bool shorts = false, declared = false;
    std::size_t at = 0;
    while (!declared && at < data.size()) {
        const std::size_t end = std::min(data.find('\n', at), data.size());
        if (end - at >= kLineLimit - 1) return false;
        const std::string line = data.substr(at, end - at);
        at = end + 1;
        char name[kLineLimit];
        int value = 0;
        if (std::sscanf(line.c_str(), "#define %511s %d", name, &value) == 2) {
            const char* underscore = std::strrchr(name, '_');
            const std::string suffix = underscore ? underscore + 1 : name;
            if (suffix == "width") width = value;
            if (suffix == "height") height = value;
        } else if (std::sscanf(line.c_str(), "static short %511s = {", name) == 1) {
            declared = shorts = true;
        } else if (std::sscanf(line.c_str(), "static char %511s = {", name) == 1 ||
                   std::sscanf(line.c_str(), "static unsigned char %511s = {", name) == 1) {
            declared = true;
        }
    }
    if (!declared || width <= 0 || height <= 0) return false;
    // 16-bit values pad a row of one to eight pixels to two bytes.
    const long long padding = shorts && width % 16 >= 1 && width % 16 <= 8 ? 1 : 0;
    const long long bytes = ((width + 7) / 8 + padding) * height;
    const long long wanted = shorts ? (bytes + 1) / 2 : bytes;
    auto inValue = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X'; };
    long long found = 0;
    for (std::size_t i = std::min(at, data.size()); i + 1 < data.size() && found < wanted; ++i)
        if (inValue(data[i]) && !inValue(data[i + 1])) ++found;
    return found >= wanted;
}

// Big-endian fields of a file's header, which the caller has seen are there.
uint64_t big16At(const std::string& data, std::size_t at) {
    return static_cast<uint64_t>(static_cast<unsigned char>(data[at])) << 8 | static_cast<unsigned char>(data[at + 1]);
}
uint64_t big32At(const std::string& data, std::size_t at) { return big16At(data, at) << 16 | big16At(data, at + 2); }
// A byte and little-endian fields likewise.
uint64_t byteAt(const std::string& data, std::size_t at) { return static_cast<unsigned char>(data[at]); }
uint64_t little16At(const std::string& data, std::size_t at) { return byteAt(data, at) | byteAt(data, at + 1) << 8; }
uint64_t little32At(const std::string& data, std::size_t at) { return little16At(data, at) | little16At(data, at + 2) << 16; }

// An IFF file is "FORM", its length and type, then chunks (name, length, even-padded body): where
// the first chunk of `name` starts with at least `room` bytes of the file from there, or npos.
std::size_t iffChunk(const std::string& data, const char* name, std::size_t room) {
    for (std::size_t at = 12; data.size() - std::min(at, data.size()) >= room; at += 8 + ((big32At(data, at + 4) + 1) & ~uint64_t(1)))
        if (data.compare(at, 4, name) == 0) return at;
    return std::string::npos;
}

// The image library reads a run-length packed TGA through a buffer as large as the bytes after
// the header, image ID and colour map divided by the rows. A file holding fewer such bytes than
// rows (one cut short, or whose ID runs past its end) gets a buffer of none, or a failed
// allocation, and the reader goes on past it: the thumbnail shows whatever memory lay beyond,
// or the process ends. Such a file has too few bytes for its rows and is not decoded.
bool tgaPackedDataPresent(const std::string& data) {
    constexpr std::size_t kHeaderSize = 18;
    if (data.size() < kHeaderSize) return false;
    const uint64_t type = byteAt(data, 2);
    if (type != 9 && type != 10 && type != 11) return true;  // not packed: read straight from the file
    const uint64_t colourMap = byteAt(data, 1) == 0 ? 0 : (byteAt(data, 5) | byteAt(data, 6) << 8) * ((byteAt(data, 7) + 7) / 8);
    const uint64_t height = byteAt(data, 14) | byteAt(data, 15) << 8;
    const uint64_t pixels = kHeaderSize + byteAt(data, 0) + colourMap;
    return pixels <= data.size() && data.size() - pixels >= height;
}

// The image library checks each packet of a run-length TGA against the bitmap's bytes, counting
// its pixels without the padding that ends each row, yet lays them out row by row: a packet that
// runs past the last pixel by fewer pixels than that padding holds is written past the bitmap and
// corrupts the heap. It reads the packets through a buffer of the bytes left divided by the rows,
// reading each pixel past it when that is less than a pixel, and once the file ends it takes what
// that buffer last held for further packets. A packet failing its own check ends the image. The
// packets are walked as the reader will take them; a file it would overrun is not decoded.
bool tgaPacketsWithinImage(const std::string& data) {
    const uint64_t type = byteAt(data, 2), depth = byteAt(data, 16);
    const bool indexed = (type == 9 || type == 11) && depth == 8;
    if (!indexed && !(type == 10 && (depth == 15 || depth == 16 || depth == 24 || depth == 32))) return true;  // refused by the reader
    const uint64_t width = byteAt(data, 12) | byteAt(data, 13) << 8, height = byteAt(data, 14) | byteAt(data, 15) << 8;
    if (width == 0 || height == 0) return true;
    const uint64_t pixelBytes = (depth + 7) / 8, entries = byteAt(data, 5) | byteAt(data, 6) << 8, entryBits = byteAt(data, 7);
    // The reader passes over a colour map only before pixels of up to 16 bits: for 8-bit pixels
    // it rounds the whole map's bits down to bytes, for others each entry's bits up.
    uint64_t colourMap = 0;
    if (byteAt(data, 1) != 0 && depth == 8) colourMap = entries * entryBits / 8;
    if (byteAt(data, 1) != 0 && (depth == 15 || depth == 16)) colourMap = entries * ((entryBits + 7) / 8);
    uint64_t at = 18 + byteAt(data, 0) + colourMap;
    const uint64_t size = data.size();
    if (at > size || (size - at) / height < pixelBytes) return false;
    const uint64_t pitch = (width * pixelBytes + 3) / 4 * 4, pixels = width * height;
    for (uint64_t done = 0; done < pixels;) {
        if (at >= size) return false;
        const uint64_t header = byteAt(data, at++), count = (header & 0x7f) + 1;
        if (done / width * pitch + done % width * pixelBytes + count * pixelBytes > pitch * height) return true;
        if (done + count > pixels) return false;
        at += header & 0x80 ? pixelBytes : count * pixelBytes;
        done += count;
    }
    return true;
}

// The image library's icon reader lays a bitmap image's rows out by the bits per pixel its
// header gives, yet sizes the bitmap for them only when they are 1, 4, 8, 16, 24 or 32: any other
// count above 8 makes it copy each row past the bitmap and corrupt the heap. Icons hold only those
// counts; a first image (the one decoded) announcing another is not decoded. An image stored as a
// PNG, or a header the file does not hold, is left to the reader.
bool icoBitCountKnown(const std::string& data) {
    constexpr std::size_t kDirectorySize = 6, kEntrySize = 16, kBitmapHeaderSize = 40;
    if (data.size() < kDirectorySize + kEntrySize) return true;
    const uint64_t offset = byteAt(data, 18) | byteAt(data, 19) << 8 | byteAt(data, 20) << 16 | byteAt(data, 21) << 24;
    if (offset > data.size() || data.size() - offset < kBitmapHeaderSize || data.compare(offset, 4, "\x89PNG") == 0) return true;
    const uint64_t bits = byteAt(data, offset + 14) | byteAt(data, offset + 15) << 8;
    return bits <= 8 || bits == 16 || bits == 24 || bits == 32;
}

// The image library's PCX reader unpacks each plane of a row into a buffer of the bytes per line
// the header gives, yet gathers a row of planes (3 planes of 8 bits, 4 of 1 bit) by the image's
// width: with fewer bytes per line than the width takes it reads past that buffer. Writers give
// each plane's line at least the width's bytes; a file giving fewer is not decoded.
bool pcxLinesHoldTheWidth(const std::string& data) {
    constexpr std::size_t kHeaderSize = 128;
    if (data.size() < kHeaderSize) return true;
    const uint64_t bits = static_cast<unsigned char>(data[3]), planes = static_cast<unsigned char>(data[65]);
    const uint64_t left = little16At(data, 4), right = little16At(data, 8), lineBytes = little16At(data, 66);
    if (planes < 2 || right < left) return true;
    return lineBytes >= ((right - left + 1) * bits + 7) / 8;
}

// The image library's PCX reader unpacks each row of a run-length packed file (its planes' lines,
// at the bytes per line the header gives) on its own, a run ending with its row, and leaves the
// rows it gets no bytes for as the memory under them was: a file ending before its last row would
// be served with the server's memory in its place. The rows are walked as the reader takes them;
// a file ending before their bytes is not decoded. Unpacked files are read in whole rows anyway.
bool pcxRowsComplete(const std::string& data) {
    constexpr std::size_t kHeaderSize = 128;
    if (data.size() < kHeaderSize) return true;
    const uint64_t top = little16At(data, 6), bottom = little16At(data, 10), rowBytes = byteAt(data, 65) * little16At(data, 66);
    if (byteAt(data, 2) != 1 || bottom < top) return true;
    std::size_t at = kHeaderSize;
    for (uint64_t row = top; row <= bottom; ++row)
        for (uint64_t left = rowBytes; left > 0;) {
            if (at >= data.size()) return false;
            const uint64_t code = byteAt(data, at++);
            if (code < 0xc0) {
                --left;
                continue;
            }
            if (at++ >= data.size()) return false;  // the run's value
            left -= std::min(left, code & 0x3f);
        }
    return true;
}

// The image library's IFF reader walks the chunks (name, length, even-padded body) after the
// form's header until it meets the image's body, whatever length the form announces, and at the
// end of the file it keeps trying for ever: a file cut before that chunk, or one whose bitmap
// header announces another length than its 20 bytes (which sends the walk into the middle of
// other chunks), would hold the request thread. A file whose walk ends before the body chunk is
// not decoded.
bool iffBodyChunkReached(const std::string& data) { return iffChunk(data, "BODY", 8) != std::string::npos; }

// The image library's ILBM reader lays planes out through a row buffer it never clears, keeping
// the last row it got once the file ends: a picture whose file ends before the first row of its
// body (a line of each plane, and of the mask, packed or not) would be served as the server's
// memory. The first row is walked as the reader may take it, each run ending with its plane's
// line; a picture without it, or without its bitmap header, is not decoded.
bool ilbmFirstRowPresent(const std::string& data) {
    if (data.size() < 12 || data.compare(8, 4, "ILBM") != 0) return true;
    const std::size_t header = iffChunk(data, "BMHD", 20), body = iffChunk(data, "BODY", 8);
    if (header == std::string::npos || body == std::string::npos) return false;
    const uint64_t lineBytes = (big16At(data, header + 8) + 15) / 16 * 2, height = big16At(data, header + 10);
    const uint64_t lines = byteAt(data, header + 16) + (byteAt(data, header + 17) == 1 ? 1 : 0), packing = byteAt(data, header + 18);
    if (height == 0 || lineBytes == 0 || lines == 0) return true;
    std::size_t at = body + 8;
    if (packing == 0) return data.size() - at >= lines * lineBytes;  // any other packing is read as runs
    for (uint64_t line = 0; line < lines; ++line)
        for (uint64_t left = lineBytes; left > 0;) {
            if (at >= data.size()) return false;
            const uint64_t code = byteAt(data, at++);
            if (code < 128) {  // a literal of code + 1 bytes
                const uint64_t count = std::min(left, code + 1);
                if (data.size() - at < count) return false;
                at += code + 1;
                left -= count;
            } else if (code > 128) {  // one byte repeated 257 - code times
                if (at++ >= data.size()) return false;
                left -= std::min(left, 257 - code);
            }
        }
    return true;
}

// The image library's Sun raster reader keeps its row count in 16 bits, and for 24- and 32-bit
// pixels its row width too: a raster announcing more than 65535 rows, whatever its pixels, sends
// it round its rows for ever or has it unpack run-length packed pixels past its buffers and end the
// process, and one of 24- or 32-bit pixels announcing more than 65535 columns has it write past its
// row buffer. Such a raster is not decoded.
bool rasterSidesWithinReader(const std::string& data) {
    if (data.size() < 16) return true;
    constexpr uint64_t kSideLimit = 65535;
    const uint64_t width = big32At(data, 4), height = big32At(data, 8), depth = big32At(data, 12);
    return height <= kSideLimit && !((depth == 24 || depth == 32) && width > kSideLimit);
}

// The image library's Sun raster reader takes a header cut short for whole, the fields the file
// lacks being whatever memory held, and reads unpacked 24- and 32-bit pixels a row at a time
// through a buffer it never clears, keeping the last row it got once the file ends: a raster
// ending before its first row would be served as the server's memory. Such a file is not decoded.
bool rasterFirstRowPresent(const std::string& data) {
    constexpr std::size_t kHeaderSize = 32;
    if (data.size() < kHeaderSize) return false;
    const uint64_t width = big32At(data, 4), depth = big32At(data, 12), type = big32At(data, 20), mapLength = big32At(data, 28);
    constexpr uint64_t kRunLengthType = 2;
    if ((depth != 24 && depth != 32) || type == kRunLengthType) return true;
    const uint64_t pixels = kHeaderSize + mapLength;
    return pixels <= data.size() && data.size() - pixels >= width * (depth / 8);
}

// The image library's DDS reader takes a header cut short for whole, the fields the file lacks
// being whatever memory held, and lays block-compressed pixels out from a buffer of one row of
// 4 x 4 blocks that it never clears: when the file ends before that first row (its width, rounded
// down to whole blocks, at 8 bytes a block for DXT1 and 16 for DXT3 and DXT5), the thumbnail is
// made of the server's memory. A later row cut short repeats the row before it. Such a file is not
// decoded; a file the reader takes for uncompressed pixels is left to it.
bool ddsFirstBlockRowPresent(const std::string& data) {
    constexpr std::size_t kHeaderSize = 128;
    if (data.size() < kHeaderSize) return false;
    constexpr uint64_t kFourCc = 0x4, kRgb = 0x40;
    const uint64_t flags = little32At(data, 80);
    if (!(flags & kFourCc) || (flags & kRgb)) return true;
    const std::string fourCc = data.substr(84, 4);
    const uint64_t blockBytes = fourCc == "DXT1" ? 8 : fourCc == "DXT3" || fourCc == "DXT5" ? 16 : 0;
    return data.size() - kHeaderSize >= little32At(data, 16) / 4 * blockBytes;
}

// An EXR file's header follows its magic number and version: attributes (a name and a type name,
// each ending in a NUL, a 4-byte little-endian size and the value), ended by an empty name. Calls
// `seen` with each attribute's name, value offset and size; where the header ends, or npos when it
// runs past the file's end.
template <typename Seen>
std::size_t exrHeaderEnd(const std::string& data, Seen seen) {
    for (std::size_t at = 8; at < data.size();) {
        if (data[at] == '\0') return at + 1;
        const std::size_t name = data.find('\0', at), type = name == std::string::npos ? name : data.find('\0', name + 1);
        if (type == std::string::npos || data.size() - (type + 1) < 4) return std::string::npos;
        const std::size_t value = type + 5;
        const uint64_t size =
            byteAt(data, value - 4) | byteAt(data, value - 3) << 8 | byteAt(data, value - 2) << 16 | byteAt(data, value - 1) << 24;
        if (data.size() - value < size) return std::string::npos;
        seen(std::string_view(data).substr(at, name - at), value, size);
        at = value + size;
    }
    return std::string::npos;
}

// The image library's EXR reader, handed a header cut short, goes round inside it for ever and
// holds the request thread: a file whose header ends past the file's end is not decoded.
bool exrHeaderComplete(const std::string& data) {
    return exrHeaderEnd(data, [](std::string_view, std::size_t, uint64_t) {}) != std::string::npos;
}

// After an EXR image's header comes a table of where each chunk of its scan lines starts (a line
// or a block of 16, 32 or 256, by its compression), each chunk holding its first line, its size
// and its bytes. The image library's EXR reader lays out the lines of a chunk the file ends before
// (or whose place the table, cut short, gives from memory it never set) from whatever memory held:
// such a file is served as the server's memory, and is not decoded. Tiled, deep and multi-part
// files are left to the reader.
bool exrScanLinesPresent(const std::string& data) {
    if (data.size() < 8 || (static_cast<unsigned char>(data[5]) & 0x1a) != 0) return true;
    std::optional<uint64_t> compression;
    std::optional<int64_t> top, bottom;
    const std::size_t end = exrHeaderEnd(data, [&](std::string_view name, std::size_t at, uint64_t size) {
        if (name == "compression" && size == 1) compression = byteAt(data, at);
        if (name == "dataWindow" && size == 16) {
            top = static_cast<int32_t>(little32At(data, at + 4));
            bottom = static_cast<int32_t>(little32At(data, at + 12));
        }
    });
    constexpr uint64_t kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    if (end == std::string::npos || !compression || *compression >= std::size(kLinesPerChunk) || !top || *bottom < *top) return true;
    const uint64_t lines = static_cast<uint64_t>(*bottom - *top) + 1,
                   chunks = (lines + kLinesPerChunk[*compression] - 1) / kLinesPerChunk[*compression];
    if ((data.size() - end) / 8 < chunks) return false;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        const uint64_t at = little32At(data, end + chunk * 8) | little32At(data, end + chunk * 8 + 4) << 32;
        if (at > data.size() - 8 || data.size() - (at + 8) < little32At(data, at + 4)) return false;
    }
    return true;
}

// MNG and JNG files open with their header chunk. The image library's reader loops for ever at
// the end of a file cut before that chunk's length and name, or one that opens with another.
bool startsWithHeaderChunk(const std::string& data, FREE_IMAGE_FORMAT format) {
    constexpr std::size_t kSignatureSize = 8;
    return data.size() >= kSignatureSize + 8 && data.compare(kSignatureSize + 4, 4, format == FIF_MNG ? "MHDR" : "JHDR") == 0;
}

// Where the header chunk of an MNG's first image, or of a JNG, starts: the chunks (length, name,
// body, check value) follow the signature, and the reader decodes the first PNG or JNG image
// whatever the animation's frame says.
std::size_t firstImageHeaderChunk(const std::string& data) {
    for (std::size_t at = 8; data.size() - std::min(at, data.size()) >= 16; at += 12 + big32At(data, at))
        if (data.compare(at + 4, 4, "IHDR") == 0 || data.compare(at + 4, 4, "JHDR") == 0) return at;
    return std::string::npos;
}

// The pixels a GIF's first frame, an SGI, DDS, IFF or JPEG 2000 image, an MNG's first image or a
// JNG's transparency announce, read from the header where the image library has no header-only
// read for them and would otherwise make room for every one before the cap is looked at (a GIF of
// 100 KB fills 144 million, a DDS header of 228 bytes 144 million at four bytes each, a JPEG 2000
// file of 163 bytes 144 million in 2 GB, an MNG of 280 bytes 144 million at three bytes each). A
// JNG's header-only read gives its JPEG's size; its transparency has the size of its header chunk.
// Nothing when the header is not there to read: the decoder refuses such a file itself.
std::optional<uint64_t> announcedPixels(const std::string& data, FREE_IMAGE_FORMAT format) {
    if (format == FIF_SGI) {
        if (data.size() < 12) return std::nullopt;
        return big16At(data, 6) * big16At(data, 8);
    }
    if (format == FIF_DDS) {
        if (data.size() < 20) return std::nullopt;
        return little32At(data, 12) * little32At(data, 16);
    }
    if (format == FIF_IFF) {
        // The bitmap header starts with the width and height.
        const std::size_t at = iffChunk(data, "BMHD", 12);
        if (at == std::string::npos) return std::nullopt;
        return big16At(data, at + 8) * big16At(data, at + 10);
    }
    if (format == FIF_MNG || format == FIF_JNG) {
        const std::size_t at = firstImageHeaderChunk(data);
        if (at == std::string::npos) return std::nullopt;
        return big32At(data, at + 8) * big32At(data, at + 12);
    }
    if (format == FIF_J2K || format == FIF_JP2) {
        // A JP2 file carries the codestream in a box of its own among others: each box opens with
        // its length (1: a 64-bit one follows the name; 0: up to the end) and its name.
        std::size_t at = 0;
        while (format == FIF_JP2) {
            if (data.size() - at < 8) return std::nullopt;
            uint64_t length = big32At(data, at), header = 8;
            if (length == 1) {
                if (data.size() - at < 16) return std::nullopt;
                length = big32At(data, at + 8) << 32 | big32At(data, at + 12);
                header = 16;
            }
            if (data.compare(at + 4, 4, "jp2c") == 0) {
                at += header;
                break;
            }
            if (length < header || length > data.size() - at) return std::nullopt;
            at += length;
        }
        // The codestream's size segment comes first: the grid's far corner, then where the image
        // starts on it.
        if (data.size() - at < 24 || data.compare(at, 4, "\xff\x4f\xff\x51") != 0) return std::nullopt;
        const uint64_t right = big32At(data, at + 8), bottom = big32At(data, at + 12), left = big32At(data, at + 16),
                       top = big32At(data, at + 20);
        return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
    }
    if (format != FIF_GIF || data.size() < 13) return std::nullopt;
    // The screen descriptor, its colour table, then extension blocks up to the first frame.
    std::size_t at = 13;
    if (byteAt(data, 10) & 0x80) at += 3u << ((byteAt(data, 10) & 7) + 1);
    while (at < data.size()) {
        if (data[at] == ',') {
            if (data.size() - at < 9) return std::nullopt;
            return (byteAt(data, at + 5) | byteAt(data, at + 6) << 8) * (byteAt(data, at + 7) | byteAt(data, at + 8) << 8);
        }
        if (data[at] != '!' || data.size() - at < 2) return std::nullopt;
        at += 2;  // the introducer and the label, then sub-blocks up to an empty one
        while (at < data.size() && data[at] != 0) at += byteAt(data, at) + 1;
        ++at;
    }
    return std::nullopt;
}

struct MemoryStream {
    explicit MemoryStream(const std::string& data)
        : stream(FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), static_cast<DWORD>(data.size()))) {}
    MemoryStream() : stream(FreeImage_OpenMemory()) {}
    ~MemoryStream() {
        if (stream) FreeImage_CloseMemory(stream);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    FIMEMORY* stream;
};

// The box a covering thumbnail's JPEG source is decoded for. Covering, the longer side grows
// beyond the box with the source's aspect; a decode reduced for the box alone would come out
// narrower than the cover and be taken as a source too small to scale up.
int coverDecodeBox(const std::string& data, int boxWidth, int boxHeight) {
    int box = std::max(boxWidth, boxHeight);
    MemoryStream memory(data);
    if (!memory.stream || FreeImage_GetFileTypeFromMemory(memory.stream, 0) != FIF_JPEG) return box;
    FreeImage_SeekMemory(memory.stream, 0, SEEK_SET);
    Bitmap header(FreeImage_LoadFromMemory(FIF_JPEG, memory.stream, FIF_LOAD_NOPIXELS));
    if (!header) return box;
    const int width = static_cast<int>(FreeImage_GetWidth(header.get())), height = static_cast<int>(FreeImage_GetHeight(header.get()));
    // Either way round: the orientation tag may turn the image.
    for (const auto& [w, h] : {std::pair{width, height}, std::pair{height, width}}) {
        int coverWidth = 0, coverHeight = 0;
        computeThumbnailSize(w, h, boxWidth, boxHeight, 1, 1, coverWidth, coverHeight);
        box = std::max({box, coverWidth, coverHeight});
    }
    return box;
}

int jpegSaveFlags(int chroma) {
    switch (chroma) {
        case 0: return JPEG_OPTIMIZE | JPEG_SUBSAMPLING_411;
        case 1: return JPEG_OPTIMIZE | JPEG_SUBSAMPLING_420;
        case 2: return JPEG_OPTIMIZE | JPEG_SUBSAMPLING_422;
        case 3: return JPEG_OPTIMIZE | JPEG_SUBSAMPLING_444;
        default: return JPEG_OPTIMIZE;
    }
}

// Three passes of a box filter approximate a Gaussian of standard deviation radius.
int boxFilterSize(int radius) { return static_cast<int>(radius * 3 * 2.5066282746310002 * 0.25 + 0.5) | 1; }

// Works on the 32-bit pixels in place; the first three channels are treated alike, so their
// order in memory does not matter.
void blurAndDesaturate(FIBITMAP* image, int blur, int saturation) {
    cv::Mat pixels(static_cast<int>(FreeImage_GetHeight(image)), static_cast<int>(FreeImage_GetWidth(image)), CV_8UC4,
                   FreeImage_GetBits(image), FreeImage_GetPitch(image));
    if (blur != 0) {
        const int k = boxFilterSize(blur);
        for (int pass = 0; pass < 3; ++pass) cv::blur(pixels, pixels, cv::Size(k, k));
    }
    if (saturation < 100) {
        cv::Mat colour, hsv;
        cv::cvtColor(pixels, colour, cv::COLOR_RGBA2RGB);
        cv::cvtColor(colour, hsv, cv::COLOR_RGB2HSV);
        const int keep = std::max(0, saturation);
        for (int y = 0; y < hsv.rows; ++y) {
            auto* row = hsv.ptr<cv::Vec3b>(y);
            for (int x = 0; x < hsv.cols; ++x) row[x][1] = static_cast<uchar>(row[x][1] * keep / 100);
        }
        cv::cvtColor(hsv, colour, cv::COLOR_HSV2RGB);
        cv::cvtColor(colour, pixels, cv::COLOR_RGB2RGBA);  // a desaturated thumbnail is opaque
    }
}

// The thumbnail laid over a plain background at the given opacity.
Bitmap fadeOntoBackground(FIBITMAP* image, const HexColor& color, int opacity) {
    const int width = static_cast<int>(FreeImage_GetWidth(image)), height = static_cast<int>(FreeImage_GetHeight(image));
    RGBQUAD fill{color.blue, color.green, color.red, 255};
    Bitmap faded(FreeImage_AllocateEx(width, height, 32, &fill));
    if (!faded) return nullptr;
    // Pasting blends only images of the same depth.
    Bitmap deep(FreeImage_GetBPP(image) == 32 ? FreeImage_Clone(image) : FreeImage_ConvertTo32Bits(image));
    if (!deep || !FreeImage_Paste(faded.get(), deep.get(), 0, 0, opacity * 256 / 100)) return nullptr;
    return faded;
}

}  // namespace

namespace imagebitmap {

DecodedImage decodeImage(const std::string& data, int box, bool rotate) {
    Thumbnailer::shared();
    DecodedImage decoded;
    if (data.empty()) return decoded;
    MemoryStream memory(data);
    if (!memory.stream) return decoded;
    decoded.format = FreeImage_GetFileTypeFromMemory(memory.stream, 0);
    if (decoded.format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(decoded.format)) return decoded;
    // The image library's PICT reader trusts the pixel maps it meets: it sizes a row buffer from
    // the width cut to 16 bits and reads a whole row from it (a file of a kilobyte reads past it
    // and ends the process), unpacks as many bytes as a packed row's runs announce into it, even
    // when the row's byte count is right, and has no header-only read, so a few hundred bytes
    // announcing 4000 x 30000 pixels are unpacked in full before the cap is looked at. Vetting
    // the drawing commands first would mean copying that reader's unpacking of every pixel-map
    // kind byte for byte; PICT, a format media libraries hardly hold, is not decoded instead.
    if (decoded.format == FIF_PICT) return decoded;
    if (decoded.format == FIF_PSD && !psdDataComplete(data)) return decoded;
    if (decoded.format == FIF_XBM && !xbmDataComplete(data)) return decoded;
    if (decoded.format == FIF_TARGA && (!tgaPackedDataPresent(data) || !tgaPacketsWithinImage(data))) return decoded;
    if (decoded.format == FIF_ICO && !icoBitCountKnown(data)) return decoded;
    if (decoded.format == FIF_PCX && (!pcxLinesHoldTheWidth(data) || !pcxRowsComplete(data))) return decoded;
    if (decoded.format == FIF_IFF && (!iffBodyChunkReached(data) || !ilbmFirstRowPresent(data))) return decoded;
    if (decoded.format == FIF_RAS && (!rasterSidesWithinReader(data) || !rasterFirstRowPresent(data))) return decoded;
    if (decoded.format == FIF_DDS && !ddsFirstBlockRowPresent(data)) return decoded;
    if (decoded.format == FIF_EXR && (!exrHeaderComplete(data) || !exrScanLinesPresent(data))) return decoded;
    if ((decoded.format == FIF_MNG || decoded.format == FIF_JNG) && !startsWithHeaderChunk(data, decoded.format)) return decoded;
    if (decoded.format == FIF_JPEG &&
        !platform::runtime::jpegScansWithinLimit(reinterpret_cast<const unsigned char*>(data.data()), data.size()))
        return decoded;

    if (FreeImage_FIFSupportsNoPixels(decoded.format)) {
        FreeImage_SeekMemory(memory.stream, 0, SEEK_SET);
        Bitmap header(FreeImage_LoadFromMemory(decoded.format, memory.stream, FIF_LOAD_NOPIXELS));
        if (!header) return decoded;
        // A photo of a 100-megapixel camera is decoded reduced for a thumbnail, far below the cap.
        const bool reduced = decoded.format == FIF_JPEG && box > 0;
        if ((reduced ? reducedJpegPixelCount(header.get(), reducedDecodeSize(box)) : pixelCount(header.get())) > kMaxImageSourcePixels)
            return decoded;
    }
    if (announcedPixels(data, decoded.format).value_or(0) > kMaxImageSourcePixels) return decoded;
    // An MNG's first image may be a JNG, whose JPEG names a size of its own.
    if (const std::size_t first = decoded.format == FIF_MNG ? firstImageHeaderChunk(data) : std::string::npos;
        first != std::string::npos && data.compare(first + 4, 4, "JHDR") == 0) {
        const std::string jng = "\x8bJNG\r\n\x1a\n" + data.substr(first);
        MemoryStream embedded(jng);
        Bitmap header(embedded.stream ? FreeImage_LoadFromMemory(FIF_JNG, embedded.stream, FIF_LOAD_NOPIXELS) : nullptr);
        if (!header || pixelCount(header.get()) > kMaxImageSourcePixels) return decoded;
    }
    int flags = 0;
    if (decoded.format == FIF_RAW) flags = rotate ? RAW_PREVIEW | JPEG_EXIFROTATE : RAW_PREVIEW;
    if (decoded.format == FIF_JPEG) flags = (box > 0 ? reducedDecodeSize(box) << 16 : 0) | (rotate ? JPEG_EXIFROTATE : 0);
    FreeImage_SeekMemory(memory.stream, 0, SEEK_SET);
    Bitmap image(FreeImage_LoadFromMemory(decoded.format, memory.stream, flags));
    // Formats without a header-only read are checked once decoded.
    if (!image || !FreeImage_HasPixels(image.get()) || pixelCount(image.get()) > kMaxImageSourcePixels) return decoded;
    decoded.bitmap = withCommonPixels(std::move(image));
    return decoded;
}

Bitmap convertForJpeg(Bitmap image, const std::string& background, int opacity) {
    // Deep pixels come down to 32 bits first: the image library lays only 8-bit samples over a
    // background, so a 16-bit image's transparent parts would keep their hidden colour.
    const unsigned depth = FreeImage_GetBPP(image.get());
    if (depth > 32) {
        Bitmap converted(FreeImage_ConvertTo32Bits(image.get()));
        logMessage(LOG_LEVEL_DEBUG, "Converted %d-bit thumbnail of type %d to intermediate 32-bit form %s pixels", depth,
                   static_cast<int>(FreeImage_GetImageType(image.get())), converted ? "with" : "without");
        if (converted) image = std::move(converted);
    }
    HexColor color;
    if (background.size() == 6 && opacity == 100 && FreeImage_IsTransparent(image.get()) && parseHexColor(background, color)) {
        RGBQUAD fill{color.blue, color.green, color.red, 0};
        Bitmap flat(FreeImage_Composite(image.get(), FALSE, &fill, nullptr));
        if (flat && FreeImage_HasPixels(flat.get())) image = std::move(flat);
    }
    const unsigned current = FreeImage_GetBPP(image.get());
    if (current != 24) {
        Bitmap converted(FreeImage_ConvertTo24Bits(image.get()));
        logMessage(LOG_LEVEL_DEBUG, "Converted %d-bit thumbnail of type %d to 24-bit %s pixels", current,
                   static_cast<int>(FreeImage_GetImageType(image.get())), converted ? "with" : "without");
        if (converted) image = std::move(converted);
    }
    return image;
}

void stripImageMetadata(FIBITMAP* image) {
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
        FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), image, nullptr, nullptr);
}

std::string encodeImage(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags) {
    MemoryStream memory;
    if (!memory.stream || !FreeImage_SaveToMemory(format, image, memory.stream, flags)) return {};
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.stream, &bytes, &size)) return {};
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace imagebitmap

Thumbnailer::Thumbnailer() {
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(logImageLibraryMessage);
}

Thumbnailer& Thumbnailer::shared() {
    static Thumbnailer instance;
    return instance;
}

void computeThumbnailSize(int sourceWidth, int sourceHeight, int boxWidth, int boxHeight, int upscale, int minSize, int& outWidth,
                          int& outHeight) {
    if (sourceWidth < 1 || sourceHeight < 1) return;
    if (boxWidth <= 0 || boxHeight <= 0) boxWidth = boxHeight = kDefaultThumbnailBox;
    const float width = static_cast<float>(sourceWidth), height = static_cast<float>(sourceHeight);
    const bool wider = width / height > static_cast<float>(boxWidth) / static_cast<float>(boxHeight);
    const float divisor = (minSize == 0) == wider ? width / static_cast<float>(boxWidth) : height / static_cast<float>(boxHeight);
    // A sliver of an image covering a large box has a side past what an int holds: it reads as the
    // largest side there is, which no thumbnail may have.
    outWidth = saturatedIntOfFloat(width / divisor + 0.5f);
    outHeight = saturatedIntOfFloat(height / divisor + 0.5f);
    if (outWidth > sourceWidth && upscale != 1) {
        outWidth = sourceWidth;
        outHeight = sourceHeight;
    }
}

bool parseHexColor(const std::string& text, HexColor& color) {
    unsigned short red = 0, green = 0, blue = 0;
    if (std::sscanf(text.c_str(), "%2hx%2hx%2hx", &red, &green, &blue) != 3) return false;
    color = {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)};
    return true;
}

std::string createThumbnail(const std::string& data, const ThumbnailOptions& options) {
    int boxWidth = std::clamp(options.width, 0, kMaxThumbnailSide), boxHeight = std::clamp(options.height, 0, kMaxThumbnailSide);
    if (std::min(boxWidth, boxHeight) == 0) boxWidth = boxHeight = kDefaultThumbnailBox;
    const int blur = std::clamp(options.blur, 0, kMaxThumbnailBlur);
    const int opacity = std::clamp(options.opacity, 0, 100);

    const int decodeBox = options.minSize == 1 ? coverDecodeBox(data, boxWidth, boxHeight) : std::max(boxWidth, boxHeight);
    imagebitmap::DecodedImage source = imagebitmap::decodeImage(data, decodeBox, options.rotate);
    if (!source.bitmap) return {};
    const int sourceWidth = static_cast<int>(FreeImage_GetWidth(source.bitmap.get()));
    const int sourceHeight = static_cast<int>(FreeImage_GetHeight(source.bitmap.get()));
    int width = 0, height = 0;
    computeThumbnailSize(sourceWidth, sourceHeight, boxWidth, boxHeight, options.upscale, options.minSize, width, height);
    if (width < kMinThumbnailSide || width > kMaxThumbnailSide || height < kMinThumbnailSide || height > kMaxThumbnailSide) {
        logMessage(LOG_LEVEL_ERROR, "Source image with format %d and size %dx%d, refusing to create strange sized thumbnail of size %dx%d",
                   static_cast<int>(source.format), sourceWidth, sourceHeight, width, height);
        return {};
    }
    Bitmap image(FreeImage_Rescale(source.bitmap.get(), width, height, FILTER_BICUBIC));
    if (!image) return {};
    logMessage(LOG_LEVEL_DEBUG, "Created thumbnail of size %dx%d, has pixels: %d", width, height, FreeImage_HasPixels(image.get()));
    source.bitmap.reset();

    const bool jpeg = options.format == "jpg" || options.format == "jpeg" || (options.format != "png" && source.format != FIF_PNG);
    if (blur != 0 || options.saturation < 100) {
        Bitmap deep(FreeImage_ConvertTo32Bits(image.get()));
        if (!deep) return {};
        image = std::move(deep);
        blurAndDesaturate(image.get(), blur, options.saturation);
    }
    int flags = 0;
    if (jpeg) {
        image = imagebitmap::convertForJpeg(std::move(image), options.background, opacity);
        flags = jpegSaveFlags(options.chroma);
    }
    imagebitmap::stripImageMetadata(image.get());
    HexColor color;
    if (opacity != 100 && parseHexColor(options.background, color)) {
        Bitmap faded = fadeOntoBackground(image.get(), color, opacity);
        if (!faded) return {};
        image = jpeg ? imagebitmap::convertForJpeg(std::move(faded), options.background, opacity) : std::move(faded);
    }
    return imagebitmap::encodeImage(image.get(), jpeg ? FIF_JPEG : FIF_PNG, flags);
}

void Thumbnailer::createComposite(const std::vector<std::string>& paths, const std::string& outputPath, const std::string& format, int rows,
                                  int columns, int width, int height, int border, uint32_t background, const std::string& cropAnchor,
                                  bool repeat) {
    CompositeLayout layout;
    layout.rows = rows;
    layout.cols = columns;
    layout.width = width;
    layout.height = height;
    layout.border = border;
    layout.background = background;
    layout.crop = cropAnchor;
    layout.repeat = repeat;
    renderCompositeImage(paths, outputPath, format, layout);
}

}  // namespace vorn::server
