#pragma once
// A browse element of a listing: a folder-like entry with a key to follow and a title.
#include <cstdint>
#include <memory>
#include <string>

#include "server/serialization/Serializable.h"

namespace vorn::server {

// A handler's entry in the server's root listing.
struct ProviderInfo {
    // For the provider listing still to come; nothing reads it yet.
    std::string unused;
    std::string title;
    std::string thumb;
    std::string art;
    // For the provider listing still to come; nothing reads it yet.
    std::string titleBar;
    std::string identifier;
    // For the provider listing still to come; nothing reads them yet.
    uint8_t share = 0;
    bool hasPrefs = false;
    bool extraFlag = false;
    int64_t lastAccessedAt = -1;
    bool enabled = true;
};

class Directory : public MediaObject {
public:
    std::string elementName() const override { return "Directory"; }

    // key = the URL-encoded title.
    static std::shared_ptr<Directory> createWithTitle(const std::string& title);
    // The record's title, and its thumb and art when it has them.
    static std::shared_ptr<Directory> createWithKeyAndProvider(const std::string& key, const ProviderInfo& provider);

    std::string title() const;
};

}  // namespace vorn::server
