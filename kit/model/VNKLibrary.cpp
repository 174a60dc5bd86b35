#include "kit/model/VNKLibrary.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"

using platform::foundation::Dictionary;

VNK_MODEL_REGISTER_BY_NAME(VNKLibrary);
VNK_MODEL_REGISTER_BY_NAME(VNKLibrariesContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKSection);

void VNKLibrary::declareProperties(VNKModelPropertyList& list) {
    using L = VNKLibrary;
    list.add("hasCheckedSupportsMomentRequest", &L::hasCheckedSupportsMomentRequest);
    list.add("supportsMomentRequest", &L::supportsMomentRequest);
    list.add("agent", &L::agent);
    list.add("createdAt", &L::createdAt);
    list.add("hubKey", &L::hubKey);
    list.add("language", &L::language);
    list.add("refreshing", &L::refreshing);
    list.add("scanner", &L::scanner);
    list.add("uuid", &L::uuid);
}

bool VNKLibrary::propertyIsSerializable(const std::string& key) const { return key != "path" && VNKMetadata::propertyIsSerializable(key); }

std::vector<std::shared_ptr<VNKLocation>> VNKLibrary::locations() const { return childrenOfKind<VNKLocation>(); }

VNKMetadataType VNKLibrary::typeForDisplay() const {
    auto kind = type();
    if (kind == VNKMetadataType::Movie && agent == "com.vornapp.agents.none") return VNKMetadataType(18);
    return kind;
}

std::optional<std::string> VNKLibrary::path() const {
    auto source = contentSource();
    if (!source) return std::nullopt;
    std::string base = source->pathForFeature(VNKContentSourceFeatureLibrarySections);
    std::string component = key.value_or("");
    if (base.empty() || base.back() != '/') base += '/';
    while (!component.empty() && component.front() == '/') component.erase(0, 1);
    return base + component;
}

void VNKLibrary::supportsMomentRequestWithCompletion(MomentCompletion completion) {
    if (!hasCheckedSupportsMomentRequest) {
        checkMomentRequestSupport(std::move(completion));
        return;
    }
    if (completion) completion(supportsMomentRequest);
}

void VNKLibrary::checkMomentRequestSupport(MomentCompletion completion) {
    auto source = contentSource();
    auto self = std::static_pointer_cast<VNKLibrary>(shared_from_this());
    auto finish = [self, completion](const std::shared_ptr<VNKContainer>& answer) {
        bool supported = false;
        if (answer) {
            for (auto& child : *answer) {
                if (child->propertyValueForKey("key") == platform::foundation::Value("cluster")) supported = true;
            }
        }
        self->supportsMomentRequest = supported;
        self->hasCheckedSupportsMomentRequest = true;
        if (completion) completion(supported);
    };
    auto sectionPath = path();
    if (!source || !sectionPath) {
        // Nothing could be asked (an unarchived section has no server yet): no, for now, and the
        // check stays open rather than keeping that no for good.
        if (completion) completion(false);
        return;
    }
    Dictionary noParameters;
    source->containerWithPathParametersCompletionHandler(
        *sectionPath, &noParameters,
        [finish](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& answer, const platform::ErrorPtr&) {
            finish(answer);
        });
}

bool VNKLibrary::isEqual(const Object& other) const {
    if (!VNKMetadata::isEqual(other)) return false;
    auto library = dynamic_cast<const VNKLibrary*>(&other);
    return library && uuid && library->uuid && *uuid == *library->uuid;
}

bool VNKLibrary::isEqualToLibrary(const std::shared_ptr<VNKLibrary>& other) const {
    return other && uuid && other->uuid && *uuid == *other->uuid;
}

size_t VNKLibrary::hash() const { return std::hash<std::string>{}(uuid.value_or("")); }

const VNKModelClass* VNKLibrariesContainer::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.name() == "Directory") return &VNKLibrary::staticModelClass();
    return VNKContainer::classForChildElement(element);
}

void VNKSection::declareProperties(VNKModelPropertyList& list) {
    list.add("title", &VNKSection::title);
    list.add("offset", &VNKSection::offset);
    list.add("size", &VNKSection::size);
}

std::string VNKSection::description() const {
    return VNKDebugDescription(className(), this,
                               {{"title", VNKDescriptionText(title)}, {"size", std::to_string(size)}, {"offset", std::to_string(offset)}});
}
