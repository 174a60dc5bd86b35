/*
 * Answers each container question in two steps: a value set on the item wins, and otherwise the
 * enclosing container is asked, with an empty result when there is none. The setters write only
 * the item's own fields, so they override the container for this item without changing it. Section
 * ID, section UUID, sync permission and content type skip the second step and come from the fields
 * alone.
 */
#pragma once
// A library item for container and media tests: it takes "Media" children and answers the
// container-item calls from its own fields, falling back to its container as a real item does.

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKContainerItem.h"
#include "kit/model/VNKMedia.h"

#include <memory>
#include <optional>
#include <string>

class FakeContainerItem : public VNKModel, public VNKContainerItem {
    VNK_MODEL(FakeContainerItem, VNKModel)
    std::string defaultElementName() const override { return "Video"; }
    // Decides which model class a child element becomes: "Media" maps to VNKMedia, and any other
    // name is left to the base class.
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& name) const override {
        if (name == "Media") return &VNKMedia::staticModelClass();
        return VNKModel::classHookForElementName(name);
    }

    // Null both when the item has no parent and when its parent is not a container, so the
    // fallbacks below need a single check for the two cases.
    VNKContainerPtr parentContainer() const { return std::dynamic_pointer_cast<VNKContainer>(parent()); }

    std::optional<std::string> containerIdentifier() const override {
        // Tests whether a value is present, not whether it is empty: an own identifier of "" is
        // returned as it is and hides the container's "abc", while nullopt lets "abc" through. The
        // path, parameters and section title follow the same rule.
        if (ownContainerIdentifier) return ownContainerIdentifier;
        auto c = parentContainer();
        return c ? c->identifier() : std::nullopt;
    }
    std::optional<std::string> containerPath() const override {
        if (ownContainerPath) return ownContainerPath;
        auto c = parentContainer();
        return c ? c->path() : std::nullopt;
    }
    std::optional<platform::foundation::Dictionary> containerParameters() const override {
        if (ownContainerParameters) return ownContainerParameters;
        auto c = parentContainer();
        return c ? c->parameters() : std::nullopt;
    }
    std::shared_ptr<VNKContentSource> contentSource() const override {
        // Null counts as unset here, so setContentSource(nullptr) brings the container's source
        // back.
        if (ownContentSource) return ownContentSource;
        // Asks container() where the other fallbacks ask parent(), so a test that relies on the
        // inherited source must make sure container() yields a VNKContainer.
        auto c = std::dynamic_pointer_cast<VNKContainer>(container());
        return c ? c->contentSource() : nullptr;
    }
    std::shared_ptr<VNKContentSource> playbackContentSource() const override { return contentSource(); }
    // Stays 0 until a test sets the field, even when the item sits in a container.
    int64_t librarySectionID() const override { return ownLibrarySectionID; }
    std::optional<std::string> librarySectionTitle() const override {
        if (ownLibrarySectionTitle) return ownLibrarySectionTitle;
        auto c = parentContainer();
        return c ? c->librarySectionTitle() : std::nullopt;
    }
    std::optional<std::string> librarySectionUUID() const override { return ownLibrarySectionUUID; }
    bool allowSync() const override { return ownAllowSync; }
    int64_t contentType() const override { return contentTypeValue; }

    void setContentSource(std::shared_ptr<VNKContentSource> v) override { ownContentSource = std::move(v); }
    void setContainerIdentifier(std::optional<std::string> v) override { ownContainerIdentifier = std::move(v); }
    void setContainerPath(std::optional<std::string> v) override { ownContainerPath = std::move(v); }
    void setContainerParameters(std::optional<platform::foundation::Dictionary> v) override { ownContainerParameters = std::move(v); }
    // The two titles are only stored; a test reads them back from the public fields to see what
    // was handed down to the item.
    void setParentTitle(std::optional<std::string> v) override { parentTitle = std::move(v); }
    void setGrandparentTitle(std::optional<std::string> v) override { grandparentTitle = std::move(v); }
    void setLibrarySectionTitle(std::optional<std::string> v) override { ownLibrarySectionTitle = std::move(v); }
    void setLibrarySectionUUID(std::optional<std::string> v) override { ownLibrarySectionUUID = std::move(v); }

    std::optional<std::string> ownContainerIdentifier, ownContainerPath, ownLibrarySectionTitle, ownLibrarySectionUUID;
    std::optional<std::string> parentTitle, grandparentTitle;
    std::optional<platform::foundation::Dictionary> ownContainerParameters;
    std::shared_ptr<VNKContentSource> ownContentSource;
    int64_t ownLibrarySectionID = 0;
    bool ownAllowSync = false;
    int64_t contentTypeValue = 0;
};
