#pragma once
// The envelope of most server answers: the root "MediaContainer" element with its identity,
// paging and library attributes, whose children are the items of the answer. Children inherit
// the container's identity while it lives and keep it after it is gone; the container also
// reads the server's play-decision and transcode-termination verdicts.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;
class VNKServer;

inline const std::string VNKContainerErrorDomain = "VNKContainerErrorDomain";
inline const std::string VNKContainerErrorHeaderKey = "VNKContainerErrorHeaderKey";
inline const std::string VNKContainerErrorMessageKey = "VNKContainerErrorMessageKey";
inline const std::string VNKPlayDecisionErrorDomain = "VNKPlayDecisionErrorDomain";
inline const std::string VNKTerminationErrorDomain = "VNKTerminationErrorDomain";

class VNKContainer : public VNKModel {
    VNK_MODEL(VNKContainer, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKContainer> create() { return vn::make<VNKContainer>(); }
    ~VNKContainer() override;

    // MARK: Class-level hooks
    std::string defaultElementName() const override { return "MediaContainer"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr typeValueTransformer();
    static platform::foundation::ValueTransformerPtr httpHeadersValueTransformer();
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool shouldSetParentForChildObject(const VNKModelPtr& child) override { return shouldSetParentForChildren_; }
    void writeXMLElement(platform::foundation::XMLElement& element) const override;
    VNKModelPtr copy() const override;

    // MARK: Attributes
    const std::optional<std::string>& key() const { return key_; }
    const std::optional<std::string>& art() const { return art_; }
    const std::optional<std::string>& grandparentTitle() const { return grandparentTitle_; }
    const std::optional<std::string>& grandparentStudio() const { return grandparentStudio_; }
    const std::optional<std::string>& header() const { return header_; }
    void setHeader(std::optional<std::string> v) { header_ = std::move(v); }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> v) { message_ = std::move(v); }
    const std::optional<std::string>& theme() const { return theme_; }
    const std::optional<std::string>& thumb() const { return thumb_; }
    VNKMetadataType type() const { return type_; }
    void setType(VNKMetadataType v) { type_ = v; }
    std::optional<std::string> typeString() const;
    uint64_t parentIndex() const { return parentIndex_; }
    const std::optional<std::string>& parentTitle() const { return parentTitle_; }
    int64_t status() const { return status_; }
    void setStatus(int64_t v) { status_ = v; }
    const std::optional<platform::foundation::Dictionary>& httpHeaders() const { return httpHeaders_; }
    void setHttpHeaders(std::optional<platform::foundation::Dictionary> v) { httpHeaders_ = std::move(v); }
    // The total number of items of a paged list: the own attribute when nonzero, else `size`.
    uint64_t totalSize() const { return totalSize_ ? totalSize_ : size_; }
    void setTotalSize(uint64_t v) { totalSize_ = v; }

    // MARK: Inherited lookups (own value, else the parent's)
    std::optional<std::string> identifier() const;
    void setIdentifier(std::optional<std::string> v) { identifier_ = std::move(v); }
    int64_t librarySectionID() const;
    void setLibrarySectionID(int64_t v) { librarySectionID_ = v; }
    std::optional<std::string> librarySectionTitle() const;
    void setLibrarySectionTitle(std::optional<std::string> v) { librarySectionTitle_ = std::move(v); }
    std::optional<std::string> librarySectionUUID() const;
    void setLibrarySectionUUID(std::optional<std::string> v) { librarySectionUUID_ = std::move(v); }
    std::optional<std::string> mediaTagPrefix() const;
    std::optional<std::string> mediaTagVersion() const;
    std::optional<platform::foundation::Dictionary> parameters() const;
    void setParameters(std::optional<platform::foundation::Dictionary> v) { parameters_ = std::move(v); }
    std::optional<std::string> path() const;
    void setPath(std::optional<std::string> v) { path_ = std::move(v); }
    virtual bool allowSync() const;
    void setAllowSync(bool v) { allowSync_ = v; }
    std::shared_ptr<VNKContentSource> contentSource() const;
    // The container's own source, without asking upward.
    std::shared_ptr<VNKContentSource> ownContentSource() const;
    void setContentSource(std::shared_ptr<VNKContentSource> v);
    std::shared_ptr<VNKContentSource> playbackContentSource() const;
    void setPlaybackContentSource(std::shared_ptr<VNKContentSource> v) { playbackContentSource_ = std::move(v); }
    std::shared_ptr<VNKServer> device() const;
    std::shared_ptr<VNKServer> playbackDevice() const;

    // MARK: Fields the loader sets (never read from or written to XML)
    const std::optional<std::string>& activityUUID() const { return activityUUID_; }
    void setActivityUUID(std::optional<std::string> v) { activityUUID_ = std::move(v); }
    uint64_t size() const { return size_; }
    void setSize(uint64_t v) { size_ = v; }
    bool shouldSetParentForChildren() const { return shouldSetParentForChildren_; }
    void setShouldSetParentForChildren(bool v) { shouldSetParentForChildren_ = v; }

    // MARK: Children
    // The children that are metadata items, in order.
    std::vector<VNKModelPtr> metadata() const;
    std::vector<VNKModelPtr> metadataWithContentType(int64_t contentType) const;

    // MARK: Errors
    bool hasError() const { return status_ != 0; }
    platform::ErrorPtr error() const;
    bool isLibraryContainer() const;

    // MARK: URLs
    std::string URLStringWithRelativePathFromServer(const std::string& path, const std::shared_ptr<VNKServer>& server) const;
    std::string URLStringWithRelativePath(const std::string& path) const;
    std::string playbackURLStringWithRelativePath(const std::string& path) const;

    // MARK: Play decision
    int64_t generalDecisionCode() const;
    std::optional<std::string> generalDecisionText() const;
    int64_t directPlayDecisionCode() const;
    std::optional<std::string> directPlayDecisionText() const;
    int64_t transcodeDecisionCode() const;
    std::optional<std::string> transcodeDecisionText() const;
    static bool isSuccessfulDecisionCode(int64_t code) { return code >= 1000 && code <= 1999; }
    bool hasPlayDecision() const;
    bool hasSuccessfulPlayDecision() const { return isSuccessfulDecisionCode(generalDecisionCode()); }
    static std::string playDecisionDescriptionWithCodeText(int64_t code, const std::optional<std::string>& text);
    std::string playDecisionDescription() const;
    platform::ErrorPtr playDecisionError() const;

    // MARK: Termination
    int64_t terminationCode() const;
    std::optional<std::string> terminationText() const;
    bool hasTerminationInfo() const { return terminationCode() != 0; }
    std::string terminationDescription() const;
    platform::ErrorPtr terminationError() const;

    // What a child that outlives this container is handed when the container goes: where it came
    // from (content source, path, parameters, titles). A child taken out of the list while the
    // container stays gets the same from its caller, or it would lose its server once the
    // container goes and no longer hands it anything.
    void handOverTo(VNKModel& child) const;

private:
    int64_t extraCode(const std::string& name) const;
    std::optional<std::string> extraText(const std::string& name) const;
    void handOverToChildren();

    std::optional<std::string> key_, art_, grandparentTitle_, grandparentStudio_, header_, identifier_;
    int64_t librarySectionID_ = 0;
    std::optional<std::string> librarySectionTitle_, librarySectionUUID_, theme_, thumb_;
    VNKMetadataType type_ = VNKMetadataType::Unknown;
    std::optional<std::string> mediaTagPrefix_, mediaTagVersion_, message_;
    uint64_t parentIndex_ = 0;
    std::optional<std::string> parentTitle_;
    uint64_t totalSize_ = 0;
    int64_t status_ = 0;
    bool allowSync_ = false;
    std::optional<platform::foundation::Dictionary> httpHeaders_;

    std::optional<std::string> activityUUID_;
    std::shared_ptr<VNKContentSource> contentSource_;  // under linkLockFor(this)
    std::shared_ptr<VNKContentSource> playbackContentSource_;
    std::optional<platform::foundation::Dictionary> parameters_;
    std::optional<std::string> path_;
    bool shouldSetParentForChildren_ = true;
    uint64_t size_ = 0;
};

using VNKContainerPtr = std::shared_ptr<VNKContainer>;

// The container's error: nothing when its status is 0.
platform::ErrorPtr vnk_errorFromContainer(const VNKContainer& container);
