#include "kit/Foundation/VNKAppVersionRecorder.h"

#include "kit/Foundation/VNKBundleInfo.h"
#include "kit/Foundation/VNKVersion.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

using namespace platform::foundation;

std::shared_ptr<platform::security::Keychain> VNKAppVersionRecorder::keychain() const {
    return std::make_shared<platform::security::Keychain>(Bundle::mainBundle()->bundleIdentifier().value_or(""));
}

Dictionary VNKAppVersionRecorder::history() const {
    auto data = keychain()->dataForKey(HistoryKey);
    if (!data) return {};
    // Only plain values belong in the history: no class may be built from the stored bytes.
    static const std::set<std::string> noClasses;
    Value v = KeyedUnarchiver::unarchivedObjectOfClasses(noClasses, *data);
    if (!v.isDictionary()) return {};
    return *v.dictionary();
}

void VNKAppVersionRecorder::setHistory(const Dictionary& history) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(history));
    if (data) keychain()->setDataForKey(*data, HistoryKey);
}

std::string VNKAppVersionRecorder::keyForVersion(const VNKVersion& version) const { return version.shortStringValue(); }

void VNKAppVersionRecorder::recordVersion() {
    auto version = VNKVersion::versionWithString(VNKAppVersionString().value_or(""));
    std::string key = keyForVersion(*version);
    Dictionary current = history();
    if (current.contains(key)) return;
    // Going back to an older release is no update: recording it would date that release (and
    // whoever asks for it, the camera upload's naming) to the day of the downgrade instead of
    // the day the newer release first ran.
    for (const auto& recorded : current.allKeys()) {
        if (VNKVersion(recorded).compare(*version) == -1) {
            VN_LOG_INFO("Not recording app version " + key + ": " + recorded + " ran before");
            return;
        }
    }
    current.setObjectForKey(Value(Date::now()), key);
    setHistory(current);
}

std::optional<Date> VNKAppVersionRecorder::dateOfUpdateForVersion(const VNKVersion& version) const {
    Value v = history().objectForKey(keyForVersion(version));
    if (auto d = v.date()) return *d;
    return std::nullopt;
}

std::shared_ptr<VNKVersion> VNKAppVersionRecorder::recordedVersionClosestToVersion(const std::shared_ptr<VNKVersion>& version) const {
    if (!version) return nullptr;
    if (dateOfUpdateForVersion(*version)) return version;
    auto keys = history().allKeys();
    if (keys.empty()) return nullptr;
    auto ascending = [](const std::string& a, const std::string& b) {
        return VNKVersion(b).compare(VNKVersion(a)) == -1;  // b greater: a sorts first
    };
    std::sort(keys.begin(), keys.end(), ascending);
    auto it = std::lower_bound(keys.begin(), keys.end(), keyForVersion(*version), ascending);
    size_t index = size_t(it - keys.begin());
    if (index >= keys.size()) index = keys.size() - 1;
    return VNKVersion::versionWithString(keys[index]);
}
