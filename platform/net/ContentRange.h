#pragma once
// The one reader of a partial answer's "Content-Range: bytes first-last/total" (or ".../*"):
// transfers that resume and the proxy that checks a resumed answer must read it alike.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::net {

struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;              // inclusive, as the header writes it
    std::optional<uint64_t> total;  // none for "/*"
};

// Nothing unless the value is exactly "bytes F-L/T" or "bytes F-L/*" with F <= L (and L < T).
std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace platform::net
