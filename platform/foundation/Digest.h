#pragma once
// Message digests over OpenSSL.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::foundation {

constexpr size_t SHA1DigestLength = 20;
constexpr size_t SHA256DigestLength = 32;

// Each writes its digest length of bytes to `out`.
void sha1(const void* bytes, size_t length, uint8_t* out);
void sha256(const void* bytes, size_t length, uint8_t* out);

std::vector<uint8_t> sha1(std::string_view text);
std::vector<uint8_t> sha256(std::string_view text);

}  // namespace platform::foundation
