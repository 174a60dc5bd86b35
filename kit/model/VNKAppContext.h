#pragma once
// Where in the app an action happens: on the home screen, in a grid, in a hub, on an item's page,
// in the play queue, from a deep link. Screens hand a context down to view models, play requests
// and menu entries, and metrics report its `metricsContext` under "context". Contexts are small
// immutable values made on demand.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKHub;
class VNKMetadata;

class VNKAppContext : public platform::runtime::Object {
    VN_CLASS(VNKAppContext, Object)

    // The fixed contexts; each call makes a new one.
    static std::shared_ptr<VNKAppContext> autoPlayQueueContext();
    static std::shared_ptr<VNKAppContext> companionContext();
    static std::shared_ptr<VNKAppContext> deepLinkContext();
    static std::shared_ptr<VNKAppContext> discoverContext();
    static std::shared_ptr<VNKAppContext> fallbackContext();
    static std::shared_ptr<VNKAppContext> gridContext();
    static std::shared_ptr<VNKAppContext> homeContext();
    static std::shared_ptr<VNKAppContext> playlistListContext();
    static std::shared_ptr<VNKAppContext> playQueueContext();
    static std::shared_ptr<VNKAppContext> postPlayContext();
    static std::shared_ptr<VNKAppContext> recordingScheduleContext();
    static std::shared_ptr<VNKAppContext> searchContext();
    static std::shared_ptr<VNKAppContext> nowPlayingContextWithContentType(int64_t contentType);
    static std::shared_ptr<VNKAppContext> contextForHub(std::shared_ptr<VNKHub> hub);
    static std::shared_ptr<VNKAppContext> contextForMetadata(std::shared_ptr<VNKMetadata> metadata);

    // Abstract: the base raises the subclass-responsibility error.
    virtual std::optional<std::string> metricsContext() const;
    // Equal to any context of the same class; subclasses refine it.
    bool isEqual(const Object& other) const override;
};

using VNKAppContextPtr = std::shared_ptr<VNKAppContext>;

class VNKStaticAppContext : public VNKAppContext {
    VN_CLASS(VNKStaticAppContext, VNKAppContext)

    VNKStaticAppContext(std::string identifier, bool metricsEnabled)
        : identifier_(std::move(identifier)), metricsEnabled_(metricsEnabled) {}
    const std::string& identifier() const { return identifier_; }
    bool metricsEnabled() const { return metricsEnabled_; }

    // The identifier; a context without metrics reports the assertion first.
    std::optional<std::string> metricsContext() const override;
    std::string description() const override;

private:
    const std::string identifier_;
    const bool metricsEnabled_;
};

class VNKNowPlayingAppContext : public VNKAppContext {
    VN_CLASS(VNKNowPlayingAppContext, VNKAppContext)

    explicit VNKNowPlayingAppContext(int64_t contentType) : contentType_(contentType) {}
    int64_t contentType() const { return contentType_; }

    std::optional<std::string> metricsContext() const override { return std::string("nowplaying"); }
    bool isEqual(const Object& other) const override;
    std::string description() const override;

private:
    const int64_t contentType_;
};

class VNKHubAppContext : public VNKAppContext {
    VN_CLASS(VNKHubAppContext, VNKAppContext)

    explicit VNKHubAppContext(std::shared_ptr<VNKHub> hub) : hub_(std::move(hub)) {}
    const std::shared_ptr<VNKHub>& hub() const { return hub_; }

    // "tagset" for the hubs of photos sharing an automatic tag, else the hub's identifier.
    std::optional<std::string> metricsContext() const override;
    bool isEqual(const Object& other) const override;
    std::string description() const override;

private:
    const std::shared_ptr<VNKHub> hub_;
};

class VNKMetadataAppContext : public VNKAppContext {
    VN_CLASS(VNKMetadataAppContext, VNKAppContext)

    explicit VNKMetadataAppContext(std::shared_ptr<VNKMetadata> metadata) : metadata_(std::move(metadata)) {}
    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }

    // A word for the item's type: "preplay" for playable items, "show", "season", "album" and so on.
    std::optional<std::string> metricsContext() const override;
    bool isEqual(const Object& other) const override;
    std::string description() const override;

private:
    const std::shared_ptr<VNKMetadata> metadata_;
};
