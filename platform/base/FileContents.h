#pragma once
// Whole files read in one go. Reading through a character iterator costs a call per byte, which
// under ThreadSanitizer is a checked access per byte: a 50 MiB file took seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The file's bytes, or nullopt when it cannot be opened or a read fails (a directory, a missing
// file, no permission).
std::optional<std::string> readFileContents(const std::string& path);
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path);

// Whether the file is there but this process may not read it (its permissions). Such a file is
// neither missing nor damaged: it still holds what its owner wrote.
bool isRefusedToRead(const std::string& path);

}  // namespace platform
