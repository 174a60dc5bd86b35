/*
 * Converts between bytes and padded base64 text through OpenSSL's block functions.
 */
#include "platform/foundation/Base64.h"

#include <algorithm>
#include <cctype>
#include <openssl/evp.h>
#include <vector>

namespace platform::foundation {

std::string base64EncodedString(const Data& data) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: 5 bytes reserve 9, and the resize keeps 8.
    std::string out(4 * ((data.length() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.bytes().data(), int(data.length()));
    out.resize(size_t(n));
    return out;
}

std::optional<Data> dataFromBase64String(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    if (clean.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out(clean.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts padding as zero bytes.
    size_t padding = 0;
    // "TQ==" decodes to 3 bytes with a padding of 2, which leaves the 1 real byte.
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && padding < 2; --i) ++padding;
    out.resize(size_t(n) - std::min(size_t(n), padding));
    return Data(std::move(out));
}

}  // namespace platform::foundation
