#include "kit/content/VNKURIGenerator.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "platform/runtime/Assert.h"

using platform::foundation::Dictionary;

namespace {

constexpr int64_t kPlaylistItemType = 15;
const std::string kLibraryProvider = "com.vornapp.plugins.library";

void removeAll(std::string& text, const std::string& what) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::string VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(const std::string& uuid, int64_t type, const std::string& path,
                                                                  const std::optional<Dictionary>& parameters) {
    VNK_PARAMETER_ASSERT_TEXT(!path.empty() && path[0] == '/', "[path hasPrefix:@\"/\"]");
    std::string full = path;
    if (parameters && parameters->count() > 0)
        full += (full.find('?') == std::string::npos ? "?" : "&") + vnk_queryStringValue(*parameters);
    return "library://" + uuid + "/" + (type != 0 ? "directory" : "item") + "/" + vnk_URLEncodedString(full);
}

std::optional<std::string> VNKURIGenerator::libraryUUIDForMetadata(const VNKMetadata& metadata) const {
    if (auto uuid = metadata.librarySectionUUID()) return uuid;
    auto source = metadata.contentSource();
    if (metadata.librarySectionID() == 0 || !libraryManager_ || !source) return std::nullopt;
    auto library = libraryManager_->libraryWithKeyFromContentSource(std::to_string(metadata.librarySectionID()), *source);
    return library ? library->uuid : std::nullopt;
}

std::optional<std::string> VNKURIGenerator::libraryUUIDForContainer(const VNKContainer& container) const {
    if (auto uuid = container.librarySectionUUID()) return uuid;
    auto source = container.contentSource();
    if (container.librarySectionID() == 0 || !libraryManager_ || !source) return std::nullopt;
    auto library = libraryManager_->libraryWithKeyFromContentSource(std::to_string(container.librarySectionID()), *source);
    return library ? library->uuid : std::nullopt;
}

std::optional<std::string> VNKURIGenerator::URIForMetadata(const VNKMetadata& metadata, bool forceDirectory) const {
    auto provider = metadata.containerIdentifier();
    if (provider && *provider != kLibraryProvider) return std::nullopt;
    if (int64_t(metadata.type()) == kPlaylistItemType) {
        if (!metadata.guid) return std::nullopt;
        return "playlist:///" + vnk_URLEncodedString(*metadata.guid);
    }
    auto uuid = libraryUUIDForMetadata(metadata);
    if (!uuid) return std::nullopt;
    std::string path = metadata.URLStringWithRelativePath(metadata.key.value_or(""));
    return URIWithLibraryUUIDTypePathParameters(*uuid, forceDirectory || metadata.isDirectory() ? 1 : 0, path, std::nullopt);
}

std::optional<std::string> VNKURIGenerator::URIForMetadatas(const std::vector<std::shared_ptr<VNKMetadata>>& metadatas) const {
    if (metadatas.empty() || !metadatas.front()) return std::nullopt;
    if (metadatas.size() == 1) return URIForMetadata(*metadatas.front());
    auto first = URIForMetadata(*metadatas.front(), true);
    if (!first) return std::nullopt;
    std::string uri = *first;
    removeAll(uri, "%2Fchildren");
    std::string list;
    for (const auto& metadata : metadatas) {
        if (!metadata || metadata == metadatas.front()) continue;
        list += "," + metadata->ratingKey.value_or("");
    }
    return uri + vnk_URLEncodedString(list);
}

std::optional<std::string> VNKURIGenerator::containerURIForContainer(const VNKContainer& container) const {
    auto path = container.path();
    if (!path) return std::nullopt;
    auto uuid = libraryUUIDForContainer(container);
    if (!uuid) return std::nullopt;
    std::optional<Dictionary> parameters = container.parameters();
    std::string pathPart = path->substr(0, path->find('?'));
    std::string last = pathPart.substr(pathPart.find_last_of('/') == std::string::npos ? 0 : pathPart.find_last_of('/') + 1);
    if (last.rfind("folder", 0) == 0) parameters.reset();
    return URIWithLibraryUUIDTypePathParameters(*uuid, 1, *path, parameters);
}

std::optional<std::string> VNKURIGenerator::libraryURIForContainer(const VNKContainer& container) const {
    if (container.librarySectionID() == 0) return std::nullopt;
    auto uuid = libraryUUIDForContainer(container);
    if (!uuid) return std::nullopt;
    return URIWithLibraryUUIDTypePathParameters(*uuid, 1, "/library/sections/" + std::to_string(container.librarySectionID()) + "/all",
                                                std::nullopt);
}

std::optional<std::string> VNKURIGenerator::URIForLibraryPathParams(const VNKLibrary& library, const std::string& path,
                                                                    const std::optional<Dictionary>& parameters) {
    if (!library.uuid) return std::nullopt;
    return URIWithLibraryUUIDTypePathParameters(*library.uuid, 1, path, parameters);
}
