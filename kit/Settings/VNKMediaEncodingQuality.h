#pragma once
// The sync encoding quality as the settings store sees it: an archivable value that knows its
// content type, with a default sync quality per content type. The encoding families of the sync
// engine derive from it and supply the full quality ladders.

#include "kit/Foundation/VNKUtils.h"
#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <memory>

class VNKMediaEncodingQuality : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKMediaEncodingQuality, Object)

    // Registers the archive class on first use, so stored qualities read back.
    VNKMediaEncodingQuality(VNKContentType contentType, int64_t level);

    // Video, audio and photo have a default; any other type is a programming error and gets none.
    static std::shared_ptr<VNKMediaEncodingQuality> defaultEncodingQualityForSyncWithContentType(VNKContentType contentType);

    VNKContentType contentType() const { return contentType_; }
    int64_t level() const { return level_; }

    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static void registerArchiveClass();

private:
    VNKContentType contentType_;
    int64_t level_;
};
