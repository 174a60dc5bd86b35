#pragma once
// The device certificate bundle the account service issues for this server: a PKCS#12 file
// with the certificate and its private key, opened with a password derived at run time.
// OpenSSL stays behind this header.
#include <cstdint>
#include <memory>
#include <string>

struct x509_st;
struct evp_pkey_st;

namespace vorn::server {

class CertificateBundle {
public:
    CertificateBundle();
    ~CertificateBundle();
    CertificateBundle(CertificateBundle&&) noexcept;
    CertificateBundle& operator=(CertificateBundle&&) noexcept;

    // Reads the DER bundle at path; false when it cannot be read or the password does not open
    // it. Older bundles sealed with the legacy ciphers open as well.
    bool load(const std::string& path, const std::string& password);

    // Null until a bundle loaded; owned by the bundle.
    x509_st* certificate() const;
    evp_pkey_st* privateKey() const;

    // Whether the certificate's validity ends within the given seconds from now; false when the
    // end cannot be compared.
    bool expiresWithin(int64_t seconds) const;
    // The subject in the one-line "/CN=..." form, at most 255 characters.
    std::string subjectLine() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The password of this machine's bundle: lower-case hex SHA-512 of a constant shared with the
// issuing service, followed by the processed machine identifier.
std::string certificateBundlePassword();
std::string certificateBundlePassword(const std::string& processedMachineIdentifier);

// SHA-1 of the certificate as twenty lower-case hex pairs joined by ":".
std::string certificateFingerprint(x509_st* certificate);

}  // namespace vorn::server
