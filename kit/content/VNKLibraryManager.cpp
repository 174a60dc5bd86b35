/*
 * Fetches the library sections of content sources and keeps them in two forms: the container of
 * the last answer taken, whichever server it came from, and for each source identifier a map from
 * library key to library. The lookups read the maps alone and start no request. Refreshes are
 * asked for by callers or set off by a device notice, are put in order per source, and replace
 * both forms together. Creating a library adds it to the held container if that belongs to the
 * same source; changing preferences touches nothing held here.
 */
#include "kit/content/VNKLibraryManager.h"

#include "kit/content/VNKRequestParameterNames.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/log/LogFacility.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

// Done on construction, so the reader is in place before this manager asks for its first list.
VNKLibraryManager::VNKLibraryManager() { VNKContainerResponseSerializer::installServerContentSourceReader(); }

void VNKLibraryManager::setServerManager(std::shared_ptr<platform::runtime::Object> serverManager) {
    // The old observation ends first, so notices from the previous object stop even when the new
    // one is null.
    serverManagerNotificationObserver_.invalidate();
    serverManager_ = std::move(serverManager);
    if (!serverManager_) return;
    std::weak_ptr<VNKLibraryManager> weakSelf = std::static_pointer_cast<VNKLibraryManager>(shared_from_this());
    // Naming the server manager as the object limits this to notices it sends itself. The manager
    // must already be owned by a shared_ptr here, as shared_from_this requires.
    serverManagerNotificationObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKDeviceManagerDidUpdateDevice, serverManager_.get(), [weakSelf](const platform::foundation::Notification& notification) {
            auto self = weakSelf.lock();
            auto server = notification.userInfo.objectForKey("device").objectAs<VNKServerDevice>();
            // Every update of an online server leads to a refresh, not just the one that brought
            // it online. Updates of other devices or in other states are skipped.
            if (!self || !server || server->state() != VNKDeviceState::Online) return;
            self->refreshLibrariesForContentSource(server->defaultContentSource(), nullptr);
        });
}

void VNKLibraryManager::refreshLibrariesForContentSource(const std::shared_ptr<VNKContentSource>& contentSource,
                                                         RefreshCompletion completion) {
    if (!contentSource) {
        // A null source is answered at once, before this method returns, so callers must be ready
        // for their completion by then.
        if (completion) completion(nullptr, platform::Error::make(VNKDeviceErrorDomain, 1));
        return;
    }
    const std::string identifier = contentSource->identifier();
    VN_LOG_DEBUG("Refreshing libraries for content source " + identifier);
    std::weak_ptr<VNKLibraryManager> weakSelf = std::static_pointer_cast<VNKLibraryManager>(shared_from_this());
    // Each source has an order of its own, so a slow answer from one server is not held to be
    // older than a quick one from another. The entry is made on first use, and start has to come
    // before the request so that the order is that of asking, not of answering.
    const uint64_t refresh = refreshes_[identifier].start();
    contentSource->containerWithPathCompletionHandler(
        contentSource->pathForFeature(VNKContentSourceFeatureLibrarySections),
        [weakSelf, identifier, refresh, completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                                    const ErrorPtr& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Refreshes of one server overlap (it turned reachable while a screen asked): an older
            // answer, failed or not, must not take back the sections a newer one brought.
            auto& order = self->refreshes_[identifier];
            if (order.isOlder(refresh)) {
                // The caller of an outdated refresh still gets the answer to its own request, but
                // nothing held here changes.
                if (completion) completion(std::dynamic_pointer_cast<VNKLibrariesContainer>(container), error);
                return;
            }
            order.take(refresh);
            // A failure, or a container of another type, ends as null here. The held list is then
            // gone and this source's map is empty, while the maps of other sources stay as they
            // were.
            self->librariesContainer_ = std::dynamic_pointer_cast<VNKLibrariesContainer>(container);
            self->librariesByContentSourceID_[identifier] = librariesByKeyDictionaryFromContainer(self->librariesContainer_);
            if (self->librariesContainer_) {
                // Comes before the completion, so the check has been called for these libraries by
                // the time the caller gets them.
                for (const auto& library : self->librariesContainer_->libraries())
                    if (int64_t(library->type()) == 14) library->checkMomentRequestSupport(nullptr);
            }
            if (completion) completion(self->librariesContainer_, error);
        });
}

std::shared_ptr<VNKLibrary> VNKLibraryManager::libraryWithUUIDFromContentSource(const std::string& uuid,
                                                                                const VNKContentSource& contentSource) const {
    // Uses find because a lookup must not add an empty map for a source that was never refreshed.
    // The maps are sorted by key, not by UUID, so the entries of the source are walked one by one.
    auto found = librariesByContentSourceID_.find(contentSource.identifier());
    if (found == librariesByContentSourceID_.end()) return nullptr;
    for (const auto& [key, library] : found->second)
        if (library && library->uuid == uuid) return library;
    return nullptr;
}

std::shared_ptr<VNKLibrary> VNKLibraryManager::libraryWithKeyFromContentSource(const std::string& key,
                                                                               const VNKContentSource& contentSource) const {
    auto found = librariesByContentSourceID_.find(contentSource.identifier());
    if (found == librariesByContentSourceID_.end()) return nullptr;
    // Here the key is the map's own, so no walk is needed. An unknown source and an unknown key
    // both give null.
    auto library = found->second.find(key);
    return library == found->second.end() ? nullptr : library->second;
}

VNKLibraryManager::LibraryMap VNKLibraryManager::librariesByKeyDictionaryFromContainer(
    const std::shared_ptr<VNKLibrariesContainer>& container) {
    LibraryMap libraries;
    if (!container) return libraries;
    // A library without a key is left out, since there is nothing to file it under. If two share a
    // key, the later one replaces the earlier.
    for (const auto& library : container->libraries())
        if (library->key) libraries[*library->key] = library;
    return libraries;
}

void VNKLibraryManager::createLibrary(const std::string& name, int64_t type, const std::string& agent, const std::string& scanner,
                                      const std::string& language, const std::string& location, bool relative,
                                      const std::shared_ptr<VNKContentSource>& contentSource, CreateCompletion completion) {
    if (!contentSource) {
        if (completion) completion(nullptr, platform::Error::make(VNKDeviceErrorDomain, 1));
        return;
    }
    // The transformer turns text into a type, so the reverse direction gives the text for the
    // number. Without a transformer the value stays empty and is passed on like that.
    Value typeText;
    if (auto transformer = platform::foundation::ValueTransformer::valueTransformerForName(VNKStringToMetadataTypeTransformer))
        typeText = transformer->reverseTransformedValue(Value(type));
    Dictionary parameters{{VNKRequestParameterNameName, Value(name)},         {VNKRequestParameterNameType, typeText},
                          {VNKRequestParameterNameAgent, Value(agent)},       {VNKRequestParameterNameScanner, Value(scanner)},
                          {VNKRequestParameterNameLanguage, Value(language)}, {VNKRequestParameterNameLocation, Value(location)},
                          {VNKRequestParameterNameRelative, Value(relative)}};
    std::weak_ptr<VNKLibraryManager> weakSelf = std::static_pointer_cast<VNKLibraryManager>(shared_from_this());
    // Posts to the same path that a refresh reads, and expects the same kind of container back.
    contentSource->containerWithMethodPathParametersRequestModifierCompletionHandler(
        "POST", contentSource->pathForFeature(VNKContentSourceFeatureLibrarySections), &parameters, nullptr,
        [weakSelf, contentSource, completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                                              const ErrorPtr& error) {
            auto self = weakSelf.lock();
            auto answer = std::dynamic_pointer_cast<VNKLibrariesContainer>(container);
            std::shared_ptr<VNKLibrary> library;
            // The first library of the answer is taken as the new one. An answer without libraries
            // gives the caller null together with whatever error came.
            if (answer && !answer->libraries().empty()) library = answer->libraries().front();
            if (self && library) {
                auto& held = self->librariesContainer_;
                // With nothing held, the whole answer becomes the held list. A list controller
                // sharing that container then finds the library already in it, which is why it
                // looks before adding.
                if (!held) {
                    held = answer;
                } else if (VNKContentSourcesEqual(held->contentSource(), contentSource)) {
                    // The held list is the last one any server answered: another server's list
                    // (and every library list showing it) must not take this server's library.
                    auto children = held->allChildren();
                    children.push_back(library);
                    held->setChildren(std::move(children));
                }
            }
            // Runs even when the manager is gone, so the caller still learns of its library. A
            // refresh differs: there the completion is dropped along with the manager.
            if (completion) completion(library, error);
        });
}

void VNKLibraryManager::changePreferencesOfLibrary(const Dictionary& preferences, const std::shared_ptr<VNKLibrary>& library,
                                                   ErrorCompletion completion) {
    // The request goes through the library's own device, so no content source has to be passed in.
    // No library, or one without a device, ends in an error at once.
    auto device = library ? library->device() : nullptr;
    if (!device) {
        if (completion) completion(platform::Error::make(VNKDeviceErrorDomain, 1));
        return;
    }
    // Both texts are made now and captured by value, so the log line needs neither the library nor
    // the caller's dictionary by the time the answer arrives.
    const std::string description = library->description();
    const std::string shown = Value(preferences).description();
    device->dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(
        "PUT", "/library/sections/" + library->key.value_or("") + "/prefs", &preferences, nullptr,
        [completion, description, shown](const VNKDataTaskPtr&, const Value&, const ErrorPtr& error) {
            if (error)
                VN_LOG_ERROR("Failed to set preferences to library " + description + ": " + shown + "\nError: " + error->description());
            if (completion) completion(error);
        });
}
