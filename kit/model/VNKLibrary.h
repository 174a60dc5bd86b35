#pragma once
// The library sections of a server (a film library, a music library, a photo library), which it
// lists as "Directory" elements of its sections answer, and the list that holds them. A section
// is identified by its UUID; its number is its key and its kind its type.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKLocation;

class VNKLibrary : public VNKMetadata {
    VNK_MODEL(VNKLibrary, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKLibrary> create() { return vn::make<VNKLibrary>(); }

    std::string defaultElementName() const override { return "Directory"; }
    bool propertyIsSerializable(const std::string& key) const override;

    // An archived section keeps a finished check's answer.
    bool hasCheckedSupportsMomentRequest = false;
    bool supportsMomentRequest = false;
    OptString agent;
    std::optional<platform::foundation::Date> createdAt;
    OptString hubKey, language;
    bool refreshing = false;
    OptString scanner, uuid;

    std::vector<std::shared_ptr<VNKLocation>> locations() const;
    // A film section without a metadata agent is shown as plain video.
    VNKMetadataType typeForDisplay() const;
    // The content source's sections path with the section's key appended.
    std::optional<std::string> path() const;

    using MomentCompletion = std::function<void(bool supported)>;
    // Answers at once once a check has finished; otherwise runs one.
    void supportsMomentRequestWithCompletion(MomentCompletion completion);
    // Asks the section's root listing for an entry keyed "cluster"; a failed request answers
    // false. Every call sends its own request.
    void checkMomentRequestSupport(MomentCompletion completion);

    bool isEqual(const Object& other) const override;
    // Sections without a UUID are never equal.
    bool isEqualToLibrary(const std::shared_ptr<VNKLibrary>& other) const;
    size_t hash() const override;
};

class VNKLibrariesContainer : public VNKContainer {
    VNK_MODEL(VNKLibrariesContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::vector<std::shared_ptr<VNKLibrary>> libraries() const { return childrenOfKind<VNKLibrary>(); }
};

// One entry of a sectioned list (a letter of a first-character index): where its items start
// in the whole list and how many there are. Unrelated to library sections.
class VNKSection : public VNKModel {
    VNK_MODEL(VNKSection, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    OptString title;
    // The server does not send it: the loader sums the sizes of the entries before this one.
    int64_t offset = 0;
    int64_t size = 0;
    std::string description() const override;
};
