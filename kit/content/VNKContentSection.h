#pragma once
// One browsable area of a content source: a library of a server, or a section a media provider
// declares. It says whether it can be browsed (a flat list at its browsing path), discovered
// (hubs at its discovery path) or both, and how its items are shown.

#include "kit/Foundation/VNKContentSource.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKLibrary;
class VNKMediaProviderContentSectionModel;

enum VNKContentSectionBrowsingMode : int64_t {
    VNKContentSectionBrowsingModeStandard = 0,
    VNKContentSectionBrowsingModeLiveChannels = 1,
};

class VNKContentSection : public platform::runtime::Object {
    VN_CLASS(VNKContentSection, Object)

    explicit VNKContentSection(std::weak_ptr<VNKContentSource> contentSource) : contentSource_(std::move(contentSource)) {}

    std::shared_ptr<VNKContentSource> contentSource() const { return contentSource_.lock(); }
    virtual std::string identifier() const = 0;
    virtual int64_t metadataType() const { return 0; }
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual std::optional<std::string> icon() const { return std::nullopt; }
    virtual std::optional<std::string> browsingPath() const { return std::nullopt; }
    virtual std::optional<std::string> discoveryPath() const { return std::nullopt; }
    virtual bool supportsAdvancedInfo() const { return false; }
    virtual bool supportsBrowsing() const { return false; }
    virtual bool supportsDiscovery() const { return false; }
    virtual int64_t browsingMode() const { return VNKContentSectionBrowsingModeStandard; }

    // Equal identifiers on equal sources.
    bool isEqual(const platform::runtime::Object& other) const override;
    bool isEqualToContentSection(const VNKContentSection& other) const;
    size_t hash() const override;

private:
    std::weak_ptr<VNKContentSource> contentSource_;
};

class VNKLibraryContentSection : public VNKContentSection {
    VN_CLASS(VNKLibraryContentSection, VNKContentSection)

    explicit VNKLibraryContentSection(std::shared_ptr<VNKLibrary> library);
    const std::shared_ptr<VNKLibrary>& library() const { return library_; }
    std::string identifier() const override;
    std::optional<std::string> browsingPath() const override;
    std::optional<std::string> discoveryPath() const override;
    bool supportsBrowsing() const override { return true; }
    bool supportsDiscovery() const override { return true; }

private:
    std::shared_ptr<VNKLibrary> library_;
};

class VNKMediaProviderContentSection : public VNKContentSection {
    VN_CLASS(VNKMediaProviderContentSection, VNKContentSection)

    VNKMediaProviderContentSection(std::weak_ptr<VNKContentSource> contentSource,
                                   std::shared_ptr<VNKMediaProviderContentSectionModel> model);
    const std::shared_ptr<VNKMediaProviderContentSectionModel>& contentSectionModel() const { return model_; }
    // The model's UUID; else the SHA-1 of its key and hub key, so a section keeps its identity
    // (and its stored state) across reloads.
    std::string identifier() const override;
    int64_t metadataType() const override;
    std::optional<std::string> title() const override;
    std::optional<std::string> icon() const override;
    std::optional<std::string> browsingPath() const override;
    std::optional<std::string> discoveryPath() const override;
    bool supportsAdvancedInfo() const override { return supportsBrowsing(); }
    bool supportsBrowsing() const override;
    bool supportsDiscovery() const override;
    int64_t browsingMode() const override;

private:
    std::shared_ptr<VNKMediaProviderContentSectionModel> model_;
};
