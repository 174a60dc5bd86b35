// Feeds arbitrary bytes as the JSON of a push payload to the handlers the app registers at launch:
// nothing may crash, and the system hears exactly once that each payload's fetch is over.

#include "app/links/VNRemoteNotificationManager.h"
#include "bench/fuzz/FuzzQuiet.h"
#include "platform/foundation/JSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

// The settings map is the only state here and it outlives an input, because the manager holding
// this environment is static: a flag set by one payload is read by later ones.
class FuzzPushEnvironment : public VNRemoteNotificationEnvironment {
public:
    // The count test comes first because at() throws for a missing key; a flag never set reads as
    // false.
    bool userBool(const std::string& key) const override { return settings.count(key) && settings.at(key); }
    void setUserBool(bool value, const std::string& key) override { settings[key] = value; }
    std::optional<std::string> deviceString(const std::string&) const override { return std::nullopt; }
    void setDeviceString(const std::string&, const std::string&) override {}
    bool hasFirstRunBeenShown() const override { return true; }
    bool showingUserListForAuthentication() const override { return false; }
    bool hasSignedInAccount() const override { return true; }
    bool isRegisteredForRemoteNotifications() const override { return false; }
    void registerUserNotificationSettings() override {}
    void registerForRemoteNotifications() override {}
    void showAlert(const std::string&, const std::string&, const std::vector<VNAlertButton>&) override {}
    std::map<std::string, bool> settings;
};

class FuzzCloudEventActions : public VNCloudEventActions {
public:
    void presentRecommendationWithURLString(const std::string& URLString) override { (void)URLString.size(); }
    void presentFriendsList() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::fuzz::quietLog();
    // Built once per process, since registering the sync handler for each input would pile up
    // handlers on the manager.
    static const auto manager = [] {
        auto made = VNRemoteNotificationManager::create(std::make_shared<FuzzPushEnvironment>());
        made->handleNotificationsMatchingWithBlock(VNRemoteNotificationIsSyncPayload, [](const auto&, VNFetchCompletion completion) {
            // The handler answers before it returns, which the count taken after delivery relies
            // on.
            if (completion) completion(platform::foundation::BackgroundFetchResult::NewData);
        });
        return made;
    }();
    // Static, so the presenter stays alive across inputs, though nothing below names it.
    static const auto presenter = VNCloudEventPresenter::create(manager, std::make_shared<FuzzCloudEventActions>());
    // The input has no terminating zero, so the view carries its length.
    auto payload = platform::foundation::JSONObjectWithString(std::string_view(reinterpret_cast<const char*>(data), size));
    // JSON whose top level is not an object, such as [1], ends the run here.
    const auto* dictionary = payload.dictionary();
    if (!dictionary) return 0;
    // What the manager logs of each payload when debug lines are on.
    (void)dictionary->description();
    (void)VNRemoteNotificationLocKey(*dictionary);
    int answers = 0;
    manager->didReceiveRemoteNotificationFetchCompletionHandler(*dictionary,
                                                                [&](platform::foundation::BackgroundFetchResult) { ++answers; });
    // Checked straight after the call, so an answer must arrive before delivery returns: 0 means
    // the fetch was left open, 2 that it was reported twice.
    if (answers != 1) std::abort();
    // The same payload also goes through the action path, where the completion is empty and its
    // calls are not counted.
    manager->handleActionWithIdentifierForRemoteNotificationCompletionHandler("fuzz", *dictionary, [] {});
    return 0;
}
