/*
 * Gives a section its identity and the paths it is browsed and discovered at. Equality and hash
 * both rest on the identifier together with the content source, which is held weakly and may be
 * gone. A library section builds its paths from the library's key, while a provider section passes
 * on the keys of its model and supports only what has a key.
 */
#include "kit/content/VNKContentSection.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMediaProviderModels.h"

bool VNKContentSection::isEqual(const platform::runtime::Object& other) const {
    auto section = dynamic_cast<const VNKContentSection*>(&other);
    return section && isEqualToContentSection(*section);
}

bool VNKContentSection::isEqualToContentSection(const VNKContentSection& other) const {
    return identifier() == other.identifier() && VNKContentSourcesEqual(contentSource(), other.contentSource());
}

// The source is read through a weak reference, so the value is stable only while the source lives;
// after that the text "(null)" takes the place of its identifier.
size_t VNKContentSection::hash() const {
    auto source = contentSource();
    return std::hash<std::string>()(identifier() + (source ? source->identifier() : std::string("(null)")));
}

// The base class is initialized before the member, so the library is still there to be asked for
// its source when the move has not happened yet.
VNKLibraryContentSection::VNKLibraryContentSection(std::shared_ptr<VNKLibrary> library)
    : VNKContentSection(library ? library->contentSource() : nullptr), library_(std::move(library)) {}

std::string VNKLibraryContentSection::identifier() const { return library_ ? library_->uuid.value_or("") : ""; }
std::optional<std::string> VNKLibraryContentSection::browsingPath() const {
    return "/library/sections/" + (library_ ? library_->key.value_or("") : std::string());
}
std::optional<std::string> VNKLibraryContentSection::discoveryPath() const {
    return "/hubs/sections/" + (library_ ? library_->key.value_or("") : std::string());
}

VNKMediaProviderContentSection::VNKMediaProviderContentSection(std::weak_ptr<VNKContentSource> contentSource,
                                                               std::shared_ptr<VNKMediaProviderContentSectionModel> model)
    : VNKContentSection(std::move(contentSource)), model_(std::move(model)) {}

std::string VNKMediaProviderContentSection::identifier() const {
    if (!model_) return "";
    if (model_->uuid) return *model_->uuid;
    // A missing part counts as the text "(null)": key "/a" without a hub key hashes "/a(null)".
    return vnk_sha1(model_->key.value_or("(null)") + model_->hubKey.value_or("(null)"));
}
int64_t VNKMediaProviderContentSection::metadataType() const { return model_ ? int64_t(model_->metadataType) : 0; }
std::optional<std::string> VNKMediaProviderContentSection::title() const { return model_ ? model_->title : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSection::icon() const { return model_ ? model_->icon : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSection::browsingPath() const { return model_ ? model_->key : std::nullopt; }
std::optional<std::string> VNKMediaProviderContentSection::discoveryPath() const { return model_ ? model_->hubKey : std::nullopt; }
bool VNKMediaProviderContentSection::supportsBrowsing() const { return model_ && model_->key.has_value(); }
bool VNKMediaProviderContentSection::supportsDiscovery() const { return model_ && model_->hubKey.has_value(); }
int64_t VNKMediaProviderContentSection::browsingMode() const {
    static const std::string kWatchNow = "/watchnow";
    const std::string key = model_ ? model_->key.value_or("") : "";
    // Tests for a suffix. The size check comes first because the unsigned subtraction would wrap
    // on a shorter key. For "/tv/watchnow" (12 characters) the comparison starts at 12 - 9 = 3 and
    // matches; "/watchnow?x=1" does not.
    const bool live = key.size() >= kWatchNow.size() && key.compare(key.size() - kWatchNow.size(), kWatchNow.size(), kWatchNow) == 0;
    return live ? VNKContentSectionBrowsingModeLiveChannels : VNKContentSectionBrowsingModeStandard;
}
