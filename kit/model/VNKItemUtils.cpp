#include "kit/model/VNKItemUtils.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Value;

namespace {
std::optional<std::string> itemUtilsReverseText(const std::string& transformerName, const Value& value) {
    VNKValueTransformers::registerAll();
    Value text = VNKValueTransformers::reverseTransform(transformerName, value);
    if (auto s = text.string()) return *s;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> VNKStringFromMetadataType(int64_t type) {
    return itemUtilsReverseText(VNKStringToMetadataTypeTransformer, Value(type));
}

std::optional<std::string> VNKStringFromStreamDecision(uint64_t decision) {
    return itemUtilsReverseText(VNKStringToStreamDecisionType, Value(decision));
}

bool VNKIsTrailerExtra(const std::shared_ptr<VNKMetadata>& item) {
    return item && item->isExtra() && item->extraType == VNKExtraTypeTrailer;
}

std::optional<std::string> VNKSourceTitleForMetadata(const std::shared_ptr<VNKMetadata>& item) {
    if (!item) return std::nullopt;
    if (item->sourceTitle) return item->sourceTitle;
    if (auto channel = item->channel(); channel && channel->tag) return channel->tag;
    if (item->studio) return item->studio;
    if (auto container = std::dynamic_pointer_cast<VNKContainer>(item->container())) return container->grandparentStudio();
    return std::nullopt;
}

std::string VNKShowTitleForMetadata(const std::shared_ptr<VNKMetadata>& item) {
    if (!item) return VNKTitleForDisplay(std::nullopt);
    auto grandparent = item->grandparentTitle();
    return VNKTitleForDisplay(grandparent ? grandparent : item->title());
}

std::shared_ptr<VNKFilter> VNKFilterFromFilterStringAndTitle(const std::string& text, const std::optional<std::string>& title) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos) {
        VNK_ASSERT(false, "This filter string is no good, it should be in the form `type=something`");
        return nullptr;
    }
    return VNKFilter::createWithCategoryNameKeyTitle(text.substr(0, equals), text.substr(equals + 1), title);
}
