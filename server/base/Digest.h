#pragma once
// One-shot message digests. OpenSSL stays behind this header.
#include <cstddef>
#include <string>

namespace vorn::server {

// Codes: 0 MD5, 1 SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512.
class CryptoHash {
public:
    enum Algorithm : int { MD5 = 0, SHA1 = 1, SHA224 = 2, SHA256 = 3, SHA384 = 4, SHA512 = 5 };

    // Throws std::invalid_argument for an unknown code.
    CryptoHash(int algorithm, const std::string& data);
    CryptoHash(int algorithm, const void* data, std::size_t length);

    int algorithm() const { return algorithm_; }
    // The raw digest (16 to 64 bytes by algorithm).
    std::string getBytes() const { return digest_; }
    // The digest as lowercase hexadecimal text.
    std::string getText() const;

    static std::size_t digestLength(int algorithm);

private:
    int algorithm_;
    std::string digest_;
};

}  // namespace vorn::server
