#pragma once
// The redirect rule of every outbound HTTP client of the process (the server's own and the
// platform's URL sessions). Redirects are followed hop by hop, never by the transfer library,
// because the library would hand the caller's custom headers to whatever host an answer names:
// credentials go only to the origin the caller named.

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace platform::runtime {

// The longest chain followed; the next redirect fails the request.
constexpr int kMaxHttpRedirects = 8;

// Scheme, host and port of a URL in lower case, the port filled in from the scheme; empty when it
// cannot be read.
std::string urlOrigin(const std::string& url);

// The caller's headers that speak for the account or the device: the identity headers, the token
// and the login are meant for the server the caller named, never for a host an answer names.
bool isCredentialHeader(std::string_view name);

// The caller's headers that describe the request's body (its length, range, type, coding): a hop
// that goes on without the body must not announce one, or the server waits for bytes that never come.
bool isBodyHeader(std::string_view name);

// Whether a header field can go out as it is: a line break or a NUL in its name or value would
// end the field early and start others of the sender's choosing.
bool isSendableHeaderField(std::string_view name, std::string_view value);

// Whether an answer with this status is a redirect to follow (when it names where to).
bool isFollowedRedirectStatus(long status);

// Whether the answer a transfer is receiving is a redirect to follow: a followed status and a
// Location. Its body is then nobody's, as when the library follows.
bool isFollowedRedirectAnswer(CURL* easy);

// Follows, from a header callback, whether the head of the answer now arriving came to its end: a
// status line starts a head, and the blank line after a final (not 1xx) status ends it. The
// transfer library takes a connection closed within the head for an answer with its status and
// no body: a transfer whose last head did not end has no answer.
void trackAnswerHead(CURL* easy, std::string_view headerLine, bool& headEnded);

// One request's way through its redirects.
class RedirectChain {
public:
    // An upload (a body from a file) keeps its method and body on 301 and 302 too: its place moved,
    // and a GET there would read as the upload's answer though the body never arrived.
    RedirectChain(std::string url, std::string method, bool upload = false);

    enum class Step {
        Final,        // the answer is the caller's
        Follow,       // send the next hop as url() and method() say
        TooMany,      // a redirect past kMaxHttpRedirects
        Unsupported,  // a redirect to anything but http or https
    };
    // After an answer to the current hop: its status and the absolute URL its Location names (as
    // the transfer library resolves it; null or empty when none). A POST (not an upload) answered
    // with 301 or 302, and anything but GET or HEAD answered with 303, goes on as a GET without
    // its body; 307 and 308 keep the method and the body.
    Step next(long status, const char* location);

    const std::string& url() const { return url_; }
    const std::string& method() const { return method_; }
    // False once the method became GET: the body is not sent again.
    bool sendsBody() const { return sendsBody_; }
    // Whether the hop goes to the origin of the request the caller made, and so carries its
    // credentials; a chain that comes back there carries them again.
    bool sendsCredentials() const { return sendsCredentials_; }
    int redirects() const { return redirects_; }

private:
    std::string origin_;
    std::string url_;
    std::string method_;
    bool upload_ = false;
    bool sendsBody_ = true;
    bool sendsCredentials_ = true;
    int redirects_ = 0;
};

}  // namespace platform::runtime
