/*
 * Copies a URL while masking the values of query items whose names are on a short secret list. The
 * query is cut at each '&' and an item is judged by the text before its first '='; everything
 * outside the query is copied as it stands.
 */
#include "kit/network/VNKURLRedaction.h"

#include <strings.h>

#include <array>

namespace {

bool isSecretQueryName(std::string_view name) {
    static constexpr std::array<std::string_view, 5> secrets{"token", "X-Vorn-Token", "auth_token", "pin", "password"};
    for (auto secret : secrets) {
        // The sizes must agree first: strncasecmp compares just name.size() characters, so alone
        // it would take "to" for "token".
        if (name.size() == secret.size() && strncasecmp(name.data(), secret.data(), name.size()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string vnk_redactedURLString(std::string_view URLString) {
    auto queryStart = URLString.find('?');
    if (queryStart == std::string_view::npos) return std::string(URLString);
    auto fragmentStart = URLString.find('#', queryStart);
    std::string out(URLString.substr(0, queryStart + 1));
    std::string_view query =
        URLString.substr(queryStart + 1, fragmentStart == std::string_view::npos ? std::string_view::npos : fragmentStart - queryStart - 1);
    // "?pin=1234&x=2#top" comes out as "?pin=xxxxx&x=2#top". The last item ends at query.size(),
    // so it gets no '&' and start moves past the size, which ends the loop.
    for (size_t start = 0; start <= query.size();) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        auto item = query.substr(start, end - start);
        auto equals = item.find('=');
        auto name = item.substr(0, equals);
        // Names arrive percent-encoded only when odd; the secret names never need escapes.
        if (equals != std::string_view::npos && isSecretQueryName(name)) {
            out.append(name).append("=xxxxx");
        } else {
            out.append(item);
        }
        if (end < query.size()) out.push_back('&');
        start = end + 1;
    }
    if (fragmentStart != std::string_view::npos) out.append(URLString.substr(fragmentStart));
    return out;
}
