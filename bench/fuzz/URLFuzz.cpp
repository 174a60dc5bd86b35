// URL texts fed arbitrary bytes, taken apart the way answers and stored addresses are, resolved
// against a base, and rebuilt from their components; nothing may crash or read out of bounds.

#include "platform/foundation/URL.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::foundation::URL;
    using platform::foundation::URLComponents;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line is the reference, the rest the base it is resolved against.
    auto newline = text.find('\n');
    std::string_view reference = text.substr(0, newline);
    auto url = URL::URLWithString(reference);
    if (!url) return 0;
    (void)url->scheme();
    (void)url->host();
    (void)url->port();
    (void)url->user();
    (void)url->password();
    (void)url->path();
    (void)url->query();
    (void)url->fragment();
    (void)url->absoluteString();
    URLComponents components(*url);
    if (auto items = components.queryItems()) components.setQueryItems(*items);
    (void)components.url();
    if (newline != std::string_view::npos) {
        if (auto base = URL::URLWithString(text.substr(newline + 1))) {
            if (auto relative = URL::URLWithStringRelativeToURL(reference, *base)) {
                (void)relative->absoluteString();
                if (auto absolute = relative->absoluteURL()) (void)URLComponents(*absolute).string();
            }
        }
    }
    return 0;
}
