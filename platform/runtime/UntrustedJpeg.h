#pragma once
// The scan rule of every JPEG decoder of the process (the server's thumbnails, the kit's images).
// A decoder goes over every block of the image once for each scan of a progressive JPEG, and takes
// a scan that repeats another as a mere warning: a few hundred kilobytes of repeated scans held a
// thread for minutes. Encoders write a dozen or so; past kMaxJpegScans the data is refused.

#include <cstddef>

namespace platform::runtime {

constexpr int kMaxJpegScans = 500;

// Whether the JPEG data holds no more than kMaxJpegScans scans, counted as a decoder finds them:
// bytes outside any marker are passed over, and a scan's coded data runs up to the next marker
// (0xFF followed by neither 0, a restart marker nor another 0xFF).
bool jpegScansWithinLimit(const unsigned char* data, std::size_t size);

}  // namespace platform::runtime
