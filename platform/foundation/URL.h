#pragma once
// URLs and URL components over liburiparser (RFC 3986). Texts are kept percent-encoded as given;
// the decoded forms are computed on demand.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The allowed-character sets of the platform, as predicates over one byte.
enum class URLCharacterSet { UserAllowed, PasswordAllowed, HostAllowed, PathAllowed, QueryAllowed, FragmentAllowed };
bool isAllowedInURL(URLCharacterSet set, unsigned char c);

// Percent-encodes every byte for which `allowed` answers false (as %XX, upper-case hex).
template <class Allowed>
std::string percentEncode(std::string_view text, Allowed&& allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}
// Removes percent encoding; nothing when an escape is not "%" and two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

class URL {
public:
    // Nothing for text that is not a URI reference. A relative reference keeps its base.
    static std::optional<URL> URLWithString(std::string_view text);
    static std::optional<URL> URLWithStringRelativeToURL(std::string_view text, const URL& base);
    static URL fileURLWithPath(const std::string& path);

    // The text as given (relative to the base when there is one).
    const std::string& relativeString() const { return text_; }
    // The text resolved against the base.
    std::string absoluteString() const;
    std::optional<URL> absoluteURL() const;
    const URL* baseURL() const { return base_.get(); }

    // Components of the text as given (not resolved); percent-encoded unless said.
    std::optional<std::string> scheme() const { return part(scheme_); }
    std::optional<std::string> host() const;  // decoded; IPv6 literals without brackets
    std::optional<int64_t> port() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    std::string percentEncodedPath() const { return part(path_).value_or(""); }
    std::string path() const;  // decoded (raw text when an escape is invalid)
    std::optional<std::string> query() const { return part(query_); }
    std::optional<std::string> fragment() const { return part(fragment_); }
    bool isFileURL() const { return scheme_.has && (text_.compare(scheme_.start, scheme_.length, "file") == 0); }

    bool operator==(const URL& other) const { return absoluteString() == other.absoluteString(); }

private:
    friend class URLComponents;
    struct Span {
        bool has = false;
        size_t start = 0;
        size_t length = 0;
    };
    std::optional<std::string> part(const Span& s) const {
        if (!s.has) return std::nullopt;
        return text_.substr(s.start, s.length);
    }
    static std::optional<URL> parse(std::string_view text);

    std::string text_;
    std::shared_ptr<const URL> base_;
    Span scheme_, userInfo_, host_, port_, path_, query_, fragment_;
    bool ipv6Host_ = false;
};

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

// A URL taken apart into editable components, all kept percent-encoded.
class URLComponents {
public:
    URLComponents() = default;
    // Resolved against the URL's base when it has one.
    explicit URLComponents(const URL& url);
    static std::optional<URLComponents> componentsWithString(std::string_view text);

    std::optional<std::string> scheme;
    std::optional<std::string> percentEncodedUser;
    std::optional<std::string> percentEncodedPassword;
    std::optional<std::string> percentEncodedHost;  // IPv6 literals keep their brackets
    std::optional<int64_t> port;
    std::string percentEncodedPath;
    std::optional<std::string> percentEncodedQuery;
    std::optional<std::string> percentEncodedFragment;

    // The query split at "&" and each piece at its first "="; names and values decoded (the raw
    // text stays when decoding fails). Nothing when there is no query.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Encodes names and values with the query set, "&", "=" and "+" escaped too; nothing removes the query.
    void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    std::string string() const;
    std::optional<foundation::URL> url() const;
};

}  // namespace platform::foundation
