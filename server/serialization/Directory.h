#pragma once
// A browse element of a listing: a folder-like entry with a key to follow and a title.
#include <memory>
#include <string>

#include "server/serialization/Serializable.h"

namespace vorn::server {

// A handler's entry in the server's root listing.
struct ProviderInfo {
    std::string title;
    std::string thumb;
    std::string art;
    std::string identifier;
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
