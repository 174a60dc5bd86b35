/*
 * Draws numbers under one lock, from the installed source or else from a generator seeded by the
 * system.
 */
#include "server/Library/LibraryRandom.h"

#include <mutex>
#include <random>

namespace vorn::server {

namespace {

std::mutex gRandomLock;
LibraryRandomSource gRandomSource;

uint64_t defaultRandom(uint64_t bound) {
    static std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<uint64_t>(0, bound - 1)(generator);
}

}  // namespace

uint64_t libraryRandom(uint64_t bound) {
    std::lock_guard<std::mutex> guard(gRandomLock);
    // Handled first because a bound of 0 would wrap in bound - 1 and divide by zero below.
    if (bound <= 1) return 0;
    return (gRandomSource ? gRandomSource(bound) : defaultRandom(bound)) % bound;
}

void setLibraryRandomSource(LibraryRandomSource source) {
    std::lock_guard<std::mutex> guard(gRandomLock);
    gRandomSource = std::move(source);
}

}  // namespace vorn::server
