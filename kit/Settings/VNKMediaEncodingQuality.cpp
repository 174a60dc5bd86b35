#include "kit/Settings/VNKMediaEncodingQuality.h"

#include "platform/runtime/Idioms.h"

#include <functional>
#include <mutex>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;

namespace {
// The middle of each family's ladder: good enough to watch, small enough to keep many items.
constexpr int64_t defaultSyncLevel = 2;
}  // namespace

VNKMediaEncodingQuality::VNKMediaEncodingQuality(VNKContentType contentType, int64_t level) : contentType_(contentType), level_(level) {
    registerArchiveClass();
}

void VNKMediaEncodingQuality::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedUnarchiver::registerClass(staticClassName(), [](KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
            auto type = coder.decodeInt64ForKey("contentType");
            if (type < VNKContentTypeVideo || type > VNKContentTypeImage) return nullptr;
            return std::make_shared<VNKMediaEncodingQuality>(VNKContentType(type), coder.decodeInt64ForKey("level"));
        });
    });
}

std::shared_ptr<VNKMediaEncodingQuality> VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(VNKContentType contentType) {
    switch (contentType) {
        case VNKContentTypeVideo:
        case VNKContentTypeAudio:
        case VNKContentTypeImage: return std::make_shared<VNKMediaEncodingQuality>(contentType, defaultSyncLevel);
        default: VNK_ASSERT(false, "Unreachable code"); return nullptr;
    }
}

bool VNKMediaEncodingQuality::isEqual(const platform::runtime::Object& other) const {
    auto quality = dynamic_cast<const VNKMediaEncodingQuality*>(&other);
    return quality && quality->contentType_ == contentType_ && quality->level_ == level_;
}

size_t VNKMediaEncodingQuality::hash() const { return std::hash<int64_t>()(contentType_ * 31 + level_); }

void VNKMediaEncodingQuality::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt64ForKey(contentType_, "contentType");
    coder.encodeInt64ForKey(level_, "level");
}
