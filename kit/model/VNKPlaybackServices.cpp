/*
 * Fills the ad document model from its element and rewrites text with the filters found among its
 * children. A filter leaves its input untouched and returns a new string, and the list version
 * feeds one filter's result to the next.
 */
#include "kit/model/VNKPlaybackServices.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "platform/foundation/XMLDocument.h"

#include <cstdio>

VNK_MODEL_REGISTER_BY_NAME(VNKVast);
VNK_MODEL_REGISTER_BY_NAME(VNKUrlTemplateFilter);

void VNKUrlTemplateFilter::declareProperties(VNKModelPropertyList& list) {
    list.add("template", &VNKUrlTemplateFilter::templateText);
    list.add("value", &VNKUrlTemplateFilter::value);
}

std::string VNKUrlTemplateFilter::applyToString(const std::string& text) const {
    // A filter without its template or its value has nothing sound to replace.
    if (!templateText || templateText->empty() || !value) return text;
    std::string out;
    size_t from = 0;
    // The search runs over the original text from just past the last match, so a value that
    // contains its own template is not replaced again: "x" to "xx" turns "axb" into "axxb".
    for (size_t at = text.find(*templateText); at != std::string::npos; at = text.find(*templateText, from)) {
        out.append(text, from, at - from);
        out += *value;
        from = at + templateText->size();
    }
    // Copies the tail; with no match, from is still 0 and this is the whole text.
    out.append(text, from, std::string::npos);
    return out;
}

std::string VNKUrlTemplateFilter::applyTemplateFiltersToString(const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters,
                                                               const std::string& text) {
    std::string result = text;
    // Order matters: "a" to "b", then "b" to "c", turns "a" into "c"; reversed, it gives "b".
    for (const auto& filter : filters)
        if (filter) result = filter->applyToString(result);
    return result;
}

void VNKVast::declareProperties(VNKModelPropertyList& list) { list.add("url", &VNKVast::url); }

const VNKModelClass* VNKVast::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("UrlTemplateFilter")) return &VNKUrlTemplateFilter::staticModelClass();
    return VNKModel::classForChildElement(element);
}

std::string VNKVast::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<VNKVast:") + address + " url=" + url.value_or("(null)") + ">";
}
