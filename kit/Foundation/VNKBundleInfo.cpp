/*
 * Reads the main bundle's information dictionary anew on each call and caches nothing. A value
 * that is not a string gives nullopt. The bundle version and the build number come from one key,
 * so they agree.
 */
#include "kit/Foundation/VNKBundleInfo.h"

#include "platform/foundation/Bundle.h"

using namespace platform::foundation;

namespace {
std::optional<std::string> infoString(const std::string& key) {
    Value v = Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (auto s = v.string()) return *s;
    return std::nullopt;
}
}  // namespace

Dictionary VNKInfoDictionary() { return Bundle::mainBundle()->infoDictionary(); }
std::optional<std::string> VNKAppVersionString() { return infoString("CFBundleShortVersionString"); }
std::optional<std::string> VNKBundleVersion() { return infoString("CFBundleVersion"); }
std::optional<std::string> VNKBuildNumber() { return infoString("CFBundleVersion"); }
std::optional<std::string> VNKBuildBranch() { return infoString("BUDDYBUILD_BRANCH"); }
