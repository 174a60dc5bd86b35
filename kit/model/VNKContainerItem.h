#pragma once
// What containers and media versions need of the library items they hold. The metadata item
// implements it: a nested container inherits identity from an item through it, a container that
// goes away hands its identity to its items through it, and a version reaches its item's server
// through it.

#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKContentSource;

class VNKContainerItem {
public:
    virtual ~VNKContainerItem() = default;

    // Derived getters: the own value, else what the item's container says.
    virtual std::optional<std::string> containerIdentifier() const = 0;
    virtual std::optional<std::string> containerPath() const = 0;
    virtual std::optional<platform::foundation::Dictionary> containerParameters() const = 0;
    virtual std::shared_ptr<VNKContentSource> contentSource() const = 0;
    virtual std::shared_ptr<VNKContentSource> playbackContentSource() const = 0;
    virtual int64_t librarySectionID() const = 0;
    virtual std::optional<std::string> librarySectionTitle() const = 0;
    virtual std::optional<std::string> librarySectionUUID() const = 0;
    virtual bool allowSync() const = 0;
    // A VNKContentType.
    virtual int64_t contentType() const = 0;

    // The setters store the item's own value.
    virtual void setContentSource(std::shared_ptr<VNKContentSource> contentSource) = 0;
    virtual void setContainerIdentifier(std::optional<std::string> identifier) = 0;
    virtual void setContainerPath(std::optional<std::string> path) = 0;
    virtual void setContainerParameters(std::optional<platform::foundation::Dictionary> parameters) = 0;
    virtual void setParentTitle(std::optional<std::string> title) = 0;
    virtual void setGrandparentTitle(std::optional<std::string> title) = 0;
    virtual void setLibrarySectionTitle(std::optional<std::string> title) = 0;
    virtual void setLibrarySectionUUID(std::optional<std::string> uuid) = 0;
};
