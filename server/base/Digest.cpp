#include "server/base/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vorn::server {

namespace {

const EVP_MD* digestFor(int algorithm) {
    switch (algorithm) {
        case CryptoHash::MD5: return EVP_md5();
        case CryptoHash::SHA1: return EVP_sha1();
        case CryptoHash::SHA224: return EVP_sha224();
        case CryptoHash::SHA256: return EVP_sha256();
        case CryptoHash::SHA384: return EVP_sha384();
        case CryptoHash::SHA512: return EVP_sha512();
        default: return nullptr;
    }
}

}  // namespace

CryptoHash::CryptoHash(int algorithm, const std::string& data) : CryptoHash(algorithm, data.data(), data.size()) {}

CryptoHash::CryptoHash(int algorithm, const void* data, std::size_t length) : algorithm_(algorithm) {
    const EVP_MD* md = digestFor(algorithm);
    if (!md) throw std::invalid_argument("unknown digest algorithm");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (EVP_Digest(data, length, out, &outLength, md, nullptr) != 1) throw std::runtime_error("digest failed");
    digest_.assign(reinterpret_cast<char*>(out), outLength);
}

std::string CryptoHash::getText() const {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest_.size() * 2);
    for (unsigned char c : digest_) {
        text += kHex[c >> 4];
        text += kHex[c & 15];
    }
    return text;
}

std::size_t CryptoHash::digestLength(int algorithm) {
    const EVP_MD* md = digestFor(algorithm);
    return md ? static_cast<std::size_t>(EVP_MD_get_size(md)) : 0;
}

}  // namespace vorn::server
