#pragma once
// The records the app hands to its Today widget through the shared keychain, and the widget keeps
// in its cache. Both programs define them under these class names, which the archives carry.

#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VNExtensionNowPlayingInfo : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNExtensionNowPlayingInfo, Object)

    VNExtensionNowPlayingInfo(std::optional<std::string> title, std::optional<std::string> artist, std::optional<std::string> imageURL)
        : title_(std::move(title)), artist_(std::move(artist)), imageURL_(std::move(imageURL)) {}

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& artist() const { return artist_; }
    const std::optional<std::string>& imageURL() const { return imageURL_; }

    // Equal and hashed by value, also where they are compared as objects (lists, values).
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VNExtensionNowPlayingInfo> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);

private:
    std::optional<std::string> title_;
    std::optional<std::string> artist_;
    std::optional<std::string> imageURL_;
};

class VNExtensionDataItem : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNExtensionDataItem, Object)

    std::optional<std::string> identifier;
    std::optional<std::string> type;
    bool continueWatching = false;
    std::optional<std::string> title;
    std::optional<std::string> displayURL;
    std::optional<std::string> playURL;
    std::optional<std::string> imageURLString;
    std::optional<std::string> serverURI;
    // Never archived: a cached or decoded item carries no credential.
    std::optional<std::string> serverToken;
    std::optional<int64_t> duration;
    std::optional<int64_t> currentPosition;
    std::optional<int64_t> hasPlayedToEnd;

    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VNExtensionDataItem> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);
};

class VNExtensionDataDirectory : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNExtensionDataDirectory, Object)

    std::optional<std::string> identifier;
    std::optional<std::string> title;
    std::vector<std::shared_ptr<VNExtensionDataItem>> items;

    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VNExtensionDataDirectory> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);
};

// Makes the three classes known to the unarchiver (once per process).
void VNExtensionRegisterRecordClasses();
// The only object classes an archive from the shared keychain or the widget's cache may hold;
// anything else reads as a missing item.
const std::set<std::string>& VNExtensionArchiveAllowedClasses();
// The value an archive holds, decoded against the allow-list; nil for anything unusable.
platform::foundation::Value VNExtensionUnarchive(const platform::foundation::Data& data);
