#pragma once
// Source URIs that name a set of items for a server-side list (a play queue, a playlist, a sync
// item): library URIs for items, containers and libraries, and playlist URIs. An item or
// container that carries only its section number is named through the library manager.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKLibrary;
class VNKLibraryManager;
class VNKMetadata;

class VNKURIGenerator : public platform::runtime::Object {
    VN_CLASS(VNKURIGenerator, Object)

    explicit VNKURIGenerator(std::shared_ptr<VNKLibraryManager> libraryManager) : libraryManager_(std::move(libraryManager)) {}
    const std::shared_ptr<VNKLibraryManager>& libraryManager() const { return libraryManager_; }

    // "library://<uuid>/<item|directory>/<path with its query, encoded as one component>".
    static std::string URIWithLibraryUUIDTypePathParameters(const std::string& uuid, int64_t type, const std::string& path,
                                                            const std::optional<platform::foundation::Dictionary>& parameters);
    std::optional<std::string> URIForMetadata(const VNKMetadata& metadata, bool forceDirectory = false) const;
    std::optional<std::string> URIForMetadatas(const std::vector<std::shared_ptr<VNKMetadata>>& metadatas) const;
    std::optional<std::string> containerURIForContainer(const VNKContainer& container) const;
    std::optional<std::string> libraryURIForContainer(const VNKContainer& container) const;
    static std::optional<std::string> URIForLibraryPathParams(const VNKLibrary& library, const std::string& path,
                                                              const std::optional<platform::foundation::Dictionary>& parameters);
    std::optional<std::string> libraryUUIDForMetadata(const VNKMetadata& metadata) const;
    std::optional<std::string> libraryUUIDForContainer(const VNKContainer& container) const;

private:
    std::shared_ptr<VNKLibraryManager> libraryManager_;
};
