/*
 * Fills a part from its element's attributes and answers questions about its tracks and seek
 * thumbnails. The property list ties each wire name to a field, while the two hooks supply what a
 * name alone can't: how the decision is converted and which class a Stream child gets. Those
 * children are what the stream queries filter, anew on each call.
 */
#include "kit/model/VNKPart.h"

#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"

#include <cmath>
#include <limits>

using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKPart);

void VNKPart::declareProperties(VNKModelPropertyList& list) {
    list.add("accessible", &VNKPart::accessible);
    list.add("exists", &VNKPart::exists);
    // The field's name differs from the attribute's because container() is already an accessor
    // here.
    list.add("container", &VNKPart::containerName);
    list.add("decision", &VNKPart::decision);
    list.add("duration", &VNKPart::duration);
    list.add("file", &VNKPart::file);
    list.add("height", &VNKPart::height);
    list.add("iden", &VNKPart::iden);
    list.add("indexes", &VNKPart::indexes);
    list.add("key", &VNKPart::key);
    list.add("optimizedForStreaming", &VNKPart::optimizedForStreaming);
    list.add("orientation", &VNKPart::orientation);
    list.add("postURL", &VNKPart::postURL);
    list.add("size", &VNKPart::size);
    list.add("width", &VNKPart::width);
}

ValueTransformerPtr VNKPart::decisionValueTransformer() {
    // Must run before the lookup by name, which finds a transformer once it is registered.
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKStringToPartDecisionType);
}

std::optional<ValueTransformerPtr> VNKPart::valueTransformerHookForKey(const std::string& key) const {
    if (key == "decision") return decisionValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

std::optional<const VNKModelClass*> VNKPart::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Stream") return &VNKStream::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

std::string VNKPart::description() const { return VNKModelDebugDescription(*this, {"iden", "key"}); }

std::vector<VNKStreamPtr> VNKPart::streamsWithType(VNKStreamType type) const {
    std::vector<VNKStreamPtr> out;
    for (auto& stream : streams()) {
        if (stream->type == type) out.push_back(stream);
    }
    return out;
}

VNKStreamPtr VNKPart::selectedStreamWithType(VNKStreamType type) const {
    auto candidates = streamsWithType(type);
    for (auto& stream : candidates) {
        if (stream->selected) return stream;
    }
    // Subtitles and lyrics stop here: with none selected the result is null, even if a candidate
    // is marked default. Other kinds go on to the first default stream.
    if (!needsSelectedStreamWithType(type)) return nullptr;
    for (auto& stream : candidates) {
        if (stream->defaultSelected) return stream;
    }
    return nullptr;
}

std::optional<std::string> VNKPart::mediaIndexThumbURLWithOffset(double offset) const {
    if (!indexes) return std::nullopt;
    bool hasSD = false;
    for (const auto& kind : *indexes) {
        // An entry need not be a string, so that is tested before the comparison.
        if (kind.string() && *kind.string() == "sd") hasSD = true;
    }
    if (!hasSD) return std::nullopt;
    // An offset held at an edge of the milliseconds is no place in the part: the first thumbnail.
    int64_t milliseconds = VNKMillisecondsOfSeconds(offset);
    if (milliseconds == VNKMillisecondsEdge || milliseconds == -VNKMillisecondsEdge) milliseconds = 0;
    // Integer division drops the remainder to land on a two-second step: 5300 / 2000 is 2, so 5300
    // ms asks for 4000.
    int64_t step = (milliseconds / 2000) * 2000;
    return "/library/parts/" + std::to_string(iden) + "/indexes/sd/" + std::to_string(step);
}
