/*
 * Holds the steps a libcurl transfer goes through around its own loop. Before it starts,
 * lookupRefusal judges the host name and applyTrustDecision puts the URL's challenge to the trust
 * handler; while it connects, openGuardedSocket judges the resolved address and
 * checkCertificateName may replace the usual host check. The answer is then read by
 * recordAnswerHeaderLine and finishedStatus. Nothing is stored here: refusal text, certificate
 * name and last header field live in strings the caller owns.
 */
#include "platform/net/CurlHelpers.h"

#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdlib>

namespace platform::net::curl {

ErrorPtr urlError(int64_t code, const std::string& text, const std::string& url) {
    return Error::make(
        URLErrorDomain, code,
        foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value(text)}, {"NSErrorFailingURLStringKey", foundation::Value(url)}});
}

ErrorPtr lookupRefusal(const std::string& url, const std::map<std::string, std::string>& connectTo) {
    auto refusal = runtime::netGuardNameRefusal(url, connectTo);
    return refusal.empty() ? nullptr : urlError(URLErrorCannotFindHost, refusal, url);
}

// Runs after name resolution, so it also catches an acceptable name that leads to a refused
// address. libcurl sees just a failed socket, which is why the reason travels through userdata.
curl_socket_t openGuardedSocket(void* userdata, curlsocktype, struct curl_sockaddr* address) {
    auto refusal = runtime::netGuardRefusal(&address->addr);
    if (!refusal.empty()) {
        *static_cast<std::string*>(userdata) = refusal;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// The returned list must replace the caller's, because appending to a null list creates its head.
// An empty value needs the semicolon form: libcurl reads "Name:" as an order to leave that header
// out.
curl_slist* appendHeaderField(curl_slist* list, const std::string& name, const std::string& value) {
    if (!platform::runtime::isSendableHeaderField(name, value)) return list;
    return curl_slist_append(list, value.empty() ? (name + ";").c_str() : (name + ": " + value).c_str());
}

URLAuthenticationChallenge challengeForURL(const std::string& url) {
    URLAuthenticationChallenge challenge;
    CURLU* parsed = curl_url();
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) challenge.host = host;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL
        // without one gives 443.
        if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) challenge.port = std::atoll(port);
        // "[::1]" becomes "::1"; the size check keeps substr from working on a bare pair of
        // brackets.
        if (challenge.host.size() > 2 && challenge.host.front() == '[')
            challenge.host = challenge.host.substr(1, challenge.host.size() - 2);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return challenge;
}

// libcurl calls this while it sets up the TLS context, before the handshake. The name becomes part
// of OpenSSL's own chain verification, so a mismatch fails the handshake itself. The flag still
// allows "*.example.com" but not "w*.example.com".
CURLcode checkCertificateName(CURL*, void* sslContext, void* userdata) {
    const auto* name = static_cast<const std::string*>(userdata);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext));
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name->c_str(), name->size()) != 1) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

bool applyTrustDecision(CURL* easy, const URLSessionTrustHandler& handler, const std::string& url, std::string& certificateName) {
    if (!handler || url.rfind("https:", 0) != 0) return true;
    auto decision = handler(challengeForURL(url));
    if (decision.disposition == URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge) return false;
    if (decision.disposition == URLSessionAuthChallengeDisposition::UseCredential && !decision.certificateName.empty()) {
        // Copied into the caller's string because the callback reads it during the handshake, when
        // the decision is already gone.
        certificateName = decision.certificateName;
        // libcurl would compare the certificate with the URL's host, which may differ from the
        // name asked for. Only that comparison is turned off; the chain check is left as it was
        // set.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, checkCertificateName);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &certificateName);
    }
    return true;
}

namespace {
// The result points into the argument's storage and is valid only as long as that is. A value of
// blanks alone gives an empty view.
std::string_view withoutBlanksAround(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
}
}  // namespace

void recordAnswerHeaderLine(HTTPHeaderFields& fields, std::string_view line, std::string& lastField) {
    // A folded value (obsolete, still sent by some servers) goes on over lines opening with a
    // blank: the value is all of them joined by a space, not its first line alone, and a colon
    // in a continuation names no field.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        const std::string_view more = withoutBlanksAround(line);
        if (lastField.empty() || more.empty()) return;
        const std::string value = fields.valueForField(lastField).value_or("");
        // "X-A: one" followed by "  two" is stored as "one two"; a field whose first line was
        // empty takes the continuation without a leading space.
        fields.setValueForField(value.empty() ? std::string(more) : value + " " + std::string(more), lastField);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // A status line has no colon. Forgetting the field here keeps a stray continuation after
        // it from being joined to a field of an earlier head.
        lastField.clear();
        return;
    }
    // A value followed by blanks is still that value: a range read with them would not parse.
    lastField = std::string(line.substr(0, colon));
    fields.setValueForField(std::string(withoutBlanksAround(line.substr(colon + 1))), lastField);
}

std::optional<std::pair<long, std::string>> finishedStatus(CURL* easy, const std::string& requestURL) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports 0 while no response line has been received.
    if (status <= 0) return std::nullopt;
    char* effectiveURL = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    // The URL text belongs to the easy handle, so it is copied before the caller can clean that
    // up.
    return std::make_pair(status, std::string(effectiveURL ? effectiveURL : requestURL));
}

}  // namespace platform::net::curl
