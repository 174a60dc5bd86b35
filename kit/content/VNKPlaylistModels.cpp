#include "kit/content/VNKPlaylistModels.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/URL.h"

#include <cstdio>

using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

namespace {

ValueTransformerPtr playlistTypeTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKPlaylistTypeStringToContentTypeTransformer);
}

std::string playlistObjectAddress(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

}  // namespace

// MARK: VNKPlaylist

void VNKPlaylist::declareProperties(VNKModelPropertyList& list) {
    list.add("contentType", &VNKPlaylist::playlistContentType);
    list.add("smart", &VNKPlaylist::smart);
    list.add("composite", &VNKPlaylist::composite);
}

std::vector<std::pair<std::string, std::string>> VNKPlaylist::propertyKeysForAttributeNames() const {
    auto names = VNKMetadata::propertyKeysForAttributeNames();
    names.emplace_back("playlistType", "contentType");
    return names;
}

std::optional<ValueTransformerPtr> VNKPlaylist::valueTransformerHookForKey(const std::string& key) const {
    if (key == "contentType") return playlistTypeTransformer();
    return VNKMetadata::valueTransformerHookForKey(key);
}

bool VNKPlaylist::isFolder() const { return dynamic_cast<const VNKPlaylistFolder*>(this) != nullptr; }

std::optional<std::string> VNKPlaylist::URI() const {
    if (!guid) return std::nullopt;
    return "playlist:///" + vnk_URLEncodedString(*guid);
}

std::optional<std::string> VNKPlaylist::compositeWithRowsColumns(uint64_t rows, uint64_t columns) const {
    if (!composite || composite->empty()) return std::nullopt;
    auto URL = platform::foundation::URL::URLWithString(*composite);
    if (!URL) return std::nullopt;
    platform::foundation::URLComponents components(*URL);
    auto items = components.queryItems().value_or(std::vector<platform::foundation::URLQueryItem>{});
    items.push_back({"rows", std::to_string(rows)});
    items.push_back({"cols", std::to_string(columns)});
    components.setQueryItems(items);
    return components.string();
}

std::string VNKPlaylist::description() const {
    auto pair = [](const std::string& name, const std::string& value) { return name + "=" + value; };
    return std::string("<") + className() + ":" + playlistObjectAddress(this) + " " + pair("title", title().value_or("(null)")) + " " +
           pair("key", key.value_or("(null)")) + " " + pair("guid", guid.value_or("(null)")) + " " +
           pair("contentType", std::to_string(contentType())) + " " + pair("leafCount", std::to_string(leafCount)) + " " +
           pair("smart", isSmart() ? "1" : "0") + " " +
           pair("updatedAt", updatedAt ? std::to_string(int64_t(updatedAt->timeIntervalSince1970())) : "(null)") + ">";
}

// MARK: VNKPlaylistFolder

bool VNKPlaylistFolder::initWithXMLElement(const platform::foundation::XMLElement& element) {
    if (!VNKPlaylist::initWithXMLElement(element)) return false;
    playlistContentType = 0;
    smart = false;
    setType(VNKMetadataType::PlaylistFolder);
    return true;
}

std::string VNKPlaylistFolder::description() const {
    return std::string("<") + className() + ":" + playlistObjectAddress(this) + " title=" + title().value_or("(null)") +
           " key=" + key.value_or("(null)") + ">";
}

// MARK: Entries and containers

void VNKPlaylistMetadata::declareProperties(VNKModelPropertyList& list) {
    list.add("playlistItemID", &VNKPlaylistMetadata::playlistItemID);
}

void VNKPlaylistContentContainer::declareProperties(VNKModelPropertyList& list) {
    list.add("contentType", &VNKPlaylistContentContainer::contentType);
    list.add("smart", &VNKPlaylistContentContainer::smart);
    list.add("title", &VNKPlaylistContentContainer::title);
    list.add("ratingKey", &VNKPlaylistContentContainer::ratingKey);
}

std::vector<std::pair<std::string, std::string>> VNKPlaylistContentContainer::propertyKeysForAttributeNames() const {
    auto names = VNKContainer::propertyKeysForAttributeNames();
    names.emplace_back("playlistType", "contentType");
    return names;
}

std::optional<ValueTransformerPtr> VNKPlaylistContentContainer::valueTransformerHookForKey(const std::string& key) const {
    if (key == "contentType") return playlistTypeTransformer();
    return VNKContainer::valueTransformerHookForKey(key);
}

const VNKModelClass* VNKPlaylistContentContainer::classForChildElement(const platform::foundation::XMLElement& element) const {
    auto name = element.name();
    if (name == "Playlist") return &VNKPlaylist::staticModelClass();
    if (name == "Directory") {
        if (element.attributeForName("defaultDirection")) {
            if (auto sort = VNKModelClassNamed("VNKSort")) return sort;
        }
        return &VNKPlaylistFolder::staticModelClass();
    }
    return &VNKPlaylistMetadata::staticModelClass();
}

void VNKOnlinePlaylistMetadata::declareProperties(VNKModelPropertyList& list) { list.add("iden", &VNKOnlinePlaylistMetadata::iden); }

const VNKModelClass* VNKOnlinePlaylistContentContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKOnlinePlaylistMetadata::staticModelClass();
}

VNK_MODEL_REGISTER_BY_NAME(VNKPlaylist);
VNK_MODEL_REGISTER_BY_NAME(VNKPlaylistFolder);
VNK_MODEL_REGISTER_BY_NAME(VNKPlaylistMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKPlaylistContentContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKOnlinePlaylistMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKOnlinePlaylistContentContainer);
