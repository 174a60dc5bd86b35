#pragma once
// A browse element of a listing: a folder-like entry with a key to follow and a title.
#include <cstdint>
#include <memory>
#include <string>

#include "server/serialization/Serializable.h"

namespace vorn::server {

// A handler's entry in the server's root listing.
struct ProviderInfo {
    // Not listed.
    std::string unused;
    std::string title;
    std::string thumb;
    std::string art;
    std::string titleBar;
    std::string identifier;
    uint8_t share = 0;
    // Also listed as the entry's store services.
    bool hasPrefs = false;
    // Not listed.
    bool extraFlag = false;
    int64_t lastAccessedAt = -1;
    bool enabled = true;
};

// The key lives in MediaObject::key. Each member is written after the attribute map, only when
// the map has no attribute of its name and the member holds something (share from 0, an access
// time above 0), so an entry built from a key and a title writes just those two.
class Directory : public MediaObject {
public:
    Directory() = default;
    Directory(const std::string& key, const std::string& title, bool secondary = false);

    std::string elementName() const override { return "Directory"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;
    // Key from column 0 and title from column 1 of the statement's row.
    std::shared_ptr<MediaObject> createFromRow(sqlite3_stmt* statement) override;

    // key = the URL-encoded title.
    static std::shared_ptr<Directory> createWithTitle(const std::string& title);
    // The root listing's entry of a handler's provider record.
    static std::shared_ptr<Directory> createWithKeyAndProvider(const std::string& key, const ProviderInfo& provider);

    // The title attribute when one was set, else the member.
    std::string title() const;

    std::string titleText;
    std::string type;
    std::string identifier;
    std::string titleBar;
    int32_t share = -1;
    bool hasPrefs = false;
    bool hasStoreServices = false;
    int64_t lastAccessedAt = -1;
};

// One sort choice: "default" (when it is the default), "defaultDirection" and "descKey" (the key
// with ":desc" unless one is given) as attributes.
class SortDirectory : public Directory {
public:
    SortDirectory(const std::string& title, const std::string& key, bool ascending, bool isDefault, const std::string& descKey);
};

// A filter choice: the key is baseKey immediately followed by the filter name.
std::shared_ptr<Directory> makeFilterDirectory(const std::string& baseKey, const std::string& filter, const std::string& title,
                                               const std::string& filterType, bool advanced);

}  // namespace vorn::server
