#include "kit/Foundation/VNKLocalizedString.h"

#include "kit/Foundation/DataAdditions.h"

#include <vector>

namespace {
std::string localizedLookUp(const std::string& key, const std::string& text) {
    auto bundle = vornKitBundle();
    if (!bundle) return text;
    // The bundle answers the key itself for an empty default; an empty text stays empty.
    std::string found = bundle->localizedStringForKeyValueTable(key, text);
    return text.empty() && found == key ? text : found;
}
}  // namespace

std::string VNKLocalizedString(const std::string& text, const std::string& context) {
    return localizedLookUp("(" + context + ")" + text, text);
}

std::string VNKLocalizedPluralString(const std::string& text, const std::string& context, int64_t count) {
    std::string form = count == 1 ? "##one" : "##other";
    return VNKStringWithFormat(localizedLookUp("(" + context + form + ")" + text, text), {platform::foundation::Value(count)});
}

std::string VNKStringWithFormat(const std::string& format, std::initializer_list<platform::foundation::Value> arguments) {
    std::vector<platform::foundation::Value> args(arguments);
    auto argument = [&](size_t index) { return index < args.size() ? args[index].description() : std::string("(null)"); };
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char n = format[i + 1];
        if (n == '%') {
            out += '%';
            ++i;
        } else if (n == '@') {
            out += argument(next++);
            ++i;
        } else if (n >= '1' && n <= '9') {
            size_t j = i + 1, position = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 1000)
                position = position * 10 + size_t(format[j++] - '0');
            if (j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                out += argument(position - 1);
                i = j + 1;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}
