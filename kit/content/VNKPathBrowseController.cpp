/*
 * Gives the base content controller the path for a server path, a directory item or a hub, and
 * leaves the listing to it. For a library section's list without a sort, the path controller first
 * asks for a first-character index and goes on to the list once that request has answered, whether
 * or not it brought an index. The pending index request is kept in a field that also tells a
 * current answer from a replaced one. The path controller sets its path at each load; the
 * directory and hub controllers do so in init, which must therefore run before a load.
 */
#include "kit/content/VNKPathBrowseController.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/content/VNKRequestParameterNames.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSource.h"
#include "kit/network/VNKNetworkTask.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/runtime/Assert.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

constexpr int64_t kMetadataTypeAlbum = 9;
constexpr int64_t kMetadataTypePhotoAlbum = 14;
constexpr int64_t kMetadataTypePlaylist = 15;

}  // namespace

// Works in place on the shared sections, so a negative size reads as 0 afterwards too. Sizes 3, -2
// and 5 get the offsets 0, 3 and 3; null entries are passed over.
void VNKAssignSectionIndexOffsets(const std::vector<std::shared_ptr<VNKSection>>& sections) {
    int64_t offset = 0;
    for (auto& section : sections) {
        if (!section) continue;
        if (section->size < 0) section->size = 0;
        section->offset = offset;
        offset = VNKSaturatingSum(offset, section->size);
    }
}

// ---- path browsing

VNKPathBrowseController::VNKPathBrowseController(std::shared_ptr<VNKContentSource> contentSource, std::string path,
                                                 std::optional<Dictionary> parameters)
    : VNKContentController(std::move(contentSource)), browsePath_(std::move(path)), pathParameters_(std::move(parameters)) {}

void VNKPathBrowseController::loadContent() {
    // Set again at each load, so that the values given at creation apply even if the base was
    // given other path parameters since.
    setPathParameters(browsePath_, pathParameters_);
    VNKContentController::loadContent();
}

std::optional<std::string> VNKPathBrowseController::librarySectionBasePath() const {
    using platform::foundation::RegularExpression;
    static const auto kSection =
        RegularExpression::regularExpressionWithPattern(R"(/library/sections/([0-9]+)/)", RegularExpression::CaseInsensitive);
    auto match = kSection->firstMatchInString(browsePath_);
    if (!match) return std::nullopt;
    // The whole match is returned, not the captured number, so the result ends in a slash and a
    // name can be appended directly. "/library/sections/2/all?type=1" gives
    // "/library/sections/2/", while "/library/sections/2" gives nothing for want of the last
    // slash.
    return browsePath_.substr(size_t(match->range().location), size_t(match->range().length));
}

bool VNKPathBrowseController::supportsSectionIndexes() const {
    auto base = librarySectionBasePath();
    return browsePath_.find("sort=") == std::string::npos && base && !base->empty();
}

// The answer can change as content arrives: before there is a container it is 0, except for the
// playlists path. A container without a type of its own takes the type of its first child, and
// contentType() follows whatever comes out here.
int64_t VNKPathBrowseController::metadataType() const {
    if (browsePath_ == "/playlists") return kMetadataTypePlaylist;
    auto own = container();
    if (!own) return 0;
    if (int64_t(own->type()) != 0) return int64_t(own->type());
    auto children = own->allChildren();
    auto first = children.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(children.front());
    return first ? int64_t(first->type()) : 0;
}

int64_t VNKPathBrowseController::contentType() const { return VNKContentTypeForMetadataType(metadataType()); }

void VNKPathBrowseController::performContentLoad() {
    if (!supportsSectionIndexes()) return VNKContentController::performContentLoad();
    // Dropped before the new request, so a load whose index fails shows no index instead of the
    // previous one.
    sectionIndexes_.reset();
    // The field is emptied before the cancel, so a late answer to the old request no longer
    // matches it and is ignored.
    if (auto running = std::exchange(firstCharacterLoadTask_, nullptr)) running->cancel();
    auto source = contentSource();
    if (!source) return VNKContentController::performContentLoad();
    const size_t queryAt = browsePath_.find('?');
    // The dereference relies on supportsSectionIndexes() having found this base; an override that
    // returns true must keep to that. The query is carried over so that the index covers the same
    // selection: "/library/sections/2/all?type=1" asks for
    // "/library/sections/2/firstCharacter?type=1".
    std::string indexPath = *librarySectionBasePath() + "firstCharacter";
    if (queryAt != std::string::npos) indexPath += browsePath_.substr(queryAt);
    Dictionary parameters = contentParameters();
    std::weak_ptr<VNKPathBrowseController> weakSelf = std::static_pointer_cast<VNKPathBrowseController>(shared_from_this());
    // The completion must know which task it belongs to, but the task is only returned by the call
    // that takes the completion. This box is shared with it and filled in afterwards.
    auto holder = std::make_shared<TaskPtr>();
    auto task = source->containerWithPathParametersCompletionHandler(
        indexPath, &parameters, [weakSelf, holder](const TaskPtr&, const ContainerPtr& container, const ErrorPtr& error) {
            auto self = weakSelf.lock();
            // A cancel or a newer load replaced this index request.
            if (!self || self->firstCharacterLoadTask_ != *holder) return;
            self->firstCharacterLoadTask_ = nullptr;
            if (container && !error) {
                std::vector<std::shared_ptr<VNKSection>> sections = container->childrenOfKind<VNKSection>();
                VNKAssignSectionIndexOffsets(sections);
                self->sectionIndexes_ = std::move(sections);
            }
            // Named with its class to bypass the override, which would ask for the index again. A
            // failed index does not fail the load: the list is still requested.
            self->VNKContentController::performContentLoad();
        });
    *holder = task;
    firstCharacterLoadTask_ = task;
    if (!task) VNKContentController::performContentLoad();
}

void VNKPathBrowseController::cancelLoadingContent() {
    // The list is asked for only once its index has answered: cancelling the index is cancelling the load.
    if (auto index = std::exchange(firstCharacterLoadTask_, nullptr)) {
        // The field is already empty here, so an answer set off by this cancel cannot start the
        // list.
        index->cancel();
        if (auto d = delegate()) d->contentControllerDidCancelLoadingContent(*this);
    }
    VNKContentController::cancelLoadingContent();
}

// ---- directories

VNKDirectoryController::VNKDirectoryController(std::shared_ptr<VNKMetadata> metadata)
    : VNKContentController(metadata ? metadata->contentSource() : nullptr), metadata_(std::move(metadata)) {}

void VNKDirectoryController::init() {
    VNKContentController::init();
    if (!metadata_) return;
    VNK_ASSERT(metadata_->isDirectory(), "[metadata isDirectory]");
    if (auto parent = metadata_->parent()) vnk_beginUsage(*this, parent);
    std::string key = metadata_->key.value_or("");
    // An item marked to skip its children lists the level below them:
    // "/library/metadata/12/children" becomes "/library/metadata/12/grandchildren". A key without
    // that part stays as it is.
    if (metadata_->skipChildren) {
        static const std::string kChildren = "/children";
        if (auto at = key.find(kChildren); at != std::string::npos) key.replace(at, kChildren.size(), "/grandchildren");
    }
    setPathParameters(metadata_->URLStringWithRelativePath(key), std::nullopt);
}

int64_t VNKDirectoryController::contentType() const { return metadata_ ? metadata_->contentType() : 0; }
int64_t VNKDirectoryController::metadataType() const { return metadata_ ? int64_t(metadata_->type()) : 0; }
bool VNKDirectoryController::supportsPaging() const { return metadata_ && metadata_->isLibraryMetadata(); }
bool VNKDirectoryController::supportsFiltering() const { return metadata_ && metadata_->isLibraryMetadata(); }

Dictionary VNKDirectoryController::contentParameters() const {
    Dictionary parameters = VNKContentController::contentParameters();
    if (metadataType() == kMetadataTypeAlbum) parameters.setObjectForKey(Value(int64_t(1)), VNKRequestParameterNameIncludeRelated);
    return parameters;
}

std::optional<std::string> VNKDirectoryController::URIWithGenerator(const VNKURIGenerator& generator) const {
    auto own = container();
    if (own && metadataType() == kMetadataTypePhotoAlbum && own->path()) {
        // A photo album is addressed as a place within its library, by its rating key as the
        // parent. Without a container path or a library URI the base's form is used.
        if (auto library = generator.libraryURIForContainer(*own)) return *library + "?parent=" + metadata_->ratingKey.value_or("");
    }
    return VNKContentController::URIWithGenerator(generator);
}

// ---- hubs

VNKHubController::VNKHubController(std::shared_ptr<VNKHub> hub)
    : VNKContentController(hub ? hub->contentSource() : nullptr), hub_(std::move(hub)) {}

void VNKHubController::init() {
    VNKContentController::init();
    if (!hub_) return;
    auto parent = std::dynamic_pointer_cast<VNKContainer>(hub_->parent());
    const std::string key = hub_->key().value_or("");
    setPathParameters(parent ? parent->URLStringWithRelativePath(key) : key, std::nullopt);
    // The hub's own items show at once; the first page replaces them.
    auto shown = std::dynamic_pointer_cast<VNKContainer>(hub_->copy());
    if (!shown) return;
    addKeysFromContainerWithOffset(*shown, 0);
    setContainer(shown);
}

int64_t VNKHubController::metadataType() const { return hub_ ? int64_t(hub_->type()) : 0; }
int64_t VNKHubController::contentType() const { return VNKContentTypeForMetadataType(metadataType()); }

// The hub key is encoded because a slash in it would otherwise read as a further path step. A
// missing or empty hub key gives no URI; there is no fallback to key() as in sourceURI().
std::optional<std::string> VNKHubController::URIWithGenerator(const VNKURIGenerator&) const {
    const std::string encoded = hub_ && hub_->hubKey ? vnk_URLEncodedString(*hub_->hubKey) : std::string();
    if (encoded.empty()) return std::nullopt;
    return "library://xyz/directory/" + encoded;
}

std::optional<std::string> VNKHubController::sourceURI() const {
    if (!hub_) return std::nullopt;
    auto base = VNKSource::baseSourceFromContainer(*hub_);
    if (!base) return std::nullopt;
    auto replaced = base->sourceByReplacingPath(hub_->hubKey ? hub_->hubKey : hub_->key());
    return replaced ? replaced->URI() : std::nullopt;
}
