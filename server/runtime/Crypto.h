#pragma once
// AES-256-CBC and the encryption of texts the server keeps in its cache directory.
// OpenSSL stays behind this header.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::server {

// A block cipher working in place on whole blocks.
class CryptoProvider {
public:
    virtual ~CryptoProvider() = default;
    virtual void encrypt(unsigned char* buffer, std::size_t length) = 0;
    virtual void decrypt(unsigned char* buffer, std::size_t length) = 0;
};

// AES-256 in CBC mode. The chaining register carries over between calls, so consecutive calls
// on one object continue one CBC stream; lengths must be whole 16-byte blocks.
class CryptoProviderAES : public CryptoProvider {
public:
    static constexpr std::size_t kKeyLength = 32;
    static constexpr std::size_t kBlockLength = 16;

    // key: 32 bytes; iv: 16 bytes, or null for 16 zero bytes.
    CryptoProviderAES(const unsigned char* key, const unsigned char* iv = nullptr);
    ~CryptoProviderAES() override;
    CryptoProviderAES(const CryptoProviderAES&) = delete;
    CryptoProviderAES& operator=(const CryptoProviderAES&) = delete;

    void encrypt(unsigned char* buffer, std::size_t length) override;
    void decrypt(unsigned char* buffer, std::size_t length) override;

private:
    void run(bool encrypting, unsigned char* buffer, std::size_t length);

    unsigned char key_[kKeyLength];
    unsigned char register_[kBlockLength];
};

// Zero to fifteen zero bytes then the pad count (1 to 16) are always appended before the
// CBC encryption, so the result is 1 to 16 bytes longer than the data.
std::string aesEncrypt(const std::string& key, const std::string& iv, const std::string& data);
// Decrypts (the data is zero-filled to whole blocks) and drops the count given by the final
// byte when it is at most 16; a wrong key gives garbage without error.
std::string aesDecrypt(const std::string& key, const std::string& iv, const std::string& data);

// Encrypts texts kept on disk with this installation's own key (raw bytes, not Base64). The
// key comes from "StoredTextKey.dat" in the data root: 32 random bytes made on first use,
// readable by this user only. Throws std::runtime_error when the key can be neither read nor
// made.
std::string encryptString(const std::string& data);
std::string decryptString(const std::string& data);

// The key file's path, its creation and reuse; exposed for tests and start-up checks.
std::string storedTextKeyPath();
// Reads the installation's 32-byte seed, creating the file exclusively when missing.
std::string loadOrCreateStoredTextSeed(const std::string& path);

// RFC 4648 Base64 with padding and no line breaks.
std::string base64Encode(const std::string& bytes);

// Compares two secrets without an early exit, so timing tells nothing about where they differ.
bool constantTimeEquals(const std::string& a, const std::string& b);

}  // namespace vorn::server
