#pragma once
// The random choices of the library (art lists, composite images) draw from one source that
// tests replace, so that their choices repeat.
#include <cstdint>
#include <functional>

namespace vorn::server {

// Returns a number in [0, bound); bound is at least 1.
using LibraryRandomSource = std::function<uint64_t(uint64_t bound)>;

uint64_t libraryRandom(uint64_t bound);
// An empty source restores the default, seeded from the system.
void setLibraryRandomSource(LibraryRandomSource source);

// A uniform shuffle drawn from the library's source.
template <typename Vector>
void libraryShuffle(Vector& values) {
    for (std::size_t i = values.size(); i > 1; --i) {
        const std::size_t j = static_cast<std::size_t>(libraryRandom(i));
        if (j != i - 1) std::swap(values[i - 1], values[j]);
    }
}

}  // namespace vorn::server
