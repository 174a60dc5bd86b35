/*
 * Turns the widget's three record classes into keyed archives and back, and defines when two
 * records count as the same. Each record writes its fields under fixed string keys and its static
 * decoder reads those same keys, so the two halves must change together. Reading an archive goes
 * through VNExtensionUnarchive, which registers the decoders and then decodes against the
 * allow-list. Each hash draws only on fields that the matching isEqual compares, so equal records
 * hash alike.
 */
#include "app/widgetdata/VNExtensionDataRecords.h"

#include <functional>
#include <mutex>

using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;

namespace {

size_t hashOf(const std::optional<std::string>& text) { return text ? std::hash<std::string>()(*text) : 0; }

// A missing text writes no key at all, so the archive keeps it apart from an empty string.
void encodeText(KeyedArchiver& coder, const std::optional<std::string>& text, const std::string& key) {
    if (text) coder.encodeObjectForKey(Value(*text), key);
}

// Reads the number as an object first, so that an absent key gives no value instead of 0. A stored
// position of 0 therefore still comes back as 0.
std::optional<int64_t> decodeNumber(KeyedUnarchiver& coder, const std::string& key) {
    Value value = coder.decodeObjectForKey(key);
    if (!value.isNumber()) return std::nullopt;
    return value.intValue();
}

}  // namespace

bool VNExtensionNowPlayingInfo::isEqual(const Object& object) const {
    const auto* other = dynamic_cast<const VNExtensionNowPlayingInfo*>(&object);
    return other && title_ == other->title_ && artist_ == other->artist_ && imageURL_ == other->imageURL_;
}

// XOR ignores order, so swapping title and artist gives the same hash; isEqual then tells the two
// records apart.
size_t VNExtensionNowPlayingInfo::hash() const { return hashOf(title_) ^ hashOf(artist_) ^ hashOf(imageURL_); }

void VNExtensionNowPlayingInfo::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, title_, "title");
    encodeText(coder, artist_, "artist");
    encodeText(coder, imageURL_, "imageURL");
}

std::shared_ptr<VNExtensionNowPlayingInfo> VNExtensionNowPlayingInfo::decodeWithCoder(KeyedUnarchiver& coder) {
    return std::make_shared<VNExtensionNowPlayingInfo>(coder.decodeStringForKey("title"), coder.decodeStringForKey("artist"),
                                                       coder.decodeStringForKey("imageURL"));
}

// The identifier alone decides: two items with one identifier are equal even if their titles or
// positions differ, so equality can't be used to detect progress. Two items without an identifier
// are equal too.
bool VNExtensionDataItem::isEqual(const Object& object) const {
    const auto* other = dynamic_cast<const VNExtensionDataItem*>(&object);
    return other && identifier == other->identifier;
}

size_t VNExtensionDataItem::hash() const { return hashOf(identifier); }

// A field added to the class needs a line here and one in decodeWithCoder under the same key,
// unless, like serverToken, it must stay out of the archive.
void VNExtensionDataItem::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, identifier, "identifier");
    encodeText(coder, type, "type");
    coder.encodeBoolForKey(continueWatching, "continueWatching");
    encodeText(coder, title, "title");
    encodeText(coder, displayURL, "displayURL");
    encodeText(coder, playURL, "playURL");
    encodeText(coder, imageURLString, "imageURLString");
    encodeText(coder, serverURI, "serverURI");
    if (duration) coder.encodeInt64ForKey(*duration, "duration");
    if (currentPosition) coder.encodeInt64ForKey(*currentPosition, "currentPosition");
    if (hasPlayedToEnd) coder.encodeInt64ForKey(*hasPlayedToEnd, "hasPlayedToEnd");
}

std::shared_ptr<VNExtensionDataItem> VNExtensionDataItem::decodeWithCoder(KeyedUnarchiver& coder) {
    auto item = std::make_shared<VNExtensionDataItem>();
    item->identifier = coder.decodeStringForKey("identifier");
    item->type = coder.decodeStringForKey("type");
    item->continueWatching = coder.decodeBoolForKey("continueWatching");
    item->title = coder.decodeStringForKey("title");
    item->displayURL = coder.decodeStringForKey("displayURL");
    item->playURL = coder.decodeStringForKey("playURL");
    item->imageURLString = coder.decodeStringForKey("imageURLString");
    item->serverURI = coder.decodeStringForKey("serverURI");
    item->duration = decodeNumber(coder, "duration");
    item->currentPosition = decodeNumber(coder, "currentPosition");
    item->hasPlayedToEnd = decodeNumber(coder, "hasPlayedToEnd");
    return item;
}

bool VNExtensionDataDirectory::isEqual(const Object& object) const {
    const auto* other = dynamic_cast<const VNExtensionDataDirectory*>(&object);
    // The size test also makes the indexing below valid for both lists. Order counts, while the
    // directory's title and the items' other fields do not.
    if (!other || identifier != other->identifier || items.size() != other->items.size()) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i] || !other->items[i] || items[i]->identifier != other->items[i]->identifier) return false;
    }
    return true;
}

size_t VNExtensionDataDirectory::hash() const {
    size_t h = hashOf(identifier);
    // Items are mixed in without regard to order. Lists that differ only in order collide here and
    // are separated by isEqual.
    for (const auto& item : items) h ^= item ? hashOf(item->identifier) : 0;
    return h;
}

void VNExtensionDataDirectory::encodeWithCoder(KeyedArchiver& coder) const {
    encodeText(coder, identifier, "identifier");
    encodeText(coder, title, "title");
    platform::foundation::Array array;
    for (const auto& item : items) {
        // Null entries are left out, so a decoded directory can hold fewer items than the one
        // archived.
        if (item) array.push_back(Value(item));
    }
    coder.encodeObjectForKey(Value(std::move(array)), "items");
}

std::shared_ptr<VNExtensionDataDirectory> VNExtensionDataDirectory::decodeWithCoder(KeyedUnarchiver& coder) {
    auto directory = std::make_shared<VNExtensionDataDirectory>();
    directory->identifier = coder.decodeStringForKey("identifier");
    directory->title = coder.decodeStringForKey("title");
    Value items = coder.decodeObjectForKey("items");
    // A missing or non-array value leaves the list empty, and the directory is still returned with
    // its identifier and title.
    if (const auto* array = items.array()) {
        for (const auto& value : *array) {
            // An entry of another kind is dropped rather than failing the whole directory.
            if (auto item = value.objectAs<VNExtensionDataItem>()) directory->items.push_back(item);
        }
    }
    return directory;
}

void VNExtensionRegisterRecordClasses() {
    static std::once_flag once;
    // A second thread arriving during registration waits for it to finish, so the decoders are in
    // place whenever this function returns.
    std::call_once(once, [] {
        KeyedUnarchiver::registerClass(
            VNExtensionNowPlayingInfo::staticClassName(),
            [](KeyedUnarchiver& c) -> platform::runtime::ObjectPtr { return VNExtensionNowPlayingInfo::decodeWithCoder(c); });
        KeyedUnarchiver::registerClass(VNExtensionDataItem::staticClassName(), [](KeyedUnarchiver& c) -> platform::runtime::ObjectPtr {
            return VNExtensionDataItem::decodeWithCoder(c);
        });
        KeyedUnarchiver::registerClass(VNExtensionDataDirectory::staticClassName(), [](KeyedUnarchiver& c) -> platform::runtime::ObjectPtr {
            return VNExtensionDataDirectory::decodeWithCoder(c);
        });
    });
}

// Keep this set in step with the registrations above. The item class is needed even when the
// archive's root is a directory, because its items are archived as objects inside it.
const std::set<std::string>& VNExtensionArchiveAllowedClasses() {
    static const std::set<std::string> classes = {VNExtensionNowPlayingInfo::staticClassName(), VNExtensionDataItem::staticClassName(),
                                                  VNExtensionDataDirectory::staticClassName()};
    return classes;
}

Value VNExtensionUnarchive(const platform::foundation::Data& data) {
    // Registration comes before decoding, so callers need no setup step of their own.
    VNExtensionRegisterRecordClasses();
    return KeyedUnarchiver::unarchivedObjectOfClasses(VNExtensionArchiveAllowedClasses(), data);
}
