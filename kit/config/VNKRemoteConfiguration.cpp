#include "kit/config/VNKRemoteConfiguration.h"

#include "kit/Foundation/ObjectObserving.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "platform/transfer/HttpTransfer.h"

#include <exception>

using platform::Error;
using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const char* const kProfilePlatformName = "ios";

ErrorPtr profileError() { return Error::make(VNKProfileErrorDomain, 1000); }

bool holdsNull(const Value& value) {
    if (value.isNull()) return true;
    if (auto array = value.array()) {
        for (const auto& item : *array)
            if (holdsNull(item)) return true;
    }
    if (auto dictionary = value.dictionary()) {
        for (const auto& [key, item] : *dictionary)
            if (holdsNull(item)) return true;
    }
    return false;
}

}  // namespace

std::optional<platform::foundation::Data> VNKRemoteConfigurationHelper::dataWithContentsOfURL(const std::string& url, double timeoutSeconds,
                                                                                              ErrorPtr* outError) {
    platform::transfer::HttpRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    auto response = platform::transfer::performHttpRequest(request);
    ErrorPtr error;
    std::optional<platform::foundation::Data> body;
    if (!response.transportError.empty()) {
        error = Error::make(response.timedOut ? "NSURLErrorDomain" : "VornTransferErrorDomain", response.timedOut ? -1001 : -1,
                            Dictionary{{"NSLocalizedDescription", response.transportError}});
        VN_LOG_ERROR("Error downloading data from " + url + ": " + error->description());
    } else if (response.statusCode == 200) {
        body = platform::foundation::Data::fromString(response.body);
    } else {
        error = Error::make(VNKRemoteConfigurationHelperErrorDomain, 1000);
        VN_LOG_ERROR("Error downloading data from " + url + ": status " + std::to_string(response.statusCode));
    }
    if (outError) *outError = error;
    return body;
}

std::optional<Dictionary> VNKRemoteProfileStorage::profileDictionary() const {
    auto value = userDefaults_->objectForKey(VNKRemoteProfileStorageProfileDictionaryKey);
    if (auto dictionary = value.dictionary()) return *dictionary;
    return std::nullopt;
}

bool VNKRemoteProfileStorage::setProfileDictionary(const std::optional<Dictionary>& profile) {
    if (!profile) {
        userDefaults_->removeObjectForKey(VNKRemoteProfileStorageProfileDictionaryKey);
        return true;
    }
    // The defaults hold property-list values only; of what JSON gives, a null alone has no such
    // form. (Any text is one, control characters included, though an XML property list cannot
    // write them.)
    if (holdsNull(Value(*profile))) return false;
    userDefaults_->setObjectForKey(Value(*profile), VNKRemoteProfileStorageProfileDictionaryKey);
    return true;
}

void VNKRemoteProfileStorage::synchronize() { userDefaults_->synchronize(); }

VNKRemoteProfile::VNKRemoteProfile(std::shared_ptr<VNKRemoteProfileStorageProtocol> storage)
    : remoteProfileStorage_(std::move(storage)),
      remoteProfileQueue_(platform::dispatch::DispatchQueue::createSerial("com.vornapp.VNKRemoteProfile")) {}

void VNKRemoteProfile::clearProfile() {
    remoteProfileQueue_->sync([&] {
        profileDictionary_ = Dictionary{};
        remoteProfileStorage_->setProfileDictionary(std::nullopt);
        remoteProfileStorage_->synchronize();
    });
}

void VNKRemoteProfile::loadProfile() {
    remoteProfileQueue_->sync([&] { profileDictionary_ = remoteProfileStorage_->profileDictionary().value_or(Dictionary{}); });
}

bool VNKRemoteProfile::updateProfileWithDictionary(const std::optional<Dictionary>& profile) {
    bool stored = false;
    remoteProfileQueue_->sync([&] {
        Dictionary next = profile.value_or(Dictionary{});
        stored = remoteProfileStorage_->setProfileDictionary(next);
        // A profile the defaults refuse would be lost on the next start; keep the last good one.
        if (stored) profileDictionary_ = std::move(next);
        // The defaults reach their file only when flushed, and nothing else flushes them for us:
        // unflushed, the next start would begin without this profile.
        if (stored) remoteProfileStorage_->synchronize();
    });
    if (!stored) return false;
    auto self = std::static_pointer_cast<VNKRemoteProfile>(shared_from_this());
    platform::dispatch::DispatchQueue::main()->async([self] {
        VN_LOG_INFO("Updated profile dictionary");
        platform::foundation::NotificationCenter::defaultCenter()->post({VNKRemoteProfileDidUpdateNotification, self, {}});
    });
    return true;
}

Value VNKRemoteProfile::objectForKeyPath(const std::string& keyPath) const {
    Value found;
    remoteProfileQueue_->sync([&] {
        if (!profileDictionary_) return;
        Value current(*profileDictionary_);
        size_t start = 0;
        for (;;) {
            size_t dot = keyPath.find('.', start);
            auto dictionary = current.dictionary();
            if (!dictionary) return;
            current = dictionary->objectForKey(keyPath.substr(start, dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        found = current;
    });
    return found;
}

bool VNKRemoteProfileUpdater::updateProfileWithTimeoutError(double timeoutSeconds, ErrorPtr* outError) {
    try {
        return _updateProfileWithTimeoutError(timeoutSeconds, outError);
    } catch (const std::exception& exception) {
        VN_LOG_ERROR(std::string("Received exception while trying to update profile: ") + exception.what());
    }
    if (outError) *outError = profileError();
    return false;
}

bool VNKRemoteProfileUpdater::_updateProfileWithTimeoutError(double timeoutSeconds, ErrorPtr* outError) {
    const uint64_t download = ++downloadsStarted_;
    const std::string url = profileURL();
    const std::string subject = std::string(kProfilePlatformName) + " profile (" + url + ")";
    ErrorPtr error;
    auto data = VNKRemoteConfigurationHelper::dataWithContentsOfURL(url, timeoutSeconds, &error);
    auto fail = [&](ErrorPtr e) {
        if (outError) *outError = std::move(e);
        return false;
    };
    if (error) {
        VN_LOG_ERROR("Error getting data for " + subject + ": " + error->description());
        return fail(error);
    }
    if (!data || data->empty()) {
        VN_LOG_ERROR("Error getting data for " + subject + ": no data received");
        return fail(profileError());
    }
    ErrorPtr parseError;
    Value parsed = platform::foundation::JSONObjectWithString(data->toString(), &parseError);
    if (parseError || parsed.isNil()) {
        if (!parseError) parseError = profileError();
        VN_LOG_ERROR("Error serializing " + subject + ": " + parseError->description());
        return fail(parseError);
    }
    if (!parsed.dictionary()) {
        static const char* const typeNames[] = {"nil",      "NSNull", "NSNumber", "NSNumber", "NSNumber",     "NSNumber",
                                                "NSString", "NSData", "NSDate",   "NSArray",  "NSDictionary", "NSObject"};
        VN_LOG_ERROR("Error serializing " + subject + ": unrecognized format (expected dictionary, received " +
                     typeNames[size_t(parsed.type())] + ")");
        return fail(profileError());
    }
    {
        std::lock_guard g(applyMutex_);
        // An earlier download answering last would put back the profile a later one replaced.
        if (download < newestAppliedDownload_) {
            VN_LOG_INFO("Ignored the " + subject + " of an earlier download: a newer one is in place");
            if (outError) *outError = nullptr;
            return true;
        }
        if (!remoteProfile_->updateProfileWithDictionary(*parsed.dictionary())) {
            VN_LOG_ERROR("Received exception while trying to update profile: the profile cannot be stored");
            return fail(profileError());
        }
        newestAppliedDownload_ = download;
    }
    if (outError) *outError = nullptr;
    return true;
}

void VNKRemoteProfileUpdater::updateProfileWithCompletionHandler(VNKRemoteConfigurationCompletion completion) {
    auto self = std::static_pointer_cast<VNKRemoteProfileUpdater>(shared_from_this());
    platform::dispatch::DispatchQueue::global()->async([self, completion = std::move(completion)] {
        ErrorPtr error;
        self->updateProfileWithTimeoutError(15.0, &error);
        platform::dispatch::DispatchQueue::main()->async([completion, error] {
            if (completion) completion(error);
        });
    });
}

void VNKRemoteConfigurationManager::startInBackground() {
    storedProfileWanted_ = true;
    observeNotifications();
}

void VNKRemoteConfigurationManager::startInForeground() {
    loadStoredRemoteConfiguration();
    auto weak = vn::weakSelf(this);
    updateRemoteConfigurationWithCompletionHandler([weak](ErrorPtr) {
        if (auto self = weak.lock()) self->observeNotifications();
    });
}

void VNKRemoteConfigurationManager::observeNotifications() {
    if (observing_.exchange(true)) return;  // one observation, however often the start paths run
    auto weak = vn::weakSelf(this);
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationWillEnterForegroundNotification,
                                     [weak](const platform::foundation::Notification&) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         // Until the download lands (or when it fails) the last good copy answers.
                                         if (self->storedProfileWanted_.exchange(false)) self->loadStoredRemoteConfiguration();
                                         self->updateRemoteConfigurationWithCompletionHandler(nullptr);
                                     });
}

bool VNKRemoteConfigurationManager::updateRemoteConfigurationWithError(ErrorPtr* outError) {
    VN_LOG_INFO("Starting syncronous update of remote configuration…");
    ErrorPtr error;
    remoteProfileUpdater_->updateProfileWithError(&error);
    if (outError) *outError = error;
    VN_LOG_INFO("Finished synchronous update of remote configuration.");
    return !error;
}

void VNKRemoteConfigurationManager::updateRemoteConfigurationWithCompletionHandler(VNKRemoteConfigurationCompletion completion) {
    VN_LOG_INFO("Starting asyncronous update of remote configuration…");
    remoteProfileUpdater_->updateProfileWithCompletionHandler([completion = std::move(completion)](ErrorPtr error) {
        VN_LOG_INFO("Finished asynchronous update of remote configuration.");
        if (completion) completion(error);
    });
}
