#pragma once
// Pieces every libcurl transfer of the platform layer shares: the loopback guard on names and new
// sockets, the trust hook's challenge for a URL, the certificate-name check it may ask for and
// the errors of URLErrorDomain.

#include "platform/net/URLSession.h"

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::net::curl {

// An error of URLErrorDomain with its text and the URL that failed.
ErrorPtr urlError(int64_t code, const std::string& text, const std::string& url);

// The error (-1003) for a host the loopback-only rule refuses to look up (runtime::netGuardNameRefusal),
// null when the URL may go. Every transfer asks before its first lookup, and again for each hop.
ErrorPtr lookupRefusal(const std::string& url, const std::map<std::string, std::string>& connectTo);

// Opens the socket unless the loopback guard refuses the address; the refusal text goes to
// *static_cast<std::string*>(userdata). For CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t openGuardedSocket(void* userdata, curlsocktype purpose, struct curl_sockaddr* address);

// Appends the field "name: value" (or "name;" for an empty value) to a header list, unless
// the field cannot be sent as it is (platform::runtime::isSendableHeaderField): then it is left out.
curl_slist* appendHeaderField(curl_slist* list, const std::string& name, const std::string& value);

// Records the field of one line of an answer's head ("Name: value", its line break taken off),
// its value without the blanks HTTP allows around it; a line without a colon is no field. A line
// opening with a blank continues the field named in `lastField`, which this keeps up to date
// (empty at the start of each head).
void recordAnswerHeaderLine(HTTPHeaderFields& fields, std::string_view line, std::string& lastField);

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
