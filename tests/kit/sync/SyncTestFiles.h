#pragma once
// Byte helpers and transfer settings the sync tests share (files are read with readWholeFile).

#include "kit/transfers/VNKDataTransferDevices.h"
#include "tests/support/ServerTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

inline std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Bytes that differ from offset to offset; the seed keeps two tests' media apart.
inline std::string patternedBytes(size_t size, uint32_t seed) {
    std::string body(size, '\0');
    uint32_t state = seed;
    for (auto& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return body;
}

// Transfers allowed on every network, whatever the settings say.
struct AlwaysOnTransferSettings : VNKDataTransferSettings {
    bool boolForKey(const std::string&) const override { return true; }
    void observeKey(const std::string&, std::weak_ptr<void>, std::function<void()>) override {}
};

}  // namespace vorn::test
