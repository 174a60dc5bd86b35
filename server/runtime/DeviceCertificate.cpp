#include "server/runtime/DeviceCertificate.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "server/base/Digest.h"
#include "server/runtime/MachineIdentifier.h"

namespace vorn::server {

namespace {

// The constant is shared with the service that seals the bundles. It is a setting, not fixed in
// the program: a deployment whose issuer uses another names it in the environment.
std::string bundlePasswordPrefix() {
    const char* configured = std::getenv("VORN_MEDIA_SERVER_BUNDLE_PASSWORD_PREFIX");
    return configured && *configured ? configured : "vrnd";
}

// Bundles sealed with RC2 or 3DES need the legacy provider; loading it replaces the implicit
// default, so both are loaded once, explicitly, and stay for the life of the process.
void loadBundleProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

}  // namespace

struct CertificateBundle::Parts {
    ~Parts() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
};

CertificateBundle::CertificateBundle() : parts_(std::make_unique<Parts>()) {}
CertificateBundle::~CertificateBundle() = default;
CertificateBundle::CertificateBundle(CertificateBundle&&) noexcept = default;
CertificateBundle& CertificateBundle::operator=(CertificateBundle&&) noexcept = default;

bool CertificateBundle::load(const std::string& path, const std::string& password) {
    loadBundleProviders();
    parts_ = std::make_unique<Parts>();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    PKCS12* bundle = d2i_PKCS12_fp(file, nullptr);
    std::fclose(file);
    if (!bundle) return false;
    STACK_OF(X509)* authorities = nullptr;
    bool parsed = PKCS12_parse(bundle, password.c_str(), &parts_->key, &parts_->certificate, &authorities) == 1;
    // The bundle's own authorities are not served; the intermediate comes from its own file.
    sk_X509_pop_free(authorities, X509_free);
    PKCS12_free(bundle);
    // A bundle may open and still lack its certificate or its key: nothing could be served
    // with it, and taking it as loaded would keep it (and no TLS) until the next version.
    return parsed && parts_->certificate && parts_->key;
}

x509_st* CertificateBundle::certificate() const { return parts_->certificate; }
evp_pkey_st* CertificateBundle::privateKey() const { return parts_->key; }

bool CertificateBundle::expiresWithin(int64_t seconds) const {
    if (!parts_->certificate) return false;
    time_t limit = std::time(nullptr) + static_cast<time_t>(seconds);
    return X509_cmp_time(X509_get0_notAfter(parts_->certificate), &limit) < 0;
}

std::string CertificateBundle::subjectLine() const {
    if (!parts_->certificate) return "";
    char line[256] = {0};
    X509_NAME_oneline(X509_get_subject_name(parts_->certificate), line, sizeof line);
    return line;
}

std::string certificateBundlePassword(const std::string& processedMachineIdentifier) {
    return CryptoHash(CryptoHash::SHA512, bundlePasswordPrefix() + processedMachineIdentifier).getText();
}

std::string certificateBundlePassword() { return certificateBundlePassword(getProcessedMachineIdentifier()); }

std::string certificateFingerprint(x509_st* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha1(), digest, &length) != 1) return "";
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i) text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace vorn::server
