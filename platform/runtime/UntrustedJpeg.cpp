/*
 * Walks a JPEG's marker segments by their length fields and counts the scans without decoding
 * anything.
 */
#include "platform/runtime/UntrustedJpeg.h"

namespace platform::runtime {

bool jpegScansWithinLimit(const unsigned char* data, std::size_t size) {
    auto endsCodedData = [&](std::size_t at) {
        const unsigned next = data[at + 1];
        return data[at] == 0xff && next != 0 && next != 0xff && (next < 0xd0 || next > 0xd7);
    };
    int scans = 0;
    // Starts behind the two-byte start-of-image marker.
    for (std::size_t at = 2; at + 1 < size;) {
        const unsigned marker = data[at + 1];
        if (data[at] != 0xff || marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0xd9) return true;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size) return true;
        // The big-endian length counts its own two bytes but not the marker: 00 0C moves at by 2 +
        // 12 = 14.
        at += 2 + (static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3]);
        if (marker != 0xda) continue;
        if (++scans > kMaxJpegScans) return false;
        while (at + 1 < size && !endsCodedData(at)) ++at;
    }
    return true;
}

}  // namespace platform::runtime
