#pragma once
// The HTTP server as the account manager sees it, kept apart so that the server's header stays
// light.

namespace vorn::server {

// What the account manager asks of the HTTP server; the server registers itself while it
// exists, and the manager does without one (tests, or before the server is built).
class CertificateHost {
public:
    virtual ~CertificateHost() = default;
    // Loads and installs the stored certificate on the server's own thread.
    virtual void scheduleInstallCertificate() = 0;
    // Drops the installed certificate and its files on the server's own thread.
    virtual void scheduleRemoveCertificate() = 0;
    virtual void setPlainLoopbackOnly(bool value) = 0;
};
void setCertificateHost(CertificateHost* host);
// Clears the registration only when host is the one registered.
void clearCertificateHost(CertificateHost* host);

}  // namespace vorn::server
