#pragma once
// The two content hashes that identify a media file without reading it whole: the "bogohash"
// (SHA-1 over the size and the first and last 64 KiB) and the 64-bit subtitle-lookup hash (the
// size plus the little-endian 64-bit words of the same two blocks). At most 128 KiB are read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::server {

// Both outputs empty for a missing file. Throws std::runtime_error when the file cannot be
// opened, read or (above 64 KiB) seeked.
void computeFileHashes(const std::string& path, std::string& bogohash, std::string& openSubtitleHash);

// Appends the block's SHA-1 hex to digest and adds its whole 64-bit little-endian words to sum.
void hashBlock(const unsigned char* bytes, std::size_t count, std::string& digest, uint64_t& sum);

}  // namespace vorn::server
