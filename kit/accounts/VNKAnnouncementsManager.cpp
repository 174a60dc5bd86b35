#include "kit/accounts/VNKAnnouncementsManager.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"
#include "kit/model/VNKValueTransformers.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"

using platform::ErrorPtr;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKAnnouncement);

void VNKAnnouncement::declareProperties(VNKModelPropertyList& list) {
    using A = VNKAnnouncement;
    list.add("iden", &A::iden);
    list.add("title", &A::title);
    list.add("content", &A::content);
    list.add("imageURL", &A::imageURL);
    list.add("style", &A::style);
    list.add("url", &A::url);
    list.add("expireDate", &A::expireDate);
    list.add("date", &A::date);
    list.add("read", &A::read);
}

std::vector<std::pair<std::string, std::string>> VNKAnnouncement::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.insert(names.end(), {{"plainContent", "content"}, {"imageUrl", "imageURL"}, {"expireAt", "expireDate"}, {"notifyAt", "date"}});
    return names;
}

std::optional<ValueTransformerPtr> VNKAnnouncement::valueTransformerHookForKey(const std::string& key) const {
    if (key == "style") return VNKValueTransformers::named(VNKStringToAnnouncementStyleTransformer);
    if (key == "expireDate" || key == "date") return VNKValueTransformers::named(VNKTimestampStringToDateTransformer);
    if (key == "read") return VNKValueTransformers::named(VNKLiteralStringToBooleanTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

std::string VNKAnnouncement::description() const {
    return VNKDebugDescription(className(), this, {{"iden", VNKDescriptionText(iden)}, {"title", VNKDescriptionText(title)}});
}

namespace {

constexpr const char* kAnnouncementsPath = "/api/announcements";

// Nothing when the answer is no list at all: an error page or an empty body read as a list
// without announcements would empty the badge and start the hour's wait.
std::optional<std::vector<VNKAnnouncementPtr>> announcementsOf(const VNKResponseObject& object) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(object);
    auto root = xml ? xml->document.rootElement() : platform::foundation::XMLElement{};
    if (!root || root.name() != "MediaContainer") return std::nullopt;
    std::vector<VNKAnnouncementPtr> list;
    for (const auto& element : root.elementsForName("Announcement")) {
        if (auto announcement = VNKModel::createWithXMLElement<VNKAnnouncement>(element)) list.push_back(announcement);
    }
    return list;
}

platform::ErrorPtr unreadableListError() {
    return platform::Error::make(
        VNKDeviceErrorDomain, 2,
        Dictionary{{platform::LocalizedDescriptionKey, Value(std::string("The announcements could not be read"))}});
}

const char* readText(bool read) { return read ? "read" : "unread"; }

// The identifier comes from the service: it may only ever name one announcement, so it goes as
// one path segment, and one that cannot be a segment (nothing, "." or "..") has no path at all.
std::optional<std::string> markPath(const std::string& iden) {
    if (iden.empty() || iden == "." || iden == "..") return std::nullopt;
    return std::string(kAnnouncementsPath) + "/" + vnk_URLEncodedString(iden);
}

}  // namespace

std::shared_ptr<VNKAnnouncementsManager> VNKAnnouncementsManager::create(std::shared_ptr<VNKCloudDevice> cloud,
                                                                         std::shared_ptr<VNKSignedInAccountManager> accountManager) {
    return create(std::move(cloud), [accountManager]() { return accountManager ? accountManager->activeHomeUser() : nullptr; });
}

std::shared_ptr<VNKAnnouncementsManager> VNKAnnouncementsManager::create(std::shared_ptr<VNKCloudDevice> cloud,
                                                                         ActiveMemberSource activeMember) {
    auto manager = vn::make<VNKAnnouncementsManager>(std::move(cloud), std::move(activeMember));
    manager->observe();
    return manager;
}

VNKAnnouncementsManager::VNKAnnouncementsManager(std::shared_ptr<VNKCloudDevice> cloud, ActiveMemberSource activeMember)
    : cloud_(std::move(cloud)), activeMember_(std::move(activeMember)) {}

void VNKAnnouncementsManager::observe() {
    std::weak_ptr<VNKAnnouncementsManager> weak = std::static_pointer_cast<VNKAnnouncementsManager>(shared_from_this());
    observeNotificationWithBlock(VNKAccountManagerDidChangeAccount, [weak](const platform::foundation::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        // Another account's list is never fresh, whatever the hour says; nor is it this account's
        // to see meanwhile: a managed member, or a fetch that fails, would keep showing it.
        ++self->accountGeneration_;
        self->lastAnnouncementFetch_.reset();
        if (!self->announcements_.empty()) self->setAnnouncements({});
        self->updateAnnouncementsIfNeeded();
    });
    observeNotificationWithBlock(platform::foundation::ApplicationWillEnterForegroundNotification,
                                 [weak](const platform::foundation::Notification&) {
                                     if (auto self = weak.lock()) self->updateAnnouncementsIfNeeded();
                                 });
}

void VNKAnnouncementsManager::post(const std::string& name) { postNotificationWithName(name); }

void VNKAnnouncementsManager::setAnnouncements(std::vector<VNKAnnouncementPtr> announcements) {
    announcements_ = std::move(announcements);
    post(VNKAnnouncementsManagerDidUpdateAnnouncementsNotification);
    post(VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification);
}

bool VNKAnnouncementsManager::canAccessAnnouncements() const {
    auto member = activeMember_ ? activeMember_() : nullptr;
    return !member || !member->restricted;
}

uint64_t VNKAnnouncementsManager::numberOfUnreadAnnouncements() const {
    uint64_t unread = 0;
    for (const auto& announcement : announcements_) unread += !announcement->isRead();
    return unread;
}

void VNKAnnouncementsManager::updateAnnouncementsIfNeeded() {
    if (fetchingAnnouncements_ || !canAccessAnnouncements()) return;
    // A fetch that seems to lie in the future only says the wall clock was set back since: the
    // list's age is unknown then, so it is treated as stale rather than kept until the clock
    // catches up.
    const double age = lastAnnouncementFetch_ ? Date::now().timeIntervalSinceDate(*lastAnnouncementFetch_) : 0;
    if (lastAnnouncementFetch_ && age >= 0 && age < kStaleAfterSeconds) {
        VN_LOG_VERBOSE("Skipping announcement fetch since current set is not considered stale.");
        return;
    }
    // Without a cloud (not signed in, or no connection known yet) there is nobody to ask; a later
    // trigger tries again.
    auto source = cloud_ ? cloud_->defaultContentSource() : nullptr;
    if (!source) {
        VN_LOG_VERBOSE("Skipping announcement fetch since the cloud cannot be reached.");
        return;
    }
    fetchingAnnouncements_ = true;
    std::weak_ptr<VNKAnnouncementsManager> weak = std::static_pointer_cast<VNKAnnouncementsManager>(shared_from_this());
    source->containerWithPath(
        kAnnouncementsPath, std::nullopt,
        [weak, generation = accountGeneration_](const VNKNetworkTaskPtr&, const VNKResponseObject& object, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            self->fetchingAnnouncements_ = false;
            // The account changed while this list was out: it is the previous
            // account's, and the change's own fetch was skipped for it.
            if (generation != self->accountGeneration_) return self->updateAnnouncementsIfNeeded();
            auto list = error ? std::nullopt : announcementsOf(object);
            if (!list) {
                // The old list and fetch date stay, so the next trigger tries again.
                VN_LOG_ERROR("Could not fetch announcements: " + (error ? error->description() : unreadableListError()->description()));
                return;
            }
            self->setAnnouncements(std::move(*list));
            self->lastAnnouncementFetch_ = Date::now();
        });
}

void VNKAnnouncementsManager::markAnnouncementAsReadCompletionHandler(const VNKAnnouncementPtr& announcement, bool read,
                                                                      MarkCompletion completion) {
    auto iden = announcement->iden.value_or("");
    if (!cloud_) {
        if (completion)
            completion(
                platform::Error::make(VNKDeviceErrorDomain, 2,
                                      Dictionary{{platform::LocalizedDescriptionKey, Value(std::string("The cloud cannot be reached"))}}));
        return;
    }
    auto path = markPath(iden);
    if (!path) {
        VN_LOG_ERROR("Could not mark announcement " + iden + " as " + readText(read) + ": it has no usable identifier");
        if (completion) completion(platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorBadURL));
        return;
    }
    std::weak_ptr<VNKAnnouncementsManager> weak = std::static_pointer_cast<VNKAnnouncementsManager>(shared_from_this());
    cloud_->PUT(*path, Dictionary{{"read", Value(int64_t(read ? 1 : 0))}},
                [weak, announcement, iden, read, completion, generation = accountGeneration_](
                    const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr& error) {
                    if (error) {
                        VN_LOG_ERROR("Could not mark announcement " + iden + " as " + readText(read) + ": " + error->description());
                        if (completion) completion(error);
                        return;
                    }
                    announcement->read = read;
                    if (auto self = weak.lock()) {
                        // A list fetched while the mark was out was read by the service before it, and
                        // shows this announcement as it was: the one shown now takes the flag too, so
                        // the badge does not go on counting what was just read. Another account's list
                        // is not this account's to mark.
                        if (generation == self->accountGeneration_)
                            for (const auto& shown : self->announcements_)
                                if (shown != announcement && shown->iden == announcement->iden) shown->read = read;
                        self->post(VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification);
                    }
                    VN_LOG_VERBOSE("Successfully marked announcement " + iden + " as " + readText(read) + ".");
                    if (completion) completion(nullptr);
                });
}
