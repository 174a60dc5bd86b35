#pragma once
// Pieces every libcurl transfer of the platform layer shares: the loopback guard on new sockets,
// the trust hook's challenge for a URL and the certificate-name check it may ask for.

#include "platform/net/URLSession.h"

#include <curl/curl.h>

#include <optional>
#include <string>
#include <utility>

namespace platform::net::curl {

// Opens the socket unless the loopback guard refuses the address; the refusal text goes to
// *static_cast<std::string*>(userdata). For CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t openGuardedSocket(void* userdata, curlsocktype purpose, struct curl_sockaddr* address);

// The host and port a TLS connection to the URL is opened on (IPv6 literals unbracketed).
URLAuthenticationChallenge challengeForURL(const std::string& url);

// Verifies the whole chain as always but checks the certificate against the name at
// *static_cast<const std::string*>(userdata) (SAN first, one-label wildcards). For
// CURLOPT_SSL_CTX_FUNCTION, with CURLOPT_SSL_VERIFYHOST off.
CURLcode checkCertificateName(CURL* easy, void* sslContext, void* userdata);

// Applies the trust hook's decision to a transfer of an https URL: false when the hook cancels.
// `certificateName` must outlive the transfer.
bool applyTrustDecision(CURL* easy, const URLSessionTrustHandler& handler, const std::string& url, std::string& certificateName);

// The finished transfer's HTTP status and the URL it ended at (`requestURL` when libcurl has
// none); nothing when no HTTP answer arrived.
std::optional<std::pair<long, std::string>> finishedStatus(CURL* easy, const std::string& requestURL);

}  // namespace platform::net::curl
