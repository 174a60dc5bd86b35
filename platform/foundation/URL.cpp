/*
 * Parses URI references with uriparser and keeps the text plus offsets into it, so that parts are
 * cut out and percent-decoded when asked for and the offsets survive copying a URL. URL::parse
 * fills those offsets, and the functions that make URLs from text go through it. A reference
 * without a scheme may hold a shared base, which absoluteString resolves against, up the whole
 * chain of bases. URLComponents starts from the resolved form, holds the parts encoded for
 * editing, and joins and parses them again in url().
 */
#include "platform/foundation/URL.h"

#include <uriparser/Uri.h>

#include <cstring>

namespace platform::foundation {

namespace {

// strchr also finds the terminating zero of the set, so without the first test a zero byte would
// count as allowed.
bool inSet(const char* set, unsigned char c) { return c != 0 && std::strchr(set, c) != nullptr; }
bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Owns the parser's allocations, hence no copying: two copies would free the same members. The
// ranges in uri point into the text given to the constructor, which must outlive this object.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(std::string_view text) {
        const char* errorPos = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

std::string toString(const UriUriA& uri) {
    int chars = 0;
    if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS) return {};
    // The count leaves out the terminating zero, but the write needs room for it; the resize below
    // cuts it off again.
    std::string out(size_t(chars) + 1, '\0');
    if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS) return {};
    out.resize(size_t(chars));
    return out;
}

}  // namespace

// Letters and digits pass in every set. No set holds "%", so encoding text that is already encoded
// escapes it again: "%20" becomes "%2520".
bool isAllowedInURL(URLCharacterSet set, unsigned char c) {
    if (alnum(c)) return true;
    switch (set) {
        case URLCharacterSet::UserAllowed:
        case URLCharacterSet::PasswordAllowed: return inSet("!$&'()*+,-.;=_~", c);
        case URLCharacterSet::HostAllowed: return inSet("!$&'()*+,-.:;=[]_~", c);
        case URLCharacterSet::PathAllowed: return inSet("!$&'()*+,-./:=@_~", c);
        case URLCharacterSet::QueryAllowed:
        case URLCharacterSet::FragmentAllowed: return inSet("!$&'()*+,-./:;=?@_~", c);
    }
    return false;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters: "%4" has size 2, which i + 2 reaches, so the whole
        // decode fails; "%41" has size 3 and gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<URL> URL::parse(std::string_view text) {
    ParsedUri parsed(text);
    if (!parsed.ok) return std::nullopt;
    const UriUriA& u = parsed.uri;
    URL url;
    url.text_ = std::string(text);
    const char* base = text.data();
    const char* end = base + text.size();
    // The parser points empty components (an empty host) at a shared empty string outside the text.
    auto inside = [&](const UriTextRangeA& r) { return r.first && r.first >= base && r.afterLast <= end; };
    size_t afterSlashes = 0;
    if (u.scheme.first) {
        afterSlashes = size_t(u.scheme.afterLast - base) + 1;
        if (url.text_.compare(afterSlashes, 2, "//") == 0) afterSlashes += 2;
    } else if (url.text_.rfind("//", 0) == 0) {
        afterSlashes = 2;
    }
    auto span = [&](const UriTextRangeA& r) {
        Span s;
        if (r.first && !inside(r)) {
            s.has = true;
            s.start = afterSlashes;
        } else if (r.first) {
            s.has = true;
            s.start = size_t(r.first - base);
            s.length = size_t(r.afterLast - r.first);
        }
        return s;
    };
    url.scheme_ = span(u.scheme);
    url.userInfo_ = span(u.userInfo);
    url.host_ = span(u.hostText);
    url.port_ = span(u.portText);
    url.query_ = span(u.query);
    url.fragment_ = span(u.fragment);
    url.ipv6Host_ = u.hostData.ip6 != nullptr || u.hostData.ipFuture.first != nullptr;

    size_t pathStart = 0;
    if (u.hostText.first && !inside(u.hostText)) {
        pathStart = afterSlashes;
    } else if (u.hostText.first) {
        pathStart = size_t(u.hostText.afterLast - base) + (url.ipv6Host_ ? 1 : 0);
        if (u.portText.first) pathStart = size_t(u.portText.afterLast - base);
    } else if (u.scheme.first) {
        pathStart = size_t(u.scheme.afterLast - base) + 1;
    }
    size_t pathEnd = url.text_.find_first_of("?#", pathStart);
    if (pathEnd == std::string::npos) pathEnd = url.text_.size();
    url.path_ = Span{true, pathStart, pathEnd - pathStart};
    return url;
}

std::optional<URL> URL::URLWithString(std::string_view text) { return parse(text); }

std::optional<URL> URL::URLWithStringRelativeToURL(std::string_view text, const URL& base) {
    auto url = parse(text);
    if (!url) return std::nullopt;
    // Text with its own scheme is already absolute and needs no base. Otherwise one copy of the
    // base is shared by all copies of this URL.
    if (!url->scheme_.has) url->base_ = std::make_shared<const URL>(base);
    return url;
}

URL URL::fileURLWithPath(const std::string& path) {
    std::string text = "file://" + percentEncode(path, [](unsigned char c) { return isAllowedInURL(URLCharacterSet::PathAllowed, c); });
    auto url = parse(text);
    return url ? *url : URL();
}

std::string URL::absoluteString() const {
    if (!base_) return text_;
    std::string baseText = base_->absoluteString();
    // A base that is itself a reference (a path on a server named elsewhere) still gives a
    // name its folder: resolved under a stand-in scheme, which is taken off again, the result
    // stays a reference to whatever the base will be resolved against.
    static constexpr std::string_view standInScheme = "x-relative-base:";
    // For the base "/a/b" and the text "c" the parser is given "x-relative-base:/a/b", answers
    // "x-relative-base:/a/c", and the caller gets "/a/c".
    bool relativeBase = false;
    {
        // The probe points into baseText, so it must end with this block, before baseText gets its
        // new value.
        ParsedUri probe(baseText);
        relativeBase = probe.ok && !probe.uri.scheme.first;
    }
    if (relativeBase) baseText = std::string(standInScheme) + baseText;
    ParsedUri rel(text_), abs(baseText);
    if (!rel.ok || !abs.ok) return text_;
    UriUriA resolved{};
    std::string out = text_;
    if (uriAddBaseUriA(&resolved, &rel.uri, &abs.uri) == URI_SUCCESS) {
        // The parser writes an IPv6 host back from its 16 bytes, every group in full
        // ("[0000:...:0001]"): a name another text of the same server never compares equal to.
        // Written as it was given, the host stays the one its base named.
        UriIp6* ip6 = resolved.hostData.ip6;
        if (ip6 && resolved.hostText.first) {
            resolved.hostData.ip6 = nullptr;
            resolved.hostData.ipFuture = resolved.hostText;
        }
        out = toString(resolved);
        // Put back before the free below, which releases the address through ip6; with the field
        // left null it would leak.
        if (ip6 && resolved.hostText.first) {
            resolved.hostData.ip6 = ip6;
            resolved.hostData.ipFuture = UriTextRangeA{nullptr, nullptr};
        }
    }
    uriFreeUriMembersA(&resolved);
    if (relativeBase && out.rfind(standInScheme, 0) == 0) out.erase(0, standInScheme.size());
    return out;
}

std::optional<URL> URL::absoluteURL() const {
    if (!base_) return *this;
    return parse(absoluteString());
}

std::optional<std::string> URL::host() const {
    auto raw = part(host_);
    if (!raw) return std::nullopt;
    return percentDecode(*raw).value_or(*raw);
}

std::optional<int64_t> URL::port() const {
    auto raw = part(port_);
    if (!raw || raw->empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : *raw) {
        // The limit is tested before the multiply, so value never passes 10000009 and cannot
        // overflow, however many digits the text has.
        if (c < '0' || c > '9' || value > 1000000) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::string> URL::user() const {
    auto info = part(userInfo_);
    if (!info) return std::nullopt;
    // Split first, decoded second, so an escaped colon stays part of the name: "a%3Ab:c" has the
    // user "a:b" and the password "c".
    auto user = info->substr(0, info->find(':'));
    return percentDecode(user).value_or(user);
}

std::optional<std::string> URL::password() const {
    auto info = part(userInfo_);
    if (!info) return std::nullopt;
    // Only the first colon divides: "u:p:q" has the password "p:q", "u:" an empty one and "u"
    // none.
    auto colon = info->find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto password = info->substr(colon + 1);
    return percentDecode(password).value_or(password);
}

std::string URL::path() const {
    auto raw = percentEncodedPath();
    return percentDecode(raw).value_or(raw);
}

URLComponents::URLComponents(const foundation::URL& source) {
    // Offsets describe a URL's own text only, so the parts are read from the resolved URL, or from
    // the source when resolving gives nothing.
    auto resolved = source.absoluteURL();
    const foundation::URL& url = resolved ? *resolved : source;
    scheme = url.scheme();
    auto info = url.part(url.userInfo_);
    if (info) {
        auto colon = info->find(':');
        percentEncodedUser = info->substr(0, colon);
        if (colon != std::string::npos) percentEncodedPassword = info->substr(colon + 1);
    }
    // The host range leaves out the brackets; without them string() would run the address into the
    // port.
    if (auto h = url.part(url.host_)) percentEncodedHost = url.ipv6Host_ ? "[" + *h + "]" : *h;
    port = url.port();
    percentEncodedPath = url.percentEncodedPath();
    percentEncodedQuery = url.query();
    percentEncodedFragment = url.fragment();
}

std::optional<URLComponents> URLComponents::componentsWithString(std::string_view text) {
    auto url = foundation::URL::URLWithString(text);
    if (!url) return std::nullopt;
    return URLComponents(*url);
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!percentEncodedQuery) return std::nullopt;
    std::vector<URLQueryItem> items;
    const std::string& q = *percentEncodedQuery;
    if (q.empty()) return items;
    size_t start = 0;
    // The test admits start == q.size(), so that a trailing "&" yields a last item with an empty
    // name: "a=1&" gives "a" and "". For "a=1&b" start goes 0, 4, 6 and stops past the size of 5.
    while (start <= q.size()) {
        size_t amp = q.find('&', start);
        if (amp == std::string::npos) amp = q.size();
        std::string piece = q.substr(start, amp - start);
        URLQueryItem item;
        size_t eq = piece.find('=');
        std::string name = piece.substr(0, eq);
        item.name = percentDecode(name).value_or(name);
        if (eq != std::string::npos) {
            std::string value = piece.substr(eq + 1);
            item.value = percentDecode(value).value_or(value);
        }
        items.push_back(std::move(item));
        start = amp + 1;
    }
    return items;
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        percentEncodedQuery.reset();
        return;
    }
    // The query set lets "&" and "=" through, but inside a value they would be read back as
    // separators: "a&b" is written "a%26b".
    auto allowed = [](unsigned char c) { return isAllowedInURL(URLCharacterSet::QueryAllowed, c) && !inSet("&=+#", c); };
    std::string q;
    for (size_t i = 0; i < items->size(); ++i) {
        if (i) q += '&';
        q += percentEncode((*items)[i].name, allowed);
        if ((*items)[i].value) q += "=" + percentEncode(*(*items)[i].value, allowed);
    }
    percentEncodedQuery = q;
}

// User, password and port are written only when there is a host, and the password only with a
// user. Nothing is encoded here: the fields must already hold encoded text.
std::string URLComponents::string() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (percentEncodedHost) {
        out += "//";
        if (percentEncodedUser) {
            out += *percentEncodedUser;
            if (percentEncodedPassword) out += ":" + *percentEncodedPassword;
            out += "@";
        }
        out += *percentEncodedHost;
        if (port) out += ":" + std::to_string(*port);
    }
    out += percentEncodedPath;
    if (percentEncodedQuery) out += "?" + *percentEncodedQuery;
    if (percentEncodedFragment) out += "#" + *percentEncodedFragment;
    return out;
}

// Parsing the joined text again is the check on edited fields: parts that form no URI reference
// give nothing.
std::optional<foundation::URL> URLComponents::url() const { return foundation::URL::URLWithString(string()); }

}  // namespace platform::foundation
