/*
 * Computes SHA-1 and SHA-256 through one helper around OpenSSL's one-shot digest call; the text
 * forms size a vector and pass it to the raw-buffer forms.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>

namespace platform::foundation {

namespace {
// The caller's buffer must have room for the whole digest of `md`.
void digest(const EVP_MD* md, const void* bytes, size_t length, uint8_t* out) {
    unsigned int written = 0;
    EVP_Digest(bytes, length, out, &written, md, nullptr);
}
}  // namespace

void sha1(const void* bytes, size_t length, uint8_t* out) { digest(EVP_sha1(), bytes, length, out); }
void sha256(const void* bytes, size_t length, uint8_t* out) { digest(EVP_sha256(), bytes, length, out); }

std::vector<uint8_t> sha1(std::string_view text) {
    std::vector<uint8_t> out(SHA1DigestLength);
    sha1(text.data(), text.size(), out.data());
    return out;
}

std::vector<uint8_t> sha256(std::string_view text) {
    std::vector<uint8_t> out(SHA256DigestLength);
    sha256(text.data(), text.size(), out.data());
    return out;
}

}  // namespace platform::foundation
