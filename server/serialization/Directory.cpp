/*
 * Builds listing entries from titles, provider records, database rows and filter or sort choices.
 * An entry keeps its data in two places: the attribute map, which Serializable::serialize writes
 * first, and the members, which serializeContent adds afterwards. A value set through setAttribute
 * therefore hides the member of the same name, both in the output and in title().
 */
#include "server/serialization/Directory.h"

#include <sqlite3.h>

#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

// The key belongs to the base class, so it is assigned in the body instead of the initializer
// list.
Directory::Directory(const std::string& key, const std::string& title, bool secondary) : titleText(title) {
    this->key = key;
    if (secondary) setAttribute("secondary", "1");
}

void Directory::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    // Key and title are written even when empty; the fields below are left out while they hold
    // their defaults.
    writeFieldAttribute(formatter, "key", formatter->formatString(key));
    writeFieldAttribute(formatter, "title", formatter->formatString(titleText));
    // 0 is a real share value and is written; only a negative one, such as the default -1, means
    // unset.
    if (share >= 0) writeFieldAttribute(formatter, "share", formatter->formatInt(share));
    if (hasStoreServices) writeFieldAttribute(formatter, "hasStoreServices", formatter->formatBool(true));
    if (hasPrefs) writeFieldAttribute(formatter, "hasPrefs", formatter->formatBool(true));
    if (!identifier.empty()) writeFieldAttribute(formatter, "identifier", formatter->formatString(identifier));
    if (!titleBar.empty()) writeFieldAttribute(formatter, "titleBar", formatter->formatString(titleBar));
    if (lastAccessedAt > 0) writeFieldAttribute(formatter, "lastAccessedAt", formatter->formatLong(lastAccessedAt));
    if (!type.empty()) writeFieldAttribute(formatter, "type", formatter->formatString(type));
}

std::shared_ptr<MediaObject> Directory::createFromRow(sqlite3_stmt* statement) {
    auto column = [&](int index) {
        // SQLite returns a null pointer for an SQL NULL, which std::string cannot be built from,
        // so it becomes empty text. The copy is needed because SQLite's buffer does not outlive
        // the next step of the statement.
        const unsigned char* value = statement ? sqlite3_column_text(statement, index) : nullptr;
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    return std::make_shared<Directory>(column(0), column(1));
}

std::shared_ptr<Directory> Directory::createWithTitle(const std::string& title) {
    auto directory = std::make_shared<Directory>(urlEncode(title), title);
    // Case is kept here, while provider entries sort by a lower-cased title: under sortKeyLess
    // "Zoo" comes before "apple" here, but after it there.
    directory->sortKey = title;
    return directory;
}

std::shared_ptr<Directory> Directory::createWithKeyAndProvider(const std::string& key, const ProviderInfo& provider) {
    auto directory = std::make_shared<Directory>(key, provider.title);
    directory->sortKey = lowerCase(provider.title);
    // The map writes whatever it holds, so an empty thumb or art has to be kept out of it.
    if (!provider.thumb.empty()) directory->setAttribute("thumb", provider.thumb);
    if (!provider.art.empty()) directory->setAttribute("art", provider.art);
    directory->titleBar = provider.titleBar;
    directory->identifier = provider.identifier;
    directory->lastAccessedAt = provider.lastAccessedAt;
    // Widened from uint8_t, so never negative: a provider entry writes its share even when it is
    // 0.
    directory->share = provider.share;
    directory->hasPrefs = provider.hasPrefs;
    directory->hasStoreServices = provider.hasPrefs;
    return directory;
}

std::string Directory::title() const {
    auto it = attributes.find("title");
    return it == attributes.end() ? titleText : it->second;
}

// Title comes before key here, the reverse of the Directory constructor.
SortDirectory::SortDirectory(const std::string& title, const std::string& key, bool ascending, bool isDefault, const std::string& descKey)
    : Directory(key, title) {
    const char* direction = ascending ? "asc" : "desc";
    if (isDefault) setAttribute("default", direction);
    setAttribute("defaultDirection", direction);
    // With key "year" and no descKey this gives "year:desc".
    setAttribute("descKey", descKey.empty() ? key + ":desc" : descKey);
}

std::shared_ptr<Directory> makeFilterDirectory(const std::string& baseKey, const std::string& filter, const std::string& title,
                                               const std::string& filterType, bool advanced) {
    // No separator is inserted: "/all/" and "genre" give "/all/genre", but "/all" would give
    // "/allgenre".
    auto directory = std::make_shared<Directory>(baseKey + filter, title);
    directory->setAttribute("type", "filter");
    directory->setAttribute("filter", filter);
    if (!filterType.empty()) directory->setAttribute("filterType", filterType);
    if (advanced) directory->setAttribute("advanced", "1");
    return directory;
}

}  // namespace vorn::server
