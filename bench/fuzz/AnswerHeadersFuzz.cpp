// The head of an answer a server sends to a transfer, line by line as the transfer records it, then the partial answer's
// Content-Range read as resumed downloads and the proxy read it. Nothing may crash; a range read is a well-ordered one.

#include "platform/net/ContentRange.h"
#include "platform/net/CurlHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::net;
    std::string_view head(reinterpret_cast<const char*>(data), size);
    HTTPHeaderFields fields;
    std::string lastField;
    size_t lines = 0;
    while (!head.empty() && lines++ < 1000) {
        size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty() || line.starts_with("HTTP/")) continue;
        curl::recordAnswerHeaderLine(fields, line, lastField);
    }
    for (const auto& [name, value] : fields.fields()) {
        if (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' || value.back() == '\t')) abort();
        (void)name;
    }
    // The value as recorded, and the whole input as one value: both readers of ranges see text of either kind.
    for (const std::string& value :
         {fields.valueForField("Content-Range").value_or(""), std::string(reinterpret_cast<const char*>(data), size)}) {
        if (auto range = parseContentRange(value)) {
            if (range->last < range->first) abort();
            if (range->total && range->last >= *range->total) abort();
        }
    }
    return 0;
}
