#pragma once
// Content controllers for what a screen reaches by navigation: any server path (with the
// first-character index of a library section's list), the children of a directory item, and
// the whole content of one hub.

#include "kit/content/VNKContentController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;
class VNKHub;

// Gives each entry of a first-character index its offset, the sum of the sizes before it. The
// sizes are the server's: a negative one counts as none, and the sum stops at the largest offset
// instead of wrapping round to negative ones.
void VNKAssignSectionIndexOffsets(const std::vector<std::shared_ptr<VNKSection>>& sections);

class VNKPathBrowseController : public VNKContentController {
    VN_CLASS(VNKPathBrowseController, VNKContentController)

    VNKPathBrowseController(std::shared_ptr<VNKContentSource> contentSource, std::string path,
                            std::optional<platform::foundation::Dictionary> parameters = std::nullopt);

    // The path given at creation, for the whole life of the controller.
    std::optional<std::string> path() const override { return browsePath_; }
    const std::optional<platform::foundation::Dictionary>& pathParameters() const { return pathParameters_; }
    std::optional<std::vector<std::shared_ptr<VNKSection>>> sectionIndexes() const override { return sectionIndexes_; }
    const TaskPtr& firstCharacterLoadTask() const { return firstCharacterLoadTask_; }

    void loadContent() override;
    void cancelLoadingContent() override;
    bool supportsPaging() const override { return true; }
    virtual bool supportsSectionIndexes() const;
    // "/library/sections/<n>/" as it appears in the path (any case); nothing when absent.
    std::optional<std::string> librarySectionBasePath() const;
    int64_t metadataType() const override;
    int64_t contentType() const override;

protected:
    void performContentLoad() override;

private:
    std::string browsePath_;
    std::optional<platform::foundation::Dictionary> pathParameters_;
    std::optional<std::vector<std::shared_ptr<VNKSection>>> sectionIndexes_;
    TaskPtr firstCharacterLoadTask_;
};

class VNKDirectoryController : public VNKContentController {
    VN_CLASS(VNKDirectoryController, VNKContentController)

    explicit VNKDirectoryController(std::shared_ptr<VNKMetadata> metadata);
    void init() override;

    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }
    int64_t contentType() const override;
    int64_t metadataType() const override;
    bool supportsPaging() const override;
    bool supportsFiltering() const override;
    platform::foundation::Dictionary contentParameters() const override;
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator& generator) const override;

private:
    std::shared_ptr<VNKMetadata> metadata_;
};

class VNKHubController : public VNKContentController {
    VN_CLASS(VNKHubController, VNKContentController)

    explicit VNKHubController(std::shared_ptr<VNKHub> hub);
    void init() override;

    const std::shared_ptr<VNKHub>& hub() const { return hub_; }
    int64_t metadataType() const override;
    int64_t contentType() const override;
    bool supportsPaging() const override { return true; }
    std::optional<std::string> URIWithGenerator(const VNKURIGenerator& generator) const override;
    std::optional<std::string> sourceURI() const override;

private:
    std::shared_ptr<VNKHub> hub_;
};
